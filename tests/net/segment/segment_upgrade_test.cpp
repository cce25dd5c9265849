// Whole upgrades across the test network's segment: the device at
// 10.77.0.2 in a namespace of its own, this host's addresses as the kernel
// reports them, and the link direct or through the frame relay.
#include <unistd.h>

#include <algorithm>

#include "app/entry.h"
#include "app/wizard.h"
#include "firmware/firmware.h"
#include "platform/net.h"
#include "platform/scripted/scripted.h"
#include "platform/testing.h"
#include "process/state.h"
#include "resources/dialog_ids.h"
#include "tests/net/device_fixture.h"
#include "tests/net/segment/segment_support.h"
#include "tests/support/test_network.h"

namespace {

class SegmentTest : public DeviceTest {
 protected:
  void TearDown() override {
    StopDevice();
    TearDownTestNetwork(&net_);
  }

  // Builds the segment, starts the device on 10.77.0.2 and takes this
  // host's addresses as start-up does.
  void StartSegment(const TestNetworkLayout& layout,
                    const std::vector<std::string>& options) {
    ASSERT_TRUE(BuildTestNetwork(layout, dir_, &net_))
        << ReadWholeFile(net_.log);
    std::vector<std::string> argv = {DUX_SIM_PATH,  "--address", "10.77.0.2",
                                     "--http-port", "80",        "--events",
                                     eventsPath_,   "--save",    savePath_};
    argv.insert(argv.end(), options.begin(), options.end());
    device_ =
        StartSubprocess(InDeviceNamespace(net_, argv), dir_ + "/device.log");
    ASSERT_TRUE(WaitForTcpPort("10.77.0.2", 80, 10000))
        << ReadWholeFile(dir_ + "/device.log") << ReadWholeFile(net_.log);
    // The probe above is the device's first peer; the wizard's come after.
    for (int i = 0; i < 200 && EventsStartingWith("connect ").empty(); ++i)
      usleep(10000);
    probes_ = EventsStartingWith("connect ").size();
    ASSERT_EQ(probes_, 1u);
    FillLocalAddressList(PlatLookupHostAddresses());
    DeviceAddress = 0;
    DeviceAddressText[0] = 0;
  }

  // The address dialog's list, as the scripted frontend recorded it.
  static std::vector<std::string> OfferedAddresses() {
    std::vector<std::string> out;
    for (const std::string& l : ScriptedLines("list 101 1017 "))
      out.push_back(l.substr(14));
    return out;
  }

  std::string EmbeddedImage() {
    return std::string(reinterpret_cast<const char*>(gTargetImage.bytes),
                       gTargetImage.size);
  }

  // The device saw every HTTP request come from `address`, the first from
  // port 23456, and was told to fetch from `address`.
  void ExpectRequestsFrom(const std::string& address) {
    std::vector<std::string> connects = EventsStartingWith("connect ");
    connects.erase(connects.begin(),
                   connects.begin() + std::min(probes_, connects.size()));
    ASSERT_GE(connects.size(), 2u);  // status request and trigger at least
    EXPECT_EQ(connects[0], "connect " + address + ":23456");
    for (const std::string& c : connects)
      EXPECT_TRUE(StartsWith(c, "connect " + address + ":")) << c;
    std::vector<std::string> triggers = EventsStartingWith("upgrade ");
    ASSERT_EQ(triggers.size(), 1u);
    EXPECT_TRUE(StartsWith(triggers[0], "upgrade " + address + ":69/dux"))
        << triggers[0];
  }

