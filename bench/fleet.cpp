// dux-bench --fleet: dux-upgrade-batch (its fast-clock build, so that the
// model's flash wait passes 20 times faster; the transfers run in real time)
// upgrades N simulated devices at once, one duxsim process each, on this
// namespace's loopback. For each N: the wall time against one device, the
// CPU of each device's process, of the program itself and of the simulated
// devices, the peak resident memory of each device's process, and whether
// every device received the image byte for byte.
#include "bench/fleet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "bench/support.h"

namespace {

using Json = nlohmann::json;

// A fleet that has not ended by then is ended (SIGTERM to the program,
// which ends its devices and writes the report).
constexpr double kFleetBoundSeconds = 300;
constexpr double kListenBoundSeconds = 30;
constexpr long kRssGoalKb = 16 * 1024;
constexpr double kWallGoalRatio = 1.3;
constexpr int kMaxDevices = 100;  // the program's TFTP ports 69-168

std::string DeviceAddress(int k) { return "127.0.1." + std::to_string(k + 1); }

// The listening TCP sockets of this namespace, as "hex address:hex port" of
// /proc/net/tcp.
std::set<std::string> ListeningSockets() {
  std::set<std::string> out;
  std::istringstream lines(ReadWholeFile("/proc/net/tcp"));
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state;
    if (f >> slot >> local >> remote >> state && state == "0A")
      out.insert(local);
  }
  return out;
}

// 127.0.1.k:80 as /proc/net/tcp writes it (the address in host order on
// this little-endian machine).
std::string ProcTcpName(int k) {
  char text[32];
  snprintf(text, sizeof text, "%02X01007F:0050", k + 1);
  return text;
}

// Busy and total jiffies of the whole machine, from /proc/stat.
void MachineJiffies(double* busy, double* total) {
  std::istringstream f(ReadWholeFile("/proc/stat"));
  std::string cpu;
  f >> cpu;
  double sum = 0, idle = 0, v;
  for (int i = 0; i < 8 && f >> v; ++i) {
    sum += v;
    if (i == 3 || i == 4) idle += v;  // idle, iowait
  }
  *busy = sum - idle;
  *total = sum;
}

// The cores busy on the whole machine since Start.
struct BusyMeter {
  double busy = 0, total = 0;
  void Start() { MachineJiffies(&busy, &total); }
  double Cores() const {
    double b = 0, t = 0;
    MachineJiffies(&b, &t);
    return t > total ? (b - busy) / (t - total) *
                           static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN))
                     : 0;
  }
};

// "1 min, 5 min, 15 min" from /proc/loadavg.
std::string LoadAverages() {
  std::istringstream f(ReadWholeFile("/proc/loadavg"));
  std::string one, five, fifteen;
  f >> one >> five >> fifteen;
  return one + " (1 min), " + five + " (5 min), " + fifteen + " (15 min)";
}

double Number(const Json& e, const char* key) {
  auto it = e.find(key);
  return it != e.end() && it->is_number() ? it->get<double>() : 0;
}

std::string Text(const Json& e, const char* key) {
  auto it = e.find(key);
  return it != e.end() && it->is_string() ? it->get<std::string>() : "";
}

