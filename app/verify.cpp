#include "app/verify.h"

#include <cstring>

#include "firmware/firmware.h"
#include "firmware/product.h"
#include "platform/thread.h"
#include "process/frame.h"
#include "process/state.h"
#include "resources/dialog_ids.h"
#include "ui/device_request.h"
#include "ui/dialogs.h"
#include "ui/upload_caption.h"
#include "web/http.h"

namespace {

// 2^32 ms, where the millisecond clock wraps, in flash steps.
constexpr uint32_t kClockWrapUnits = 1u << (32 - kFlashStepShift);
constexpr int kRequeryAttempts = 10;
// Where nobody sees the flash wait's bar (PlatProgressFrameMicros 0: the
// batch program's device process, which reports the flash's progress to
// its parent at most once a second), the wait does not step every 32 ms:
// it sets the bar's position once a second of real time and at its end, and
// sleeps in between until then or until a command is posted to the dialog
// (Cancel ends the process at once).
constexpr uint32_t kUnseenPositionMicros = 1000000;

bool NameBegins(const char* name, const char* prefix) {
  return strncmp(name, prefix, 7) == 0;
}

}  // namespace

const char kUploadIncompleteText[] =
    "Upgrade Failed: Firmware Upload Incomplete";
const char kVersionMismatchText[] = "Upgrade Failed: Version not matching";

uint32_t FlashWaitUnits(const char* displayName) {
  if (NameBegins(displayName, "DUXQ800")) return 6250;
  if (NameBegins(displayName, "DUXQ880")) return 6250;
  if (NameBegins(displayName, "DUXT6eM")) return 3279;
  if (NameBegins(displayName, "DUXT4gN")) return 4699;
  return 1093;
}

void WaitForFlash(PlatWindow dialog) {
  uint32_t start = PlatMilliseconds() >> kFlashStepShift;
  uint32_t units = FlashWaitUnits(gProductProfile.displayName);
  PlatProgressSetRange(dialog, kIdProgress, 0, static_cast<uint16_t>(units));
  PlatProgressSetPos(dialog, kIdProgress, 0);
  char caption[192];
  FormatFlashCaption(caption, sizeof caption, UpgradeStage.load(),
                     DeviceAddressText);
  PlatSetWindowText(dialog, caption);
  const bool barSeen = PlatProgressFrameMicros(dialog) != 0;
  uint32_t end = start + units;
  for (;;) {
    uint32_t nowMs = PlatMilliseconds();
    uint32_t now = nowMs >> kFlashStepShift;
    if (now < start) now += kClockWrapUnits;
    PlatProgressSetPos(dialog, kIdProgress, static_cast<int>(now - start));
    PlatPumpAllMessages(dialog);
    if (now >= end) break;
    if (barSeen) {
      PlatSleep(kFlashStepMs);
      continue;
    }
    // Until the counter reaches the wait's end, or the next position is
    // due for a frontend that records the bar without drawing it.
    uint32_t restMs = (end - now) * kFlashStepMs - (nowMs & (kFlashStepMs - 1));
    uint32_t rest = PlatRealMicrosOf(restMs);
    PlatWaitReadablePumpingMicros(
        kPlatInvalidSocket, dialog,
        rest < kUnseenPositionMicros ? rest : kUnseenPositionMicros);
  }
  PlatDestroyWindow(dialog);
}

void VerifyUpgrade(int transferOutcome, uint32_t localAddress,
                   uint32_t deviceAddress) {
  if (transferOutcome != 0) {
    ReportError(kUploadIncompleteText);
    return;
  }
  DeviceRequest r =
      MakeDeviceRequest(localAddress, deviceAddress, "/admin/advanced");
  int answered = 0;
  for (int i = 0; i < kRequeryAttempts && !answered; ++i)
    answered = RunDeviceRequest(r) > 0;
  if (!answered) return;
  uint32_t stage = UpgradeStage.load();
  const char* expected = ImageVersionText(CurrentStageImage());
  DebugTrace("[%d]%s %s\n", stage, expected, gDeviceInfo.softwareVersion);
  if (gProductProfile.phoneFamily != 1 &&
      strcmp(expected, gDeviceInfo.softwareVersion) != 0) {
    ReportError(kVersionMismatchText);
    return;
  }
  if (stage == kStageTransition) return;
  const char* name = gProductProfile.displayName;
  int templateId = (NameBegins(name, "DUXQ880") || NameBegins(name, "DUXT6eM"))
                       ? kDlgSuccessAlt
                       : kDlgSuccess;
  PlatDialogBox(gInstance, templateId, nullptr, SuccessDialogProc, 0);
}

void FinishUpgrade(int transferOutcome, PlatWindow uploadDialog,
                   uint32_t localAddress) {
  WaitForFlash(uploadDialog);
  VerifyUpgrade(transferOutcome, localAddress, DeviceAddress);
}
