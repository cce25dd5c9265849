// A second host that sweeps the TFTP file names before the device asks:
// it must never make the wizard report a success that the device did not
// have, and a sweep from one address must not get the image at all.
#include <cstdlib>
#include <sstream>
#include <thread>

#include "app/wizard.h"
#include "firmware/firmware.h"
#include "tests/net/device_fixture.h"
#include "tests/net/upgrade_support.h"

namespace {

// The child seeds the random generator with this before the wizard draws the
// file name, so that the test knows the name and can place the thief's sweep
// around it.
constexpr unsigned kSeed = 1234;

unsigned NameNumber() {
  srand(kSeed);
  return static_cast<unsigned>(rand()) & 0xffffu;
}

std::string Hex(unsigned n) {
  std::ostringstream s;
  s << std::hex << (n & 0xffffu);
  return s.str();
}

class ThiefTest : public DeviceTest {
 protected:
  void TearDown() override {
    if (thief_.pid > 0) StopSubprocess(&thief_);
    DeviceTest::TearDown();
  }

  // The thief: a device of its own at 127.0.0.3 that, once the wizard's
  // TFTP port opens, asks for /dux%x.bi1 from `from` on.
  void StartThief(unsigned from) {
    thiefEvents_ = dir_ + "/thief-events";
    thief_ =
        StartSubprocess({DUX_SIM_PATH, "--address", "127.0.0.3", "--http-port",
                         "80", "--events", thiefEvents_, "--flash-time", "200",
                         "--sweep", "127.0.0.1:69", "--sweep-from", Hex(from)},
                        dir_ + "/thief.log");
    ASSERT_TRUE(WaitForTcpPort("127.0.0.3", 80, 5000))
        << ReadWholeFile(dir_ + "/thief.log");
  }

  std::vector<std::string> ThiefEvents(const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(ReadWholeFile(thiefEvents_));
    for (std::string l; std::getline(in, l);)
      if (StartsWith(l, prefix)) out.push_back(l);
    return out;
  }

  // The device's trigger named the file that the test expected.
  void ExpectTriggerFor(unsigned number) {
    std::vector<std::string> triggers = EventsStartingWith("upgrade ");
    ASSERT_EQ(triggers.size(), 1u);
    EXPECT_EQ(triggers[0], "upgrade 127.0.0.1:69/dux" + Hex(number) + ".bi1");
  }

  std::string thiefEvents_;
  Subprocess thief_;
};

std::string EmbeddedImage() {
  return std::string(reinterpret_cast<const char*>(gTargetImage.bytes),
                     gTargetImage.size);
}

// The thief hits the name within its budget (8 wrong names, then the right
// one) and takes the image; it would report the new version, but the
// re-query asks the device the user named, which still runs the old one.
TEST_F(ThiefTest, ImageTakenByAnotherHostIsNoSuccess) {
  unsigned number = NameNumber();
  StartDevice({"--flash-time", "200", "--tftp-delay", "1500"});
  StartThief(number - 8);  // the ninth name is the right one
  EXPECT_EXIT(
      {
        srand(kSeed);
        ScriptWholeUpgrade();
        RunWizard();
      },
      testing::ExitedWithCode(0),
      "msgbox DUX Firwmare Upgrade Error \\| Upgrade Failed: Version not "
      "matching\n.*boxes=1\n$");
  StopSubprocess(&thief_);
  StopDevice();
  ExpectTriggerFor(number);
  EXPECT_EQ(ThiefEvents("sweep answered").size(), 1u);
  EXPECT_EQ(ThiefEvents("done 20000 ok").size(), 1u);
  EXPECT_TRUE(EventsStartingWith("done ").empty());
}

// The thief starts 100 names before the right one: after its budget of
// wrong names it is ignored, the right name included, and the device,
// asking later from its own address, gets the image byte for byte.
TEST_F(ThiefTest, SweepingHostIsIgnoredAndTheDeviceServed) {
  unsigned number = NameNumber();
  StartDevice({"--flash-time", "200", "--tftp-delay", "1500"});
  StartThief(number - 100);
  EXPECT_EXIT(
      {
        srand(kSeed);
        ScriptWholeUpgrade();
        RunWizard();
      },
      testing::ExitedWithCode(0),
      "open 113 DUX@127.0.0.2 Upgrade Successful!\n.*boxes=0\n$");
  StopDevice();
  ExpectTriggerFor(number);
  EXPECT_TRUE(SameBytes(ReadWholeFile(savePath_), EmbeddedImage()));
  // The thief asked for every name, the right one among them, and got
  // nothing (its whole sweep takes about 4 s, the wait after it 2 s).
  for (int i = 0; i < 200 && ThiefEvents("sweep unanswered").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ThiefEvents("sweep unanswered 65536").size(), 1u);
  EXPECT_TRUE(ThiefEvents("done ").empty());
}

}  // namespace