// Waits up to `seconds` for `pid` to end, then ends it with SIGKILL.
// Returns its exit status, -1 when a signal ended it.
int WaitBounded(pid_t pid, double seconds, rusage* usage) {
  int status = 0;
  for (const double until = Now() + seconds;;) {
    pid_t got = wait4(pid, &status, WNOHANG, usage);
    if (got == pid) break;
    if (got < 0 && errno != EINTR) return -1;
    if (Now() > until) {
      kill(pid, SIGKILL);
      while (wait4(pid, &status, 0, usage) < 0 && errno == EINTR) {
      }
      break;
    }
    usleep(10000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct DeviceTimes {
  double trigger = -1;  // seconds from the program's start
  double flash = -1;    // the transfer's end: the flash wait begins
  bool result = false;  // its result line came
};

struct FleetResult {
  int n = 0;
  bool ran = false;  // the devices started and the program ended
  double wall = 0;
  double others = 0;        // cores that other processes kept busy
  double busy = 0;          // cores busy, whole machine, during the run
  double transfersEnd = 0;  // the last device's transfer ended
  double transferMean = 0;  // mean transfer time of a device
  double childCpu = 0;      // mean per device's process
  double childCpuMax = 0;
  double programCpu = 0;  // the program itself, all devices
  double simCpu = 0;      // mean per simulated device
  long rssMaxKb = 0, rssMedianKb = 0;
  int exitStatus = -1;
  int upgraded = 0, exact = 0, accounted = 0;
  std::string problem;  // the first thing that went wrong
};

void Note(FleetResult* r, const std::string& what) {
  if (r->problem.empty()) r->problem = what;
}

// Reads the program's JSON lines until it ends (or the bound), stamping
// each device's trigger, flash and result.
void FollowEvents(int fd, pid_t program, double start,
                  const std::map<std::string, int>& index,
                  std::vector<DeviceTimes>* times, FleetResult* r) {
  std::string partial;
  bool ended = false;
  for (;;) {
    if (!ended && Now() - start > kFleetBoundSeconds) {
      Note(r, "ran past the bound; ended with SIGTERM");
      kill(program, SIGTERM);
      ended = true;
    }
    if (Now() - start > kFleetBoundSeconds + 10) {
      kill(program, SIGKILL);  // its devices' processes go with it
      return;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buffer[8192];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    const double at = Now() - start;
    partial.append(buffer, static_cast<size_t>(n));
    size_t from = 0, end;
    while ((end = partial.find('\n', from)) != std::string::npos) {
      Json e =
          Json::parse(partial.begin() + static_cast<long>(from),
                      partial.begin() + static_cast<long>(end), nullptr, false);
      from = end + 1;
      if (!e.is_object()) continue;
      auto it = index.find(Text(e, "device"));
      if (it == index.end()) continue;
      DeviceTimes& t = (*times)[static_cast<size_t>(it->second)];
      const std::string event = Text(e, "event");
      if (event == "trigger" && t.trigger < 0) t.trigger = at;
      if (event == "flash") t.flash = at;
      if (event == "result") t.result = true;
    }
    partial.erase(0, from);
  }
}

FleetResult RunOne(const FleetOptions& o, int n) {
  FleetResult r;
  r.n = n;
  const std::string dir = o.dir + "/fleet-" + std::to_string(n);
  system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
  std::vector<pid_t> sims;
  std::map<std::string, int> index;
  std::vector<std::string> args = {
      o.batch,     "--test-image", "--local-address",
      "127.0.0.1", "--jobs",       std::to_string(n),
      "--json",    "--report",     dir + "/report.json"};
  for (int k = 0; k < n; ++k) {
    const std::string a = DeviceAddress(k);
    sims.push_back(Spawn({o.sim, "--address", a, "--save",
                          dir + "/dev-" + std::to_string(k) + ".bin"},
                         false, dir + "/sim-" + std::to_string(k) + ".log")
                       .pid);
    index[a] = k;
    args.push_back(a);
  }
  // Every device's web server listens before the program starts.
  bool listening = false;
  for (double until = Now() + kListenBoundSeconds; Now() < until;) {
    std::set<std::string> l = ListeningSockets();
    int up = 0;
    for (int k = 0; k < n; ++k) up += l.count(ProcTcpName(k)) > 0;
    if ((listening = up == n)) break;
    usleep(20000);
  }
  std::vector<DeviceTimes> times(static_cast<size_t>(n));
  std::vector<Json> devices;
  if (!listening) {
    Note(&r, "the simulated devices did not all listen");
  } else {
    BusyMeter meter;
    meter.Start();
    const double start = Now();
    Child program = Spawn(args, true, dir + "/program.err");
    FollowEvents(program.out, program.pid, start, index, &times, &r);
    close(program.out);
    rusage all{};
    r.exitStatus = WaitBounded(program.pid, 10, &all);
    r.wall = Now() - start;
    r.busy = meter.Cores();
    r.ran = true;
    Json report =
        Json::parse(ReadWholeFile(dir + "/report.json"), nullptr, false, false);
    if (report.is_object() && report.contains("devices") &&
        report["devices"].is_array())
      devices = report["devices"].get<std::vector<Json>>();
    else
      Note(&r, "no report");
    // The program's own CPU: the whole tree less its devices' processes.
    double children = 0;
    std::vector<double> cpu;
    std::vector<long> rss;
    std::set<std::string> seen;
    for (const Json& d : devices) {
      const std::string a = Text(d, "device");
      if (index.count(a) && seen.insert(a).second &&
          times[static_cast<size_t>(index[a])].result)
        ++r.accounted;
      if (Text(d, "code") == "upgraded") ++r.upgraded;
      if (!d.contains("cpu_seconds") || !d.contains("max_rss_kb"))
        Note(&r, "a device in the report without cpu_seconds or max_rss_kb");
      cpu.push_back(Number(d, "cpu_seconds"));
      rss.push_back(static_cast<long>(Number(d, "max_rss_kb")));
      children += cpu.back();
    }
    if (devices.size() != static_cast<size_t>(n))
      Note(&r, "the report holds " + std::to_string(devices.size()) +
                   " devices, not " + std::to_string(n));
    r.programCpu = std::max(0.0, CpuSeconds(all) - children);
    if (!cpu.empty()) {
      r.childCpu = children / static_cast<double>(cpu.size());
      r.childCpuMax = *std::max_element(cpu.begin(), cpu.end());
      r.rssMaxKb = *std::max_element(rss.begin(), rss.end());
      r.rssMedianKb = Median(rss);
    }
  }
  double simCpu = 0;
  for (pid_t pid : sims) {
    if (pid <= 0) continue;
    kill(pid, SIGTERM);
    rusage u{};
    WaitBounded(pid, 5, &u);
    simCpu += CpuSeconds(u);
  }
  r.simCpu = n > 0 ? simCpu / n : 0;
  if (r.ran && r.wall > 0) {
    const double ours = r.childCpu * n + r.programCpu + simCpu;
    r.others = std::max(0.0, r.busy - ours / r.wall);
  }
  double transfers = 0;
  int transferred = 0;
  for (const DeviceTimes& t : times) {
    r.transfersEnd = std::max(r.transfersEnd, t.flash);
    if (t.trigger >= 0 && t.flash >= t.trigger) {
      transfers += t.flash - t.trigger;
      ++transferred;
    }
  }
  r.transferMean = transferred ? transfers / transferred : 0;
  for (int k = 0; k < n; ++k) {
    const std::string saved = dir + "/dev-" + std::to_string(k) + ".bin";
    if (ReadWholeFile(saved) == o.image) ++r.exact;
  }
  if (r.ran && r.accounted != n)
    Note(&r, std::to_string(n - r.accounted) +
                 " devices without a result line and a report entry");
  if (r.ran && r.upgraded != n)
    Note(&r, std::to_string(n - r.upgraded) + " devices not upgraded");
  if (r.ran && r.exact != n)
    Note(&r, std::to_string(n - r.exact) + " devices not byte-exact");
  if (r.ran && r.exitStatus != 0)
    Note(&r, "exit status " + std::to_string(r.exitStatus));
  // What is left tells what went wrong; a good run leaves nothing.
  if (r.problem.empty())
    system(("rm -rf '" + dir + "'").c_str());
  else
    for (int k = 0; k < n; ++k) {
      const std::string saved = dir + "/dev-" + std::to_string(k) + ".bin";
      unlink(saved.c_str());
      unlink((saved + ".1").c_str());
    }
  return r;
}

// The floor under any lockstep transfer on this machine now: `n` pairs of
// processes, each pair `rounds` times a 516-byte datagram answered by a
// 4-byte one over loopback, on blocking sockets with nothing else to do.
// The wall time for all of them; `cpu`: the CPU of a pair.
double LockstepFloor(int n, int rounds, double* cpu) {
  const double start = Now();
  std::vector<pid_t> pids;
  for (int i = 0; i < n; ++i) {
    int a = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int b = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in ends[2] = {};
    for (int k = 0; k < 2; ++k) {
      ends[k].sin_family = AF_INET;
      ends[k].sin_addr.s_addr = htonl(0x7F000001);
      bind(k ? b : a, reinterpret_cast<sockaddr*>(&ends[k]), sizeof ends[k]);
      socklen_t length = sizeof ends[k];
      getsockname(k ? b : a, reinterpret_cast<sockaddr*>(&ends[k]), &length);
    }
    for (int k = 0; k < 2; ++k) {
      pid_t pid = fork();
      if (pid == 0) {
        // k 0: the server's end, k 1: the device's.
        int own = k ? b : a;
        const sockaddr_in& peer = ends[1 - k];
        char data[516] = {0, 3}, ack[4] = {0, 4}, in[600];
        for (int r = 0; r < rounds; ++r) {
          if (k == 1 && recv(own, in, sizeof in, 0) <= 0) _exit(1);
          sendto(own, k ? ack : data, k ? sizeof ack : sizeof data, 0,
                 reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
          if (k == 0 && recv(own, in, sizeof in, 0) <= 0) _exit(1);
        }
        _exit(0);
      }
      if (pid > 0) pids.push_back(pid);
    }
    close(a);
    close(b);
  }
  double total = 0;
  for (pid_t pid : pids) {
    rusage u{};
    Wait(pid, &u);
    total += CpuSeconds(u);
  }
  *cpu = n > 0 ? total / n : 0;
  return Now() - start;
}

void PrintHeading() {
  printf("%-8s %4s %8s %6s %8s %8s %8s %8s %7s %7s %8s %8s %7s %5s %5s\n",
         "program", "N", "wall", "ratio", "xfer end", "xfer avg", "CPU/dev",
         "CPU max", "own", "sim/dev", "RSS max", "RSS med", "exact", "busy",
         "other");
}

void PrintRow(const char* label, const FleetResult& r, double oneWall) {
  if (!r.ran) {
    printf("%-8s %4d   did not run: %s\n", label, r.n, r.problem.c_str());
    return;
  }
  char ratio[16] = "-";
  if (oneWall > 0) snprintf(ratio, sizeof ratio, "%.2fx", r.wall / oneWall);
  char exact[16];
  snprintf(exact, sizeof exact, "%d/%d", r.exact, r.n);
  printf(
      "%-8s %4d %7.2fs %6s %7.2fs %7.2fs %7.3fs %7.3fs %6.2fs %6.3fs %4.1f MiB "
      "%4.1f MiB %7s %5.2f %5.2f\n",
      label, r.n, r.wall, ratio, r.transfersEnd, r.transferMean, r.childCpu,
      r.childCpuMax, r.programCpu, r.simCpu,
      static_cast<double>(r.rssMaxKb) / 1024,
      static_cast<double>(r.rssMedianKb) / 1024, exact, r.busy, r.others);
  if (!r.problem.empty()) printf("         PROBLEM: %s\n", r.problem.c_str());
}

// Inside a namespace of our own only loopback is up: the devices' addresses
// and the program's ports then collide with nobody.
bool OnlyLoopback() {
  std::istringstream names(ReadWholeFile("/proc/net/dev"));
  std::string line;
  int interfaces = 0;
  bool loopback = false;
  for (int i = 0; std::getline(names, line); ++i) {
    if (i < 2) continue;  // headings
    std::istringstream f(line);
    std::string name;
    f >> name;
    ++interfaces;
    loopback = loopback || name == "lo:";
  }
  return interfaces == 1 && loopback;
}

}  // namespace

int RunFleet(const FleetOptions& o) {
  for (int n : o.counts) {
    if (n < 1 || n > kMaxDevices) {
      fprintf(stderr, "dux-bench: --fleet: %d devices: 1 to %d\n", n,
              kMaxDevices);
      return 2;
    }
  }
  if (!OnlyLoopback()) {
    fprintf(stderr,
            "dux-bench: --fleet runs in a network namespace of its own with "
            "only loopback (scripts/bench --fleet, or tests/support/in-netns "
            "dux-bench --fleet)\n");
    return 2;
  }
  std::vector<std::string> programs = {o.batch};
  programs.insert(programs.end(), o.baselines.begin(), o.baselines.end());
  const char* factor = getenv("DUX_CLOCK_FACTOR");
  printf(
      "Fleet: dux-upgrade-batch upgrades N simulated devices at once (--jobs "
      "N),\none duxsim process each at 127.0.1.1 and up, image %zu bytes; the "
      "program's\nclock (the flash wait) at %sx its pace "
      "(DUX_CLOCK_FACTOR), transfers in real\ntime; %d round(s).\n",
      o.image.size(), factor ? factor : "20", o.runs);
  for (size_t p = 0; p < programs.size(); ++p)
    printf("%-8s %s\n", p == 0 ? "this" : ("base" + std::to_string(p)).c_str(),
           programs[p].c_str());
  printf(
      "wall: from the program's start to its end; ratio: to one device of\n"
      "the same program in the same round; xfer end: when the last transfer\n"
      "ended; xfer avg: one device's transfer (trigger to flash wait);\n"
      "CPU/dev, CPU max: each device's process, mean and highest; own: the\n"
      "program itself; sim/dev: each simulated device; RSS: peak resident\n"
      "memory of each device's process, highest and median; exact: devices\n"
      "holding the image byte for byte; busy: cores busy on the whole\n"
      "machine during the run; other: of them, the cores that processes\n"
      "outside this fleet used. floor: N pairs of processes exchanging a\n"
      "transfer's round trips (516-byte datagrams answered by 4-byte ones)\n"
      "on blocking sockets and nothing else, the least that any lockstep\n"
      "server and device need here now; its CPU/dev: a pair's.\n"
      "load average at the start: %s\n\n",
      LoadAverages().c_str());
  PrintHeading();
  // [program][count] -> the rounds
  std::vector<std::map<int, std::vector<FleetResult>>> all(programs.size());
  std::vector<std::map<int, std::vector<double>>> ratios(programs.size());
  bool good = true;
  // A transfer's round trips: the option acknowledgement and every block.
  const int rounds = static_cast<int>(o.image.size() / 512 + 2);
  std::map<int, std::vector<double>> floors, bounds;
  for (int round = 0; round < o.runs; ++round) {
    std::vector<double> oneWall(programs.size(), 0);
    double oneFloor = 0;
    for (int n : o.counts) {
      for (size_t p = 0; p < programs.size(); ++p) {
        FleetOptions one = o;
        one.batch = programs[p];
        FleetResult r = RunOne(one, n);
        if (n == 1 && r.ran && r.problem.empty()) oneWall[p] = r.wall;
        good = good && r.ran && r.problem.empty();
        const std::string label = p == 0 ? "this" : "base" + std::to_string(p);
        PrintRow(label.c_str(), r, n == 1 ? 0 : oneWall[p]);
        if (n != 1 && oneWall[p] > 0 && r.ran)
          ratios[p][n].push_back(r.wall / oneWall[p]);
        all[p][n].push_back(r);
      }
      double cpu = 0;
      BusyMeter meter;
      meter.Start();
      const double wall = LockstepFloor(n, rounds, &cpu);
      const double busy = meter.Cores();
      if (n == 1) oneFloor = wall;
      floors[n].push_back(wall);
      printf("%-8s %4d %7.2fs %6s %7.2fs %8s %7.3fs %50s %5.2f %5.2f\n",
             "floor", n, wall, "-", wall, "", cpu, "", busy,
             std::max(0.0, busy - cpu * n / wall));
    }
    if (oneWall[0] > 0)
      for (int n : o.counts)
        bounds[n].push_back((oneWall[0] - oneFloor + floors[n].back()) /
                            oneWall[0]);
  }
  // The goals, for this program: the medians of the rounds.
  printf("\n");
  auto ratioAt = [&](int n) {
    return ratios[0].count(n) ? Median(ratios[0][n]) : -1.0;
  };
  if (ratioAt(50) > 0) {
    printf("50 devices: %.2fx the wall time of one (goal: at most %.1fx): %s\n",
           ratioAt(50), kWallGoalRatio,
           ratioAt(50) <= kWallGoalRatio ? "met" : "MISSED");
    printf(
        "  the floor alone: %.2fx (one device's wall time, plus the floor's "
        "wall time\n  for 50 pairs less its time for one)\n",
        Median(bounds[50]));
  }
  if (all[0].count(100)) {
    int exact = 0, total = 0;
    for (const FleetResult& r : all[0][100]) exact += r.exact, total += r.n;
    printf("100 devices: %d/%d byte-exact (goal: all): %s\n", exact, total,
           exact == total ? "met" : "MISSED");
  }
  long rss = 0;
  for (const auto& e : all[0])
    for (const FleetResult& r : e.second) rss = std::max(rss, r.rssMaxKb);
  printf(
      "peak RSS of a device's process: %.1f MiB (goal: at most %ld MiB): %s\n",
      static_cast<double>(rss) / 1024, kRssGoalKb / 1024,
      rss <= kRssGoalKb ? "met" : "MISSED");
  printf("load average at the end: %s\n", LoadAverages().c_str());
  return good ? 0 : 1;
}