  TestNetwork net_;
  size_t probes_ = 0;
};

// The answers of a whole upgrade to 10.77.0.2 (see ScriptWholeUpgrade),
// with these steps in the address dialog.
void ScriptSegmentUpgrade(std::vector<ScriptedStep> addressSteps) {
  ScriptedEcho(true);
  PlatTestSetClockDouble(100, 0);
  ScriptAnswer(kDlgWarning, {ScriptPress(kIdOk)});
  ScriptAnswer(kDlgAddressAdapter, addressSteps);
  ScriptAnswer(kDlgConfirmTarget, {ScriptPress(kIdOk)});
  ScriptAnswer(kDlgSuccess, {ScriptPress(kIdOk)});
  atexit([] { fprintf(stderr, "boxes=%zu\n", ScriptedMessageBoxes().size()); });
}

TEST_F(SegmentTest, PreselectedAddressUpgradesAcrossTheLink) {
  struct Case {
    const char* name;
    bool relay;
    long delayUs;
    double loss;
  };
  const Case cases[] = {
      {"direct link", false, 0, 0},
      {"2 ms delay and 2% loss each way", true, 2000, 0.02},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedInstall();
    PrepareWizardState();
    TestNetworkLayout layout;
    layout.lanFirst = false;  // interface order alone would pick the bridge
    layout.relay = c.relay;
    layout.delayUs = c.delayUs;
    layout.loss = c.loss;
    layout.seed = 7;
    StartSegment(layout, {"--flash-time", "200"});
    EXPECT_EQ(DottedQuad(LocalAddressList[0]), "10.77.0.1");
    EXPECT_EXIT(
        {
          ScriptSegmentUpgrade(
              {ScriptType(kIdAddress, "10.77.0.2"), ScriptPress(kIdOk)});
          RunWizard();
        },
        testing::ExitedWithCode(0),
        "list 101 1017 10.77.0.1\n.*select 101 1017 0\n.*"
        "open 113 DUX@10.77.0.2 Upgrade Successful!\n.*boxes=0\n$");
    StopDevice();
    TearDownTestNetwork(&net_);
    ExpectRequestsFrom("10.77.0.1");
    EXPECT_EQ(EventsStartingWith("done 300000 ok").size(), 1u);
    EXPECT_TRUE(SameBytes(ReadWholeFile(savePath_), EmbeddedImage()));
    if (c.relay) {
      // Both directions went through the relay, and it dropped some frames.
      std::string stats = ReadWholeFile(net_.relayStats);
      EXPECT_NE(stats.find("lan0r>dev0r forwarded"), std::string::npos);
      EXPECT_NE(stats.find("dev0r>lan0r forwarded"), std::string::npos);
      EXPECT_EQ(stats.find("dropped 0 "), std::string::npos) << stats;
      printf("relay: %s", stats.c_str());
    }
    remove(savePath_.c_str());
    remove(eventsPath_.c_str());
  }
}

// The user picks the wired interface on another subnet. The device still
// answers the status page (its web server replies through the PC), but its
// TFTP client cannot reach that address: the waiting dialog stays until
// Cancel.
TEST_F(SegmentTest, WrongLocalAddressWaitsUntilCancel) {
  TestNetworkLayout layout;
  layout.deviceWebViaPc = true;
  StartSegment(layout, {"--flash-time", "200", "--tftp-delay", "50"});
  ASSERT_EQ(DottedQuad(LocalAddressList[2]), "10.88.0.1");
  EXPECT_EXIT(
      {
        ScriptSegmentUpgrade({ScriptType(kIdAddress, "10.77.0.2"),
                              ScriptPick(kIdLocalAddresses, 2),
                              ScriptPress(kIdOk)});
        ScriptAnswer(kDlgWaiting, {ScriptPress(kIdCancel, 300)});
        RunWizard();
      },
      testing::ExitedWithCode(0),
      "open 114 Waiting For Firmware Download Request From DUX\n.*"
      "msgbox DUX Firwmare Upgrade Error \\| Upgrade Failed: User Abort\n"
      ".*boxes=1\n$");
  StopDevice();
  ExpectRequestsFrom("10.88.0.1");
  // The device asked, but nothing came back.
  EXPECT_FALSE(EventsStartingWith("rrq ").empty());
  EXPECT_TRUE(EventsStartingWith("oack").empty());
  EXPECT_TRUE(EventsStartingWith("done").empty());
}

}  // namespace
