// One device's record in dux-upgrade-batch: where its events leave it (the
// words of a verdict the program gives for itself, such as a timeout), and
// the one count of results that the report and the closing line share. The
// events are those a device's process writes, in the order it writes them.
#include "platform/batch/device_run.h"

#include <gtest/gtest.h>

#include "platform/batch/events.h"

namespace {

Json Event(const char* name, long total = 0) {
  Json e;
  e["event"] = name;
  e["device"] = "10.1.0.2";
  if (std::string(name) == "progress") {
    e["bytes"] = total / 2;
    e["total"] = total;
    e["percent"] = 50;
  }
  return e;
}

TEST(BatchDeviceRun, PhaseFollowsTheEvents) {
  const struct {
    std::vector<Json> events;
    const char* words;
  } cases[] = {
      {{}, "while reading the status page"},
      {{Event("status")}, "before the trigger"},
      {{Event("status"), Event("trigger")},
       "while waiting for the device's firmware request"},
      // A transfer's first frame may come before the image's size is known.
      {{Event("status"), Event("trigger"), Event("progress", 0)},
       "while waiting for the device's firmware request"},
      {{Event("status"), Event("trigger"), Event("progress", 4000)},
       "during the transfer"},
      // The transfer's last frame is told when its dialog closes, during
      // the flash wait.
      {{Event("status"), Event("trigger"), Event("progress", 4000),
        Event("flash"), Event("progress", 4000), Event("_wait")},
       "during the flash wait"},
      {{Event("status"), Event("trigger"), Event("progress", 4000),
        Event("flash"), Event("_verify")},
       "while reading the status page after the flash"},
      // A transition pair: the target image's trigger after the first
      // image's check.
      {{Event("status"), Event("trigger"), Event("progress", 4000),
        Event("flash"), Event("_verify"), Event("trigger")},
       "while waiting for the device's firmware request"},
      // The answer to the trigger may come only after the flash: the
      // device's result does not move it back.
      {{Event("status"), Event("trigger"), Event("flash"), Event("result"),
        Event("status")},
       "during the flash wait"},
  };
  for (const auto& c : cases) {
    DeviceRun r;
    r.state = kRunRunning;
    for (const Json& e : c.events) ApplyDeviceEvent(r, e);
    EXPECT_EQ(PhaseWords(r), c.words) << c.events.size() << " events";
  }
  DeviceRun queued;
  EXPECT_EQ(PhaseWords(queued), "before it started");
  queued.waitingForPort = true;
  queued.busyPorts = "69-167";
  EXPECT_EQ(PhaseWords(queued),
            "while waiting for a free TFTP port (busy: UDP 69-167)");
}

TEST(BatchDeviceRun, FirstResultCountsAndIsNotShownAtOnce) {
  DeviceRun r;
  Json first = Event("result"), second = Event("result");
  first["code"] = std::string(kCodeUpgraded);
  second["code"] = std::string(kCodeFailed);
  EXPECT_FALSE(ApplyDeviceEvent(r, first));
  EXPECT_FALSE(ApplyDeviceEvent(r, second));
  EXPECT_TRUE(ApplyDeviceEvent(r, Event("status")));
  ASSERT_TRUE(r.haveResult);
  EXPECT_EQ(Str(r.result, "code"), kCodeUpgraded);
}

TEST(BatchDeviceRun, TallyCountsEveryDeviceOnce) {
  const char* codes[] = {kCodeUpgraded,     kCodeUpgraded,    kCodeCurrent,
                         kCodeNeedsUpgrade, kCodeInterrupted, kCodeSkipped,
                         kCodeTimeout,      nullptr};
  std::vector<DeviceRun> runs;
  for (const char* code : codes) {
    DeviceRun r;
    if (code) {
      r.haveResult = true;
      r.result["code"] = code;
    }
    runs.push_back(r);
  }
  // A record whose result was never taken counts as failed, whatever its
  // fields hold.
  runs.back().result["code"] = std::string(kCodeUpgraded);
  const ResultTally t = TallyResults(runs);
  EXPECT_EQ(t.upgraded, 2);
  EXPECT_EQ(t.current, 1);
  EXPECT_EQ(t.needsUpgrade, 1);
  EXPECT_EQ(t.failed, 4);  // interrupted, skipped, timeout, no result
  EXPECT_EQ(t.interrupted, 1);
  EXPECT_EQ(t.skipped, 1);
}

}  // namespace
