/*
 * Runs the upgrade wizard's dialogs from shared process state. Each procedure fills its controls
 * when the dialog opens and centres it. On a command, the modal dialogs end through
 * EndOnOkOrCancel, whose accept hook lets the address and password dialogs check and store their
 * fields before closing. The address dialog sets DeviceAddress, DeviceAddressText, the TFTP file
 * name and SelectedLocalAddress. The password dialog sets the user name and password in
 * gDigestState, which the request runner copies into each attempt. Cancel in the connecting or
 * abort-only dialog ends the whole process.
 */
#include "ui/dialogs.h"

#include <cstdio>

#include "firmware/firmware.h"
#include "firmware/product.h"
#include "process/frame.h"
#include "process/state.h"
#include "resources/dialog_ids.h"
#include "ui/dialog_texts.h"
#include "web/digest.h"
#include "web/http.h"

namespace {

// Bounds every caption and the version line; longer text is cut by snprintf.
constexpr int kCaptionSize = 256;

// Only the low 16 bits of wparam name the control; the higher bits are ignored.
int CommandId(uintptr_t wparam) { return static_cast<int>(wparam & 0xffff); }

// `format` must hold exactly one %s, which receives `value`.
void SetCaptionWithName(PlatWindow dialog, const char* format,
                        const char* value) {
  char caption[kCaptionSize];
  snprintf(caption, sizeof caption, format, value);
  PlatSetWindowText(dialog, caption);
}

// The affirmative button ends a modal dialog with 1 once `accept` (when
// given) agrees, Cancel ends it with 0; other controls are not handled.
intptr_t EndOnOkOrCancel(PlatWindow dialog, uintptr_t wparam,
                         bool (*accept)(PlatWindow) = nullptr) {
  switch (CommandId(wparam)) {
    case kIdOk:
      // A rejected OK keeps the dialog open, yet the command still counts as handled.
      if (!accept || accept(dialog)) PlatEndDialog(dialog, 1);
      return 1;
    case kIdCancel:
      PlatEndDialog(dialog, 0);
      return 1;
  }
  return 0;
}

// Cancel of a modeless dialog: the process ends from the thread that pumps it.
[[noreturn]] void AbortUpgrade(PlatWindow dialog) {
  // Destroys the window, reports the error, then ends the process; nothing after a call to this
  // runs.
  PlatDestroyWindow(dialog);
  ReportError("Upgrade Failed: User Abort");
  EndProcess();
}

bool AddressDialogOk(PlatWindow dialog) {
  PlatGetItemText(dialog, kIdAddress, DeviceAddressText,
                  kDeviceAddressTextSize);
  ParseIPv4Address(DeviceAddressText, &DeviceAddress);
  if (DeviceAddress == 0) {
    PlatMessageBox(dialog, "Invalid IP Address", "Error");
    PlatSetFocusItem(dialog, kIdAddress);
    return false;
  }
  // A fresh name is made from the current stage each time a valid address is accepted.
  char name[kTftpFileNameSize];
  MakeTftpFileName(name, sizeof name, UpgradeStage.load());
  SetTftpFileName(name);
  int selection = PlatListGetSelection(dialog, kIdLocalAddresses);
  // No selection (a negative index) or an index past the slots gives 0.
  SelectedLocalAddress = (selection >= 0 && selection < kLocalAddressSlots)
                             ? LocalAddressList[selection]
                             : 0;
  return true;
}

bool PasswordDialogOk(PlatWindow dialog) {
  // Overwrites both fields of the process-wide gDigestState, which every later request attempt is
  // built from.
  PlatGetItemText(dialog, kIdUserName, gDigestState.userName, 127);
  PlatGetItemText(dialog, kIdPassword, gDigestState.password, 127);
  // Always accepts, so an empty password is sent as typed.
  return true;
}

}  // namespace

void CenterWindow(PlatWindow window) {
  PlatRect r;
  // When the window's rectangle can't be read, the window stays where it is.
  if (!PlatGetWindowRect(window, &r)) return;
  int32_t screenWidth = 0, screenHeight = 0;
  PlatGetScreenSize(&screenWidth, &screenHeight);
  // Arithmetic shift: half the room left over, rounded towards minus
  // infinity, so a dialog wider than the screen overhangs both sides.
  int32_t left = (r.left - r.right + screenWidth) >> 1;
  // Worked example: a 300-pixel-tall dialog on a 768-pixel screen gives (−300 + 768) >> 1 = 234
  // from the top.
  int32_t top = (r.top - r.bottom + screenHeight) >> 1;
  PlatMoveWindowToTop(window, left, top);
}

int ComposeWarningText(char* out, int capacity, uint32_t synthetic) {
  // A zero or negative capacity writes nothing at all.
  if (capacity <= 0) return 0;
  int n = snprintf(out, static_cast<size_t>(capacity), "%s%s",
                   synthetic == 1 ? kSyntheticImageWarning : "", kWarningText);
  if (n < 0) n = 0;
  // A failed snprintf counts as 0 characters; a cut text reports what fits, e.g. 1023 for a
  // capacity of 1024.
  return n < capacity ? n : capacity - 1;
}

intptr_t WarningDialogProc(PlatWindow dialog, uint32_t message,
                           uintptr_t wparam, intptr_t lparam) {
  (void)lparam;
  if (message == kPlatMsgInitDialog) {
    SetCaptionWithName(dialog, "%s Firmware Upgrade",
                       gProductProfile.displayName);
    // The note comes first, where every frontend shows it without scrolling.
    char text[1024];
    ComposeWarningText(text, sizeof text, kBuildImageSynthetic);
    PlatSetItemText(dialog, kIdWarningText, text);
    // Initial focus goes to Cancel rather than the affirmative button.
    PlatSetFocusItem(dialog, kIdCancel);
    CenterWindow(dialog);
    // The open handlers that set focus themselves return 0; those that set none return 1.
    return 0;
  }
  return message == kPlatMsgCommand ? EndOnOkOrCancel(dialog, wparam) : 0;
}

