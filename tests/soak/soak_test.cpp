// Whole upgrades in a row against the simulated device. They take turns:
// one without any injected fault, two under a fresh random mix of datagram
// loss, duplication and reordering in both directions and ACKs from foreign
// ports, and one where the device also restarts in the middle of the
// transfer. An upgrade without an injected fault must deliver the image byte
// for byte and end in the success dialog; one under faults may instead end
// with the message for an incomplete upload; anything else is a fault. The
// outcomes are counted apart for each kind.
//
// DUX_SOAK_UPGRADES (default 3) upgrades, DUX_SOAK_SEED (default 1) seeds
// the choice of faults.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "app/wizard.h"
#include "firmware/firmware.h"
#include "tests/net/device_fixture.h"
#include "tests/net/upgrade_support.h"

namespace {

using Soak = DeviceTest;

int EnvNumber(const char* name, int fallback) {
  const char* v = getenv(name);
  return v && *v ? atoi(v) : fallback;
}

std::string Probability(std::mt19937& rng) {
  // Half of the time no fault of this kind, otherwise 2% to 25%.
  if (rng() % 2) return "0";
  char text[16];
  snprintf(text, sizeof text, "%.2f", 0.02 + (rng() % 24) / 100.0);
  return text;
}

enum Kind { kNoFault, kDatagramFaults, kRestart, kKinds };
const char* const kKindNames[kKinds] = {"no injected fault",
                                        "datagram faults, no restart",
                                        "datagram faults and a restart"};
enum Outcome { kCompleted, kFailedRight, kOther, kOutcomes };

// The device's options for an upgrade of that kind.
std::vector<std::string> FaultOptions(Kind kind, std::mt19937& rng,
                                      uint32_t blocks) {
  std::vector<std::string> options = {
      "--seed", std::to_string(rng() % 100000 + 1), "--flash-time", "200"};
  if (kind == kNoFault) return options;
  static const char* const kFaults[] = {
      "--loss-data", "--loss-ack", "--dup-ack", "--reorder", "--foreign-ack"};
  bool any = false;
  for (const char* fault : kFaults) {
    std::string p = Probability(rng);
    if (p == "0") continue;
    options.push_back(fault);
    options.push_back(p);
    any = true;
  }
  if (!any) {
    options.push_back("--loss-data");
    options.push_back("0.10");
  }
  if (kind == kRestart) {
    options.push_back("--restart-at");
    options.push_back(std::to_string(1 + rng() % (blocks - 1)));
  }
  return options;
}

TEST_F(Soak, UpgradesUnderRandomFaults) {
  const int upgrades = EnvNumber("DUX_SOAK_UPGRADES", 3);
  std::mt19937 rng(static_cast<uint32_t>(EnvNumber("DUX_SOAK_SEED", 1)));
  const std::string image(reinterpret_cast<const char*>(gTargetImage.bytes),
                          gTargetImage.size);
  const uint32_t blocks = gTargetImage.size / 512 + 1;
  const std::string incomplete =
      "| Upgrade Failed: Firmware Upload Incomplete\n";
  int counts[kKinds][kOutcomes] = {};

  for (int i = 0; i < upgrades; ++i) {
    static const Kind kTurns[] = {kNoFault, kDatagramFaults, kDatagramFaults,
                                  kRestart};
    const Kind kind = kTurns[i % 4];
    std::vector<std::string> options = FaultOptions(kind, rng, blocks);
    std::string described;
    for (const std::string& o : options) described += o + " ";

    ScriptedInstall();
    PrepareWizardState();
    remove(savePath_.c_str());
    StartDevice(options);
    if (HasFatalFailure()) return;

    const std::string log = dir_ + "/upgrade-" + std::to_string(i) + ".log";
    // The upgrade runs in a death-test child (the wizard ends its process
    // itself); its record goes to a file of its own, read below. An alarm
    // bounds it: a whole upgrade of the small image takes seconds even under
    // heavy loss, two minutes means it hangs.
    int wait = -1;
    EXPECT_EXIT(
        {
          int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
          dup2(fd, 2);
          close(fd);
          alarm(120);
          ScriptWholeUpgrade();
          RunWizard();
        },
        [&wait](int s) {
          wait = s;
          return true;
        },
        "");
    const int status =
        WIFEXITED(wait) ? WEXITSTATUS(wait) : 128 + WTERMSIG(wait);
    StopDevice();

    const std::string record = ReadWholeFile(log);
    const bool exact = ReadWholeFile(savePath_) == image;
    const bool succeeded =
        record.find("open 111 DUX@127.0.0.2 Upgrade Successful!\n") !=
            std::string::npos ||
        record.find("open 113 DUX@127.0.0.2 Upgrade Successful!\n") !=
            std::string::npos;
    Outcome outcome = kOther;
    if (status == 0 && succeeded &&
        record.find("boxes=0\n") != std::string::npos && exact) {
      outcome = kCompleted;
    } else if (kind != kNoFault && status == 0 && !succeeded &&
               record.find(incomplete) != std::string::npos &&
               record.find("boxes=1\n") != std::string::npos) {
      // Only an injected fault excuses an incomplete upload.
      outcome = kFailedRight;
    }
    ++counts[kind][outcome];
    if (outcome == kOther) {
      ADD_FAILURE() << "upgrade " << i << " (" << kKindNames[kind] << ": "
                    << described << "): status " << status << ", image "
                    << (exact ? "exact" : "not exact") << "\n"
                    << record.substr(record.size() > 3000 ? record.size() - 3000
                                                          : 0);
    }
    printf("upgrade %d (%s): %s-> %s\n", i, kKindNames[kind], described.c_str(),
           outcome == kCompleted     ? "completed byte-exact"
           : outcome == kFailedRight ? "failed: upload incomplete"
                                     : "OTHER");
  }
  printf("soak: %d upgrades run\n", upgrades);
  for (int k = 0; k < kKinds; ++k) {
    const int* c = counts[k];
    printf(
        "  %-30s %3d run, %3d completed byte-exact, %3d failed with the right "
        "message, %3d anything else\n",
        kKindNames[k], c[kCompleted] + c[kFailedRight] + c[kOther],
        c[kCompleted], c[kFailedRight], c[kOther]);
    EXPECT_EQ(c[kOther], 0) << kKindNames[k];
  }
}

}  // namespace
