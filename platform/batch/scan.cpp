#include "platform/batch/scan.h"

#include <cstdio>
#include <set>

#include "platform/batch/address.h"
#include "platform/batch/clock.h"
#include "platform/batch/output.h"
#include "platform/batch/run.h"
#include "platform/batch/signals.h"
#include "platform/batch/system.h"
#include "platform/batch/view.h"

namespace {

// A host that does not answer costs this long, however many are probed.
constexpr double kProbeSeconds = 1.0;
// Connects in flight at once (kept below the kernel's default neighbour
// table size, so that a sweep of one link does not flood it).
constexpr size_t kProbeWindow = 1000;
// The status query of an address that answered, unless --timeout says.
constexpr int kScanCheckSeconds = 30;
// Status reads at once unless --jobs says: a reading process waits for the
// host, it costs no CPU, so a network of hosts that take the connection and
// never answer costs about one answer deadline (kScanAnswerMs).
constexpr int kScanReadsAtOnce = 256;
constexpr double kProgressEverySeconds = 0.1;

struct Probe {
  long probe;
  uint32_t address;
  double deadline;
};

// The progress line goes through the output queue, as everything the
// program writes: a terminal that stops taking it never stalls the sweep.
void DrawProgress(bool shown, int probed, int total, double* drawnAt,
                  bool force) {
  if (!shown) return;
  const double now = Now();
  if (!force && now - *drawnAt < kProgressEverySeconds) return;
  *drawnAt = now;
  char line[96];
  int n = snprintf(line, sizeof line, "\rscanning: %d of %d addresses probed",
                   probed, total);
  OutputWrite(kSysStderr, std::string(line, static_cast<size_t>(n)), false);
}

// Probes every address, `window` at once; returns those whose port 80
// accepted the connection, in ascending order.
std::vector<uint32_t> Sweep(const std::vector<uint32_t>& addresses,
                            uint32_t local, bool progress, ScanTally* tally) {
  const size_t window = SysProbeWindow(kProbeWindow);
  std::set<uint32_t> answered;
  std::vector<Probe> flying;
  size_t next = 0;
  double drawnAt = 0;
  const int total = static_cast<int>(addresses.size());
  // SIGINT, SIGTERM or SIGHUP stops the sweep: no address is checked.
  while ((next < addresses.size() || !flying.empty()) && !EndingSignal()) {
    while (flying.size() < window && next < addresses.size()) {
      const uint32_t address = addresses[next++];
      bool atOnce = false;
      const long probe = SysProbeStart(address, local, &atOnce);
      if (atOnce) answered.insert(address);
      if (probe >= 0)
        flying.push_back(Probe{probe, address, Now() + kProbeSeconds});
      else
        ++tally->probed;
    }
    if (flying.empty()) continue;
    double soonest = flying.front().deadline;
    for (const Probe& p : flying)
      if (p.deadline < soonest) soonest = p.deadline;
    std::vector<long> probes(flying.size());
    for (size_t i = 0; i < flying.size(); ++i) probes[i] = flying[i].probe;
    int wait = static_cast<int>((soonest - Now()) * 1000) + 1;
    if (wait < 0) wait = 0;
    if (wait > 100) wait = 100;  // the progress line moves
    std::vector<char> done, connected;
    SysProbeWait(probes, wait, &done, &connected);
    OutputFlush();
    const double now = Now();
    std::vector<Probe> still;
    for (size_t i = 0; i < flying.size(); ++i) {
      const Probe& p = flying[i];
      if (done[i]) {
        if (connected[i]) answered.insert(p.address);
      } else if (now < p.deadline) {
        still.push_back(p);
        continue;
      }
      SysProbeClose(p.probe);
      ++tally->probed;
    }
    flying.swap(still);
    DrawProgress(progress, tally->probed, total, &drawnAt, false);
  }
  for (const Probe& p : flying) SysProbeClose(p.probe);
  DrawProgress(progress, tally->probed, total, &drawnAt, true);
  if (progress) OutputWrite(kSysStderr, "\r\x1b[K", true);
  tally->answered = static_cast<int>(answered.size());
  return std::vector<uint32_t>(answered.begin(), answered.end());
}

}  // namespace

int RunScan(const BatchSettings& s, const std::string& program,
            ReportFile* reportFile) {
  ScanTally tally;
  tally.started = Now();
  std::vector<uint32_t> addresses;
  std::set<uint32_t> seen;
  for (const ScanNetwork& n : s.networks)
    for (uint32_t a : ScanAddresses(n))
      if (seen.insert(a).second) addresses.push_back(a);
  tally.addresses = static_cast<int>(addresses.size());
  uint32_t local = 0;
  if (!s.scanLocalAddress.empty()) ParseDottedQuad(s.scanLocalAddress, &local);
  const bool progress = !s.json && SysTerminalTakesEscapes();
  BatchSettings checks = s;
  checks.check = true;
  if (checks.timeoutSeconds == 0) checks.timeoutSeconds = kScanCheckSeconds;
  if (!s.jobsGiven) checks.jobs = kScanReadsAtOnce;
  // One catch for the sweep and the status reads: a signal between the two
  // finds no default disposition.
  CatchEndingSignals();
  const std::vector<uint32_t> answered =
      Sweep(addresses, local, progress, &tally);
  View view;
  ViewStart(&view, checks, true);
  FleetRun fleet;
  if (EndingSignal()) {
    // No address is checked; the run ends at once as an interrupted one,
    // its report written.
    fleet.interruptedBy = EndingSignalName(EndingSignal());
  } else {
    for (uint32_t a : answered)
      checks.devices.push_back(BatchDevice{DottedQuad(a), s.scanLocalAddress});
    RunFleet(checks, &view, ScanClassify, &fleet);
  }
  bool listed = false;
  for (const DeviceRun& r : fleet.runs) listed = listed || ScanListed(r);
  const int status = fleet.interruptedBy.empty() && listed ? 0 : 1;
  const Json scanEvent =
      ScanEvent(tally, fleet.runs, Now(), fleet.interruptedBy);
  ViewScanSummary(&view, fleet.runs, scanEvent);
  Json reportFields = Json::object();
  reportFields["scan"] = scanEvent;
  reportFields["scan"].erase("event");
  return CloseRun(&view, checks, program, fleet, status, reportFields,
                  reportFile);
}
