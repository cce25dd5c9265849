// A build that carries a transition image: two triggers, two images.
#include <unistd.h>

#include "app/entry.h"
#include "app/wizard.h"
#include "firmware/firmware.h"
#include "platform/testing.h"
#include "process/state.h"
#include "tests/net/device_fixture.h"
#include "tests/net/late_trigger.h"
#include "tests/net/upgrade_support.h"

namespace {

using TransitionTest = DeviceTest;

// Checks a build whose first stage is the transition one: the wizard, run in a death-test child,
// sends the simulated device two triggers and delivers the transition image (9000 bytes) and then
// the target image (20000 bytes). The device saves each received image under the save path with a
// numbered suffix, which the parent compares against the embedded images after stopping the
// device. Bytes copies an image's bytes into a string so that SameBytes can compare them.
std::string Bytes(const FirmwareImage& image) {
  return std::string(reinterpret_cast<const char*>(image.bytes), image.size);
}

TEST_F(TransitionTest, DeliversTheTransitionImageThenTheTarget) {
  // The two-trigger expectations below hold only when the build starts at the transition stage.
  EXPECT_EQ(kBuildInitialStage, kStageTransition);
  StartDevice({"--flash-time", "200"});
  // The child gives StartUp a single host address, kHostAddress; the record must then show, in
  // this order, the confirm dialog, the older-version note, the transition upload, the waiting
  // dialog and the target upload.
  EXPECT_EXIT(
      {
        const uint32_t host[] = {kHostAddress};
        PlatTestSetHostAddresses(host, 1);
        ScriptWholeUpgrade();
        StartUp();
        RunWizard();
      },
      testing::ExitedWithCode(0),
      "open 304 Confirm Upgrade to Ver. 7.2.19c\n.*"
      "is older than 5.0.1t.*"
      "caption 110 Uploading Transition Firmware to DUX@127.0.0.2 9000/9000 "
      "Bytes\n.*caption 110 Updating Transition Firmware to DUX@127.0.0.2\n.*"
      "open 114 Waiting For Firmware Download Request From DUX\n.*"
      "caption 110 Uploading Target Firmware to DUX@127.0.0.2 20000/20000 "
      "Bytes\n.*open 113 DUX@127.0.0.2 Upgrade Successful!\n.*boxes=0\n$");
  StopDevice();
  // StartUp ran only in the child, so the parent loads the transition stage's images before
  // reading gTransitionImage.
  LoadFirmwareImages(kStageTransition);
  EXPECT_TRUE(
      SameBytes(ReadWholeFile(savePath_ + ".1"), Bytes(gTransitionImage)));
  EXPECT_TRUE(SameBytes(ReadWholeFile(savePath_ + ".2"), Bytes(gTargetImage)));
  std::vector<std::string> triggers = EventsStartingWith("upgrade ");
  ASSERT_EQ(triggers.size(), 2u);
  // The first trigger names a .bi0 file, the second a .bi1 file.
  EXPECT_EQ(triggers[0].substr(triggers[0].size() - 4), ".bi0");
  EXPECT_EQ(triggers[1].substr(triggers[1].size() - 4), ".bi1");
  // Same port, fresh name.
  size_t name0 = triggers[0].find("/dux"), name1 = triggers[1].find("/dux");
  EXPECT_EQ(triggers[0].substr(0, name0), triggers[1].substr(0, name1));
  EXPECT_NE(triggers[0].substr(name0), triggers[1].substr(name1));
}

// The first upgrade request is still open while the transition image is
// verified (after-flash), or is answered only after that, when the stage is
// already target (after-download): the second request follows all the same.
TEST_F(TransitionTest, LateAnswerToTheFirstTriggerStillLeadsToTheSecond) {
  for (const LateTriggerCase& c : kLateTriggerCases) {
    SCOPED_TRACE(c.when);
    // Each case starts over with fresh scripted answers, wizard state and device.
    ScriptedInstall();
    PrepareWizardState();
    StartDevice({"--password", "admin", "--flash-time", c.flashTime,
                 "--trigger-answer", c.when});
    EXPECT_EXIT(
        {
          alarm(30);  // a wizard left waiting ends here, not at ctest's limit
          const uint32_t host[] = {kHostAddress};
          PlatTestSetHostAddresses(host, 1);
          ScriptWholeUpgrade("admin");
          PlatTestSetClockDouble(c.clockFactor, 0);
          StartUp();
          RunWizard();
        },
        testing::ExitedWithCode(0),
        "caption 110 Uploading Transition Firmware to DUX@127.0.0.2 9000/9000 "
        "Bytes\n.*caption 110 Uploading Target Firmware to DUX@127.0.0.2 "
        "20000/20000 Bytes\n.*open 113 DUX@127.0.0.2 Upgrade "
        "Successful!\n.*" LATE_TRIGGER_RECORD_END);
    StopDevice();
    LoadFirmwareImages(kStageTransition);
    EXPECT_TRUE(
        SameBytes(ReadWholeFile(savePath_ + ".1"), Bytes(gTransitionImage)));
    EXPECT_TRUE(
        SameBytes(ReadWholeFile(savePath_ + ".2"), Bytes(gTargetImage)));
    std::vector<std::string> events = Events();
    ExpectTriggerOpenDuringStatusQuery(events, c, 0);
    // However late the first answer came, the device got exactly two triggers.
    EXPECT_EQ(EventsStartingWith("upgrade ").size(), 2u);
    // Removing the saved images and events keeps the next case's checks from reading this case's
    // files.
    remove(savePath_.c_str());
    remove((savePath_ + ".1").c_str());
    remove((savePath_ + ".2").c_str());
    remove(eventsPath_.c_str());
  }
}

}  // namespace
