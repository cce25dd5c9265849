// A device that answers the upgrade request late: only once its TFTP client
// is done with the download, or only once it is up again after its flash,
// right before it answers the status query that follows. Either way the
// upgrade request is still open while the wizard reads the status page after
// the flash.
#include "tests/net/late_trigger.h"

#include <unistd.h>

#include "app/wizard.h"
#include "firmware/firmware.h"
#include "platform/testing.h"
#include "tests/net/device_fixture.h"
#include "tests/net/upgrade_support.h"

namespace {

using LateTriggerUpgradeTest = DeviceTest;

TEST_F(LateTriggerUpgradeTest, LateAnswerToTheTriggerEndsInSuccess) {
  for (const LateTriggerCase& c : kLateTriggerCases) {
    SCOPED_TRACE(c.when);
    ScriptedInstall();
    PrepareWizardState();
    StartDevice({"--password", "admin", "--flash-time", c.flashTime,
                 "--trigger-answer", c.when});
    EXPECT_EXIT(
        {
          alarm(30);  // a wizard left waiting ends here, not at ctest's limit
          ScriptWholeUpgrade("admin");
          PlatTestSetClockDouble(c.clockFactor, 0);
          RunWizard();
        },
        testing::ExitedWithCode(0),
        "open 113 DUX@127.0.0.2 Upgrade "
        "Successful!\n.*" LATE_TRIGGER_RECORD_END);
    StopDevice();
    EXPECT_TRUE(
        SameBytes(ReadWholeFile(savePath_),
                  std::string(reinterpret_cast<const char*>(gTargetImage.bytes),
                              gTargetImage.size)));
    ExpectTriggerOpenDuringStatusQuery(Events(), c, 0);
    remove(savePath_.c_str());
    remove(eventsPath_.c_str());
  }
}

}  // namespace
