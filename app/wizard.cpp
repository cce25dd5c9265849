#include "app/wizard.h"

#include <cstdio>

#include "app/verify.h"
#include "firmware/product.h"
#include "platform/device_lock.h"
#include "platform/thread.h"
#include "process/frame.h"
#include "process/state.h"
#include "resources/dialog_ids.h"
#include "tftp/listener.h"
#include "ui/device_request.h"
#include "ui/dialogs.h"
#include "web/http.h"

namespace {

constexpr int kUpgradePathSize = 128;

// The answer to the upgrade request is not read, and a device may give it
// late: only after it has fetched the image, or after its flash, while the
// status query after the flash runs on the listener thread. So the request
// is received into a buffer of its own, parses a challenge into a Digest
// state of its own (ui/device_request.h) and scrapes nothing.
char gTriggerAnswer[kResponseBufferSize];
DigestState gTriggerDigest;

DeviceRequest RequestFor(const char* path) {
  return MakeDeviceRequest(SelectedLocalAddress, DeviceAddress, path);
}

// The upgrade goes on in the listener's thread, which ends the process; this
// thread has nothing left to do. It naps a second at a time: a wakeup costs
// CPU, and a fleet runs many such processes at once (12 ms naps cost each
// one about 80 wakeups a second).
[[noreturn]] void SleepForever(void) {
  for (;;) PlatSleep(1000);
}

void SendTrigger(uint16_t port) {
  char fileName[kTftpFileNameSize];
  GetTftpFileName(fileName, sizeof fileName);
  char path[kUpgradePathSize];
  BuildUpgradePath(path, sizeof path, SelectedLocalAddress, port, fileName);
  DeviceRequest request = RequestFor(path);
  request.buffer = gTriggerAnswer;
  request.digest = &gTriggerDigest;
  request.info = nullptr;
  // The device may answer only once it has fetched the image or after its
  // flash; the listener's bounds govern that wait.
  request.deadlineMs = 0;
  RunDeviceRequest(request);
}

}  // namespace

const char kDeviceClaimedText[] =
    "Upgrade Failed: Another Program On This Computer Is Upgrading This DUX";
const char kNoResponseText[] = "Upgrade Failed: No Response From DUX";

int BuildUpgradePath(char* out, int capacity, uint32_t a, uint16_t port,
                     const char* fileName) {
  int n = snprintf(out, static_cast<size_t>(capacity),
                   "/admin/upgrade?tftp://%u.%u.%u.%u:%u%s", (a >> 24) & 0xff,
                   (a >> 16) & 0xff, (a >> 8) & 0xff, a & 0xff,
                   static_cast<unsigned>(port), fileName);
  return n < capacity ? n : capacity - 1;
}

void RunWizard(void) {
  if (PlatDialogBox(gInstance, kDlgWarning, nullptr, WarningDialogProc, 0) == 0)
    return;
  int addressTemplate =
      gProductProfile.phoneFamily ? kDlgAddressPhone : kDlgAddressAdapter;
  if (PlatDialogBox(gInstance, addressTemplate, nullptr, AddressDialogProc,
                    0) == 0)
    return;
  if (DeviceAddress == 0) return;
  // Two programs upgrading one device would send it two triggers and two
  // images: the second one on this host ends here, before any request.
  if (!PlatClaimDevice(DeviceAddress)) {
    // The holder named, so that whoever reads the refusal can find it.
    char holder[160];
    PlatDeviceClaimHolder(DeviceAddress, holder, sizeof holder);
    char text[sizeof kDeviceClaimedText + sizeof holder + 1];
    snprintf(text, sizeof text, "%s%s%s", kDeviceClaimedText,
             holder[0] ? " " : "", holder);
    ReportError(text);
    return;
  }
  if (RunDeviceRequest(RequestFor("/admin/advanced")) < 1) {
    ReportError(kNoResponseText);
    return;
  }
  int confirmTemplate = UpgradeStage.load() != kStageTransition
                            ? kDlgConfirmTarget
                            : kDlgConfirmTransition;
  if (PlatDialogBox(gInstance, confirmTemplate, nullptr, ConfirmDialogProc,
                    0) == 0) {
    ReportError("Upgrade Failed: User Abort");
    return;
  }
  RunUpgradeTrigger();
}

void RunUpgradeTrigger(void) {
  uint16_t port = StartTftpListener(SelectedLocalAddress, FinishUpgrade);
  // Which image the first request asks for is decided now: when its answer
  // comes late, the listener may have delivered the transition image and
  // switched the stage already.
  const bool transitionFirst = UpgradeStage.load() == kStageTransition;
  SendTrigger(port);
  if (!transitionFirst) SleepForever();
  while (UpgradeStage.load() != kStageTarget) PlatSleep(12);
  char name[kTftpFileNameSize];
  MakeTftpFileName(name, sizeof name, kStageTarget);
  SetTftpFileName(name);
  SendTrigger(port);
  SleepForever();
}
