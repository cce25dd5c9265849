// The request runner: the one way to make an HTTP request to the device. It
// belongs to the dialogs' floor: it shows the connecting dialog while the
// exchange (web/http.h) runs on a worker thread, and the password dialog
// when the device asks for one.
#pragma once

#include <cstdint>

#include "platform/dialog.h"
#include "web/digest.h"
#include "web/http.h"

struct DeviceRequest {
  PlatInstance instance;
  uint32_t localAddress;   // host byte order; 0 = any
  uint16_t localPort;      // first local port the exchange tries to bind
  uint32_t remoteAddress;  // host byte order
  uint16_t remotePort;
  const char* path;
  char* buffer;
  int32_t capacity;  // the buffer holds one byte more
  // The Digest state that the exchange composes from and parses a challenge
  // into, and where the status fields of the answer go (null: nowhere).
  // A request with a Digest state of its own works on a copy of
  // gDigestState: before each attempt the runner copies gDigestState into
  // it and counts the request in gDigestState as the exchange counts it in
  // the copy, so the requests that follow go on counting; a challenge in the
  // answer is taken into gDigestState once the attempt has ended. So an
  // exchange whose answer may come late touches no process-wide record
  // while it waits.
  DigestState* digest;
  DeviceInfo* info;
  // The longest wait for the answer, in milliseconds from the exchange's
  // start (0: none); MakeDeviceRequest takes HttpAnswerDeadline().
  uint32_t deadlineMs;
};

// A GET of `path` from local port 23456 to the device's port 80, composed in
// and received into the response buffer, with gDigestState and gDeviceInfo.
DeviceRequest MakeDeviceRequest(uint32_t localAddress, uint32_t remoteAddress,
                                const char* path);

// Runs the request on a worker thread behind the connecting dialog, answers
// Digest challenges (at once, or through the password dialog) and returns
// the number of response bytes received (0 or more). Ends the process when
// the user cancels either dialog.
int32_t RunDeviceRequest(DeviceRequest request);

// The worker thread's routine: one exchange; its result is the exit code.
uint32_t DeviceRequestWorker(void* request);
