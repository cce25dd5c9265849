// Whole upgrades against a device that answers the upgrade request late
// (duxsim --trigger-answer), for the default and the transition build.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

struct LateTriggerCase {
  const char* when;  // duxsim --trigger-answer
  const char* flashTime;
  // The wizard's clock double. With 400 its flash wait (105 s for the
  // product of these images) lasts 0.26 s, so the status query after the
  // flash comes long before the device's TFTP client is done (it waits for
  // 1 s of quiet after the last block) and answers; with 100 it lasts 1 s,
  // longer than the device's flash.
  uint32_t clockFactor;
};

inline const LateTriggerCase kLateTriggerCases[] = {
    {"after-download", "50", 400},
    {"after-flash", "200", 100},
};

// The end of a child's record: no message box, and nothing after the count
// but, perhaps, the close of the connecting dialog of an upgrade request
// whose late answer comes while the process ends (under ThreadSanitizer the
// exit takes a second).
#define LATE_TRIGGER_RECORD_END "boxes=0\n(\\[scripted\\] close 105\n)?$"

// Index of the first event line from `from` on that begins with `prefix`,
// or -1.
inline int EventIndexFrom(const std::vector<std::string>& events, int from,
                          const std::string& prefix) {
  for (size_t i = from < 0 ? 0 : static_cast<size_t>(from); i < events.size();
       ++i)
    if (events[i].compare(0, prefix.size(), prefix) == 0)
      return static_cast<int>(i);
  return -1;
}

// The device's events show that upgrade request number `n` (from 0) was
// still open when the wizard's status query after that download's flash
// came: held, and answered only after the query had arrived (after-flash:
// right before the device answered it; after-download: after the query, or
// never while the wizard ran).
inline void ExpectTriggerOpenDuringStatusQuery(
    const std::vector<std::string>& events, const LateTriggerCase& c, int n) {
  int held = -1;
  for (int i = 0; i <= n; ++i)
    held = EventIndexFrom(events, held + 1, "held GET /admin/upgrade?");
  ASSERT_GE(held, 0) << "upgrade request " << n << " was not held";
  const std::string request = events[static_cast<size_t>(held)].substr(5);
  int done = EventIndexFrom(events, held, "done ");
  int up = done;
  while (up >= 0 && events[static_cast<size_t>(up)] != "up")
    up = EventIndexFrom(events, up + 1, "up");
  int query = EventIndexFrom(events, done, "http GET /admin/advanced 200");
  int answered = EventIndexFrom(events, held, "http " + request + " ");
  ASSERT_GE(done, 0);
  ASSERT_GE(query, 0);
  if (std::string(c.when) == "after-flash") {
    EXPECT_LT(up, answered);
    EXPECT_LT(answered, query);
    EXPECT_GE(answered, 0);
  } else {
    EXPECT_TRUE(answered < 0 || answered > query) << answered << " " << query;
  }
}
