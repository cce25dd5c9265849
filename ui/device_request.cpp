/*
 * Runs one HTTP request to the device on a worker thread while a connecting dialog takes its
 * messages and moves its bar, then hands back the worker's result. A negative result leads to one
 * immediate retry when a password is set and the shared Digest state's nonce count is 0, otherwise
 * to the password dialog and a new attempt. The Digest state, response buffer and device info that
 * a request points to default to the shared globals.
 */
#include "ui/device_request.h"

#include "platform/thread.h"
#include "process/frame.h"
#include "resources/dialog_ids.h"
#include "ui/dialogs.h"
#include "web/digest.h"
#include "web/http.h"

// The deadline is read once here, so every attempt of RunDeviceRequest passes the same deadlineMs
// value.
DeviceRequest MakeDeviceRequest(uint32_t localAddress, uint32_t remoteAddress,
                                const char* path) {
  DeviceRequest r;
  r.instance = gInstance;
  r.localAddress = localAddress;
  r.localPort = 23456;
  r.remoteAddress = remoteAddress;
  r.remotePort = 80;
  r.path = path;
  r.buffer = ResponseBuffer;
  r.capacity = kResponseCapacity;
  r.digest = &gDigestState;
  r.info = &gDeviceInfo;
  r.deadlineMs = HttpAnswerDeadline();
  return r;
}

// A negative result wraps to a large exit code and is cast back to its sign when the waiting loop
// reads it.
uint32_t DeviceRequestWorker(void* request) {
  const DeviceRequest* r = static_cast<const DeviceRequest*>(request);
  int32_t result = DeviceHttpExchangeWithin(
      r->localAddress, r->localPort, r->remoteAddress, r->remotePort, r->path,
      r->buffer, r->capacity, r->digest, r->info, r->deadlineMs);
  return static_cast<uint32_t>(result);
}

int32_t RunDeviceRequest(DeviceRequest request) {
  int barPosition = 0;
  int passCount = 0;
  int immediateRetry = 0;
  // With a Digest state of its own, each attempt starts from a copy of the shared one, and the
  // shared nonce count is raised per attempt while a password is set; the state is copied back
  // after a failure.
  const bool digestOfItsOwn = request.digest != &gDigestState;
  for (;;) {
    if (digestOfItsOwn) {
      *request.digest = gDigestState;
      if (gDigestState.password[0] != 0) gDigestState.nonceCount += 1;
    }
    // The worker reads this copy, which stays in scope because the inner loop leaves only once the
    // thread has ended.
    DeviceRequest copy = request;
    PlatWindow dialog = PlatCreateDialog(request.instance, kDlgConnecting,
                                         nullptr, ConnectingDialogProc, 0);
    PlatShowWindow(dialog);
    PlatThread worker = PlatStartThread(DeviceRequestWorker, &copy);
    if (!worker) {
      // Without a worker the wait below could never end.
      ReportError("Upgrade Failed: Can't start HTTP request");
      EndProcess();
    }
    int32_t result;
    for (;;) {
      uint32_t exitCode = 0;
      // The layer reports the end of the thread itself, so an exit code that
      // equals a platform's "still active" value ends the wait too.
      if (PlatThreadHasEnded(worker, &exitCode)) {
        result = static_cast<int32_t>(exitCode);
        break;
      }
      PlatPumpOneMessage(dialog);
      PlatSleep(1);
      // The bar steps once every 10 passes of a 1 ms sleep and wraps from 100 to 0; both counters
      // carry over between attempts.
      if (++passCount == 10) {
        PlatProgressSetPos(dialog, kIdProgress, barPosition);
        if (++barPosition > 100) barPosition = 0;
        passCount = 0;
      }
    }
    PlatDestroyWindow(dialog);
    if (result >= 0) return result;
    // A usable Digest challenge is now held in the Digest state.
    if (digestOfItsOwn) gDigestState = *request.digest;
    // At most one immediate retry per password; resetting the flag after the dialog gives a newly
    // entered password its own.
    if (gDigestState.password[0] != 0 && gDigestState.nonceCount == 0 &&
        immediateRetry == 0) {
      immediateRetry = 1;
      continue;
    }
    if (PlatDialogBox(request.instance, kDlgPassword, nullptr,
                      PasswordDialogProc, 0) == 0) {
      ReportError("Upgrade Failed: User Abort");
      EndProcess();
    }
    immediateRetry = 0;
  }
}
