// The queue's gate of dux-upgrade-batch (--canary, --max-failures) on runs
// in given states: which failures count, and what holds or closes the
// queue. The whole runs against simulated devices are fleet_test.sh's.
#include "platform/batch/gate.h"

#include <gtest/gtest.h>

#include "platform/batch/events.h"

namespace {

// A device of the test: its state, the code of its result when it ended,
// and whether its process reported the trigger.
struct Given {
  DeviceRunState state;
  const char* code;
  bool triggered;
};

std::vector<DeviceRun> Runs(const std::vector<Given>& given) {
  std::vector<DeviceRun> runs;
  int n = 2;
  for (const Given& g : given) {
    DeviceRun r;
    r.device.address = "10.1.0." + std::to_string(n++);
    r.state = g.state;
    r.triggered = g.triggered;
    if (g.code) {
      r.haveResult = true;
      r.result["code"] = g.code;
      r.result["changed"] = g.triggered;
    }
    runs.push_back(r);
  }
  return runs;
}

TEST(QueueGate, FailuresThatCountAgainstMaxFailures) {
  const struct {
    Given run;
    bool counts;
  } cases[] = {
      {{kRunEnded, kCodeVersionMismatch, true}, true},
      {{kRunEnded, kCodeUploadIncomplete, true}, true},
      {{kRunEnded, kCodeUnverified, true}, true},
      {{kRunEnded, kCodeTimeout, true}, true},  // the program's, after it
      {{kRunEnded, kCodeCrashed, true}, true},
      {{kRunEnded, kCodeUpgraded, true}, false},
      {{kRunEnded, kCodeTimeout, false}, false},  // before the trigger
      {{kRunEnded, kCodeAuthFailed, false}, false},
      {{kRunEnded, kCodeNoResponse, false}, false},
      {{kRunEnded, kCodeWrongProduct, false}, false},
      {{kRunEnded, kCodeCurrent, false}, false},
      {{kRunEnded, kCodeBusy, false}, false},
      {{kRunRunning, nullptr, true}, false},  // not ended yet
  };
  for (const auto& c : cases) {
    const std::vector<DeviceRun> runs = Runs({c.run});
    EXPECT_EQ(FailedOnceTriggered(runs[0]), c.counts)
        << (c.run.code ? c.run.code : "running") << " triggered "
        << c.run.triggered;
  }
}

TEST(QueueGate, MaxFailuresClosesAtTheNthAndNamesThem) {
  BatchSettings s;
  s.maxFailures = 2;
  std::vector<DeviceRun> runs = Runs({{kRunEnded, kCodeAuthFailed, false},
                                      {kRunEnded, kCodeVersionMismatch, true},
                                      {kRunRunning, nullptr, true},
                                      {kRunQueued, nullptr, false}});
  EXPECT_EQ(CheckQueueGate(s, runs, 3).state, kGateOpen);
  runs[2] = Runs({{kRunEnded, kCodeTimeout, true}})[0];
  runs[2].device.address = "10.1.0.4";
  const QueueGate g = CheckQueueGate(s, runs, 3);
  EXPECT_EQ(g.state, kGateClosed);
  EXPECT_EQ(g.reason,
            "2 devices failed after being told to fetch the image: 10.1.0.3 "
            "version-mismatch, 10.1.0.4 timeout (--max-failures 2)");
}

TEST(QueueGate, CanaryHoldsThenOpensOrCloses) {
  BatchSettings s;
  s.canary = 2;
  const struct {
    Given first, second;
    size_t next;
    bool check;
    QueueGateState want;
  } cases[] = {
      // The canaries themselves start.
      {{kRunQueued, nullptr, false},
       {kRunQueued, nullptr, false},
       0,
       false,
       kGateOpen},
      {{kRunRunning, nullptr, false},
       {kRunQueued, nullptr, false},
       1,
       false,
       kGateOpen},
      // The others wait for both, one waiting for a TFTP port too.
      {{kRunEnded, kCodeUpgraded, true},
       {kRunRunning, nullptr, true},
       2,
       false,
       kGateHold},
      {{kRunEnded, kCodeUpgraded, true},
       {kRunQueued, nullptr, false},
       2,
       false,
       kGateHold},
      {{kRunEnded, kCodeUpgraded, true},
       {kRunEnded, kCodeCurrent, false},
       2,
       false,
       kGateOpen},
      // Any other end, before the trigger too, closes the queue.
      {{kRunEnded, kCodeUpgraded, true},
       {kRunEnded, kCodeAuthFailed, false},
       2,
       false,
       kGateClosed},
      {{kRunEnded, kCodeUpgraded, true},
       {kRunEnded, kCodeNeedsUpgrade, false},
       2,
       false,
       kGateClosed},
      // With --check, needing the upgrade is the good end.
      {{kRunEnded, kCodeCurrent, false},
       {kRunEnded, kCodeNeedsUpgrade, false},
       2,
       true,
       kGateOpen},
  };
  for (const auto& c : cases) {
    s.check = c.check;
    const std::vector<DeviceRun> runs =
        Runs({c.first, c.second, {kRunQueued, nullptr, false}});
    EXPECT_EQ(CheckQueueGate(s, runs, c.next).state, c.want)
        << "next " << c.next << ", second "
        << (c.second.code ? c.second.code : "not ended");
  }
}

TEST(QueueGate, CanaryMessageNamesTheFailedOnes) {
  BatchSettings s;
  s.canary = 3;
  const std::vector<DeviceRun> runs =
      Runs({{kRunEnded, kCodeVersionMismatch, true},
            {kRunEnded, kCodeUpgraded, true},
            {kRunEnded, kCodeNoResponse, false},
            {kRunQueued, nullptr, false}});
  const QueueGate g = CheckQueueGate(s, runs, 3);
  EXPECT_EQ(g.state, kGateClosed);
  EXPECT_EQ(g.reason,
            "2 of the 3 canaries did not end upgraded or current: 10.1.0.2 "
            "version-mismatch, 10.1.0.4 no-response (--canary 3)");
}

// As many canaries as devices, or more: nothing is held back.
TEST(QueueGate, CanaryOfTheWholeListHoldsNothing) {
  BatchSettings s;
  s.canary = 2;
  const std::vector<DeviceRun> runs =
      Runs({{kRunEnded, kCodeAuthFailed, false}, {kRunQueued, nullptr, false}});
  EXPECT_EQ(CheckQueueGate(s, runs, 1).state, kGateOpen);
}

}  // namespace
