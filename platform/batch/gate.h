// Which device of the queue may start next, by --canary and
// --max-failures: the canaries run alone first, and the others start only
// once every canary ended well; once --max-failures devices failed after
// they were told to fetch the image, no device starts any more.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/batch/device_run.h"
#include "platform/batch/settings.h"

enum QueueGateState {
  kGateOpen,    // the next device may start
  kGateHold,    // it waits: a canary has not ended yet
  kGateClosed,  // it never starts: every device still queued is skipped
};

struct QueueGate {
  QueueGateState state = kGateOpen;
  // kGateHold: what the queue waits for, such as "5 devices wait for the
  // canary 10.1.0.21"; kGateClosed: why the others are skipped, such as
  // "the canary did not end upgraded or current: 10.1.0.21 timeout
  // (--canary 1)".
  std::string reason;
};

// The gate before `runs[next]`, the first device of the queue not started
// yet (`next` may be runs.size()). Only devices whose run has ended count.
QueueGate CheckQueueGate(const BatchSettings& settings,
                         const std::vector<DeviceRun>& runs, size_t next);

// Whether a device that ended counts against --max-failures: it was told
// to fetch an image (or asked for one) and did not end upgraded.
bool FailedOnceTriggered(const DeviceRun& run);
