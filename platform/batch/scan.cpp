#include "platform/batch/scan.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "platform/batch/address.h"
#include "platform/batch/clock.h"
#include "platform/batch/output.h"
#include "platform/batch/run.h"
#include "platform/batch/signals.h"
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
  int fd;
  uint32_t address;
  double deadline;
};

// Room for the window of sockets beside the files the run needs.
void RaiseFileLimit(size_t wanted) {
  rlimit l;
  if (getrlimit(RLIMIT_NOFILE, &l) != 0 || l.rlim_cur >= wanted) return;
  l.rlim_cur =
      l.rlim_max == RLIM_INFINITY || l.rlim_max >= wanted ? wanted : l.rlim_max;
  setrlimit(RLIMIT_NOFILE, &l);
}

size_t Window() {
  rlimit l;
  size_t window = kProbeWindow;
  if (getrlimit(RLIMIT_NOFILE, &l) == 0 && l.rlim_cur != RLIM_INFINITY) {
    const size_t spare = l.rlim_cur > 64 ? l.rlim_cur - 64 : 1;
    if (spare < window) window = spare;
  }
  return window;
}

sockaddr_in SocketAddress(uint32_t address, uint16_t port) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(address);
  return a;
}

// Starts a connect to port 80; -1 when it failed at once (nothing there,
// no route). `answered` is set when it succeeded at once.
int StartProbe(uint32_t address, uint32_t local, bool* answered) {
  *answered = false;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (local != 0) {
    sockaddr_in l = SocketAddress(local, 0);
    if (bind(fd, reinterpret_cast<sockaddr*>(&l), sizeof l) != 0) {
      close(fd);
      return -1;
    }
  }
  sockaddr_in a = SocketAddress(address, 80);
  int r = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (r == 0) {
    *answered = true;
  } else if (errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  return fd;
}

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
  OutputWrite(STDERR_FILENO, std::string(line, static_cast<size_t>(n)), false);
}

// Probes every address, `window` at once; returns those whose port 80
// accepted the connection, in ascending order.
std::vector<uint32_t> Sweep(const std::vector<uint32_t>& addresses,
                            uint32_t local, bool progress, ScanTally* tally) {
  RaiseFileLimit(kProbeWindow + 256);
  const size_t window = Window();
  std::set<uint32_t> answered;
  std::vector<Probe> flying;
  size_t next = 0;
  double drawnAt = 0;
  const int total = static_cast<int>(addresses.size());
  // SIGINT, SIGTERM or SIGHUP stops the sweep: no address is checked.
  while ((next < addresses.size() || !flying.empty()) && !EndingSignal()) {
    while (flying.size() < window && next < addresses.size()) {
      const uint32_t address = addresses[next++];
      bool at_once = false;
      int fd = StartProbe(address, local, &at_once);
      if (at_once) answered.insert(address);
      if (fd >= 0 && !at_once)
        flying.push_back(Probe{fd, address, Now() + kProbeSeconds});
      else if (fd >= 0)
        close(fd);
      if (fd < 0 || at_once) ++tally->probed;
    }
    if (flying.empty()) continue;
    double soonest = flying.front().deadline;
    for (const Probe& p : flying)
      if (p.deadline < soonest) soonest = p.deadline;
    std::vector<pollfd> fds(flying.size());
    for (size_t i = 0; i < flying.size(); ++i)
      fds[i] = pollfd{flying[i].fd, POLLOUT, 0};
    OutputAddPollFds(&fds);
    if (EndingSignalFd() >= 0)
      fds.push_back(pollfd{EndingSignalFd(), POLLIN, 0});
    int wait = static_cast<int>((soonest - Now()) * 1000) + 1;
    if (wait < 0) wait = 0;
    if (wait > 100) wait = 100;  // the progress line moves
    if (poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) break;
    OutputFlush();
    const double now = Now();
    std::vector<Probe> still;
    for (size_t i = 0; i < flying.size(); ++i) {
      const Probe& p = flying[i];
      if (fds[i].revents) {
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
            error == 0)
          answered.insert(p.address);
      } else if (now < p.deadline) {
        still.push_back(p);
        continue;
      }
      close(p.fd);
      ++tally->probed;
    }
    flying.swap(still);
    DrawProgress(progress, tally->probed, total, &drawnAt, false);
  }
  for (const Probe& p : flying) close(p.fd);
  DrawProgress(progress, tally->probed, total, &drawnAt, true);
  if (progress) OutputWrite(STDERR_FILENO, "\r\x1b[K", true);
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
  const bool progress = !s.json && isatty(STDERR_FILENO);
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
