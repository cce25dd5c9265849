// A program given its image (one the build did not generate): the warning
// dialog shows the warning as it always was, byte for byte, under the same
// caption.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "firmware/firmware.h"
#include "firmware/product.h"
#include "platform/frontend.h"
#include "platform/scripted/scripted.h"
#include "process/frame.h"
#include "resources/dialog_ids.h"
#include "ui/dialogs.h"

namespace {

const char kStockWarning[] =
    "WARNING: Forcing a firmware upgrade on your DUX\r\n"
    "without prior approval from your service provider or\r\n"
    "network administrator may cause interruption to your\r\n"
    "service.  If your DUX is managed by a service\r\n"
    "provider who retains administrative control of the\r\n"
    "device, please contact the service provider for\r\n"
    "authorization before proceeding.  In such cases, the\r\n"
    "most current, approved for service firmware is\r\n"
    "automatically provided by your service provider without\r\n"
    "any onus on the end user to upgrade manually.";

TEST(GivenImage, WarningDialogIsTheStockWarning) {
  ScriptedInstall();
  gInstance = PlatDefaultInstance();
  LoadFirmwareImages(kBuildInitialStage);
  IdentifyProduct(gTargetImage.header, &gProductProfile);
  ScriptAnswer(kDlgWarning, {ScriptPress(kIdCancel)});
  EXPECT_EQ(
      PlatDialogBox(gInstance, kDlgWarning, nullptr, WarningDialogProc, 0), 0);
  std::vector<std::string> record = ScriptedRecord();
  std::vector<std::string> want = {
      "open 139 DUXT6eM Firmware Upgrade",
      std::string("text 139 1021 ") + kStockWarning,
  };
  for (const std::string& line : want) {
    bool found = false;
    for (const std::string& l : record) found = found || l == line;
    EXPECT_TRUE(found) << "not shown: " << line;
  }
  // Nothing else was said in the text area.
  EXPECT_EQ(ScriptedLines("text 139 1021").size(), 1u);
}

}  // namespace
