/*
 * Decides whether the next queued device may start, from the results of the runs so far. The
 * --max-failures test comes first and looks at every ended run. The canary test looks only at the
 * first `canary` runs and applies only to the devices after them. Both tests build a reason that
 * names up to ten devices and counts the rest.
 */
#include "platform/batch/gate.h"

#include "platform/batch/events.h"

namespace {

// Devices named in a message; the others are counted.
constexpr size_t kNamed = 10;

// An absent or non-string code reads as empty. That matches no code constant, so such a run counts
// as failed in every test here.
std::string Code(const DeviceRun& r) {
  auto it = r.result.find("code");
  return it != r.result.end() && it->is_string() ? it->get<std::string>()
                                                 : std::string();
}

// "10.1.0.21 version-mismatch, 10.1.0.22 timeout and 3 more"
std::string Named(const std::vector<const DeviceRun*>& runs) {
  std::string out;
  for (size_t i = 0; i < runs.size() && i < kNamed; ++i)
    out += (i ? ", " : "") + runs[i]->device.address + " " + Code(*runs[i]);
  // With 13 runs, ten are named and " and 3 more" follows.
  if (runs.size() > kNamed)
    out += " and " + std::to_string(runs.size() - kNamed) + " more";
  return out;
}

std::string Devices(size_t n) {
  return std::to_string(n) + (n == 1 ? " device" : " devices");
}

}  // namespace

// A run counts once it has ended and either a trigger event came or its result says `changed` is
// true. After that, any code but upgraded counts, current included.
bool FailedOnceTriggered(const DeviceRun& r) {
  if (r.state != kRunEnded) return false;
  auto changed = r.result.find("changed");
  const bool told =
      r.triggered || (changed != r.result.end() && changed->is_boolean() &&
                      changed->get<bool>());
  return told && Code(r) != kCodeUpgraded;
}

QueueGate CheckQueueGate(const BatchSettings& s,
                         const std::vector<DeviceRun>& runs, size_t next) {
  QueueGate gate;
  if (s.maxFailures > 0) {
    std::vector<const DeviceRun*> failed;
    for (const DeviceRun& r : runs)
      if (FailedOnceTriggered(r)) failed.push_back(&r);
    if (failed.size() >= static_cast<size_t>(s.maxFailures)) {
      gate.state = kGateClosed;
      gate.reason =
          Devices(failed.size()) +
          " failed after being told to fetch the image: " + Named(failed) +
          " (--max-failures " + std::to_string(s.maxFailures) + ")";
      return gate;
    }
  }
  // Canaries apply only when --canary is smaller than the queue. With 3 devices and --canary 3 or
  // more there are none.
  const size_t canaries =
      s.canary > 0 && static_cast<size_t>(s.canary) < runs.size()
          ? static_cast<size_t>(s.canary)
          : 0;
  // The canaries themselves (next < canaries) pass unchecked, and so does a queue with nothing
  // left in it.
  if (canaries == 0 || next < canaries || next >= runs.size()) return gate;
  std::vector<const DeviceRun*> running, failed;
  for (size_t i = 0; i < canaries; ++i) {
    const DeviceRun& r = runs[i];
    if (r.state != kRunEnded)
      running.push_back(&r);
    else if (Code(r) != kCodeUpgraded && Code(r) != kCodeCurrent &&
             !(s.check && Code(r) == kCodeNeedsUpgrade))
      failed.push_back(&r);
  }
  // Hold takes precedence over closed: while any canary still runs, the failed ones are not
  // reported. The count is of the devices from `next` to the end, for example 8 runs with next 3
  // gives "5 devices".
  if (!running.empty()) {
    gate.state = kGateHold;
    gate.reason = Devices(runs.size() - next) + " wait for the " +
                  (canaries == 1 ? "canary " + runs[0].device.address
                                 : std::to_string(canaries) + " canaries");
  } else if (!failed.empty()) {
    gate.state = kGateClosed;
    gate.reason = (canaries == 1 ? std::string("the canary")
                                 : std::to_string(failed.size()) + " of the " +
                                       std::to_string(canaries) + " canaries") +
                  " did not end upgraded or current: " + Named(failed) +
                  " (--canary " + std::to_string(s.canary) + ")";
  }
  return gate;
}