intptr_t AddressDialogProc(PlatWindow dialog, uint32_t message,
                           uintptr_t wparam, intptr_t lparam) {
  (void)lparam;
  if (message == kPlatMsgInitDialog) {
    for (int slot = 0; slot < kLocalAddressSlots; ++slot) {
      uint32_t a = LocalAddressList[slot];
      if (a == 0) break;
      char text[16];
      snprintf(text, sizeof text, "%u.%u.%u.%u", (a >> 24) & 0xff,
               (a >> 16) & 0xff, (a >> 8) & 0xff, a & 0xff);
      PlatListAddString(dialog, kIdLocalAddresses, text);
    }
    PlatListSetSelection(dialog, kIdLocalAddresses, 0);
    SetCaptionWithName(dialog, "%s Firmware Upgrade",
                       gProductProfile.displayName);
    PlatSetItemText(dialog, kIdText, kAddressIntro);
    PlatSetItemText(
        dialog, kIdHelpText,
        gProductProfile.phoneFamily == 1 ? kPhoneHelp : kAdapterHelp);
    char version[kCaptionSize];
    snprintf(version, sizeof version, "Version %s",
             ImageVersionText(&gTargetImage));
    PlatSetItemText(dialog, kIdVersion, version);
    PlatSetFocusItem(dialog, kIdAddress);
    CenterWindow(dialog);
    return 0;
  }
  return message == kPlatMsgCommand
             ? EndOnOkOrCancel(dialog, wparam, AddressDialogOk)
             : 0;
}

intptr_t PasswordDialogProc(PlatWindow dialog, uint32_t message,
                            uintptr_t wparam, intptr_t lparam) {
  (void)lparam;
  if (message == kPlatMsgInitDialog) {
    PlatSetItemText(dialog, kIdText, kPasswordText);
    PlatSetItemText(dialog, kIdUserName, "admin");
    PlatSetFocusItem(dialog, kIdPassword);
    CenterWindow(dialog);
    return 0;
  }
  return message == kPlatMsgCommand
             ? EndOnOkOrCancel(dialog, wparam, PasswordDialogOk)
             : 0;
}

intptr_t ConfirmDialogProc(PlatWindow dialog, uint32_t message,
                           uintptr_t wparam, intptr_t lparam) {
  (void)lparam;
  if (message == kPlatMsgInitDialog) {
    SetCaptionWithName(dialog, "Confirm Upgrade to Ver. %s",
                       ImageVersionText(&gTargetImage));
    // Only the transition stage gets the note naming the transition image's version.
    if (UpgradeStage.load() != kStageTransition) {
      PlatSetItemText(dialog, kIdText, kConfirmIntro);
    } else {
      char text[1024];
      snprintf(text, sizeof text, kTransitionNote, kConfirmIntro,
               ImageVersionText(&gTransitionImage));
      PlatSetItemText(dialog, kIdText, text);
    }
    PlatSetItemText(dialog, kIdSerialNumber, gDeviceInfo.serialNumber);
    PlatSetItemText(dialog, kIdMacAddress, gDeviceInfo.macAddress);
    PlatSetItemText(dialog, kIdSoftwareVersion, gDeviceInfo.softwareVersion);
    PlatSetItemText(dialog, kIdHardwareVersion, gDeviceInfo.hardwareVersion);
    PlatSetItemText(dialog, kIdProductName, gDeviceInfo.productName);
    CenterWindow(dialog);
    return 1;
  }
  return message == kPlatMsgCommand ? EndOnOkOrCancel(dialog, wparam) : 0;
}

intptr_t ConnectingDialogProc(PlatWindow dialog, uint32_t message,
                              uintptr_t wparam, intptr_t lparam) {
  (void)lparam;
  if (message == kPlatMsgInitDialog) {
    // Shows the address as typed, not as parsed.
    SetCaptionWithName(dialog, "Connecting with DUX@%s", DeviceAddressText);
    CenterWindow(dialog);
    PlatProgressSetRange(dialog, kIdProgress, 0, 100);
    return 1;
  }
  // Cancel ends the process from inside this procedure; every other command falls through
  // unhandled.
  if (message == kPlatMsgCommand && CommandId(wparam) == kIdCancel)
    AbortUpgrade(dialog);
  return 0;
}

intptr_t AbortOnlyDialogProc(PlatWindow dialog, uint32_t message,
                             uintptr_t wparam, intptr_t lparam) {
  (void)lparam;
  if (message == kPlatMsgInitDialog) {
    CenterWindow(dialog);
    return 1;
  }
  // Behaves like the connecting dialog's Cancel: the process ends here.
  if (message == kPlatMsgCommand && CommandId(wparam) == kIdCancel)
    AbortUpgrade(dialog);
  return 0;
}

intptr_t SuccessDialogProc(PlatWindow dialog, uint32_t message,
                           uintptr_t wparam, intptr_t lparam) {
  (void)lparam;
  if (message == kPlatMsgInitDialog) {
    SetCaptionWithName(dialog, "DUX@%s Upgrade Successful!", DeviceAddressText);
    PlatSetItemText(dialog, kIdText, kSuccessText);
    // Shows whatever software version the last device request stored in gDeviceInfo.
    PlatSetItemText(dialog, kIdSoftwareVersion, gDeviceInfo.softwareVersion);
    CenterWindow(dialog);
    return 1;
  }
  return message == kPlatMsgCommand ? EndOnOkOrCancel(dialog, wparam) : 0;
}
