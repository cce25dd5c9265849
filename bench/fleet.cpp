// dux-bench --fleet: dux-upgrade-batch (its fast-clock build, so that the
// model's flash wait passes 20 times faster; the transfers run in real time)
// upgrades N simulated devices at once, one duxsim process each, on this
// namespace's loopback. For each N: the wall time against one device, the
// CPU of each device's process, of the program itself and of the simulated
// devices, the peak resident memory of each device's process, and whether
// every device received the image byte for byte. With --windows, the
// Windows program's fast-clock build under wine on the same devices, in
// turn with this one, and the ratio of the two wall times.
#include "bench/fleet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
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
constexpr double kCpuGoalRatio = 1.3;
// The Windows program under wine against this one, at kWindowsGoalCount.
constexpr double kWindowsGoalRatio = 1.3;
constexpr int kWindowsGoalCount = 20;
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
  double first = -1;    // its first event: its process runs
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
  double firstMean = 0, firstMax = 0;  // each device's first event
  double serverCpu = 0;                // wineserver's, during the run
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
      if (t.first < 0) t.first = at;
      if (event == "trigger" && t.trigger < 0) t.trigger = at;
      if (event == "flash") t.flash = at;
      if (event == "result") t.result = true;
    }
    partial.erase(0, from);
  }
}

// A program of the comparison: how it starts (the wine loader and the .exe
// for the Windows program), its name in the table and in the figures.
struct Program {
  std::vector<std::string> command;
  std::string label, series;
  bool wine = false;
};

// The wine server of the Windows program's prefix, started by RunFleet
// (-1: none), and the session's keeper (StartWine).
pid_t gWineServer = -1;
pid_t gWineKeeper = -1;
int gWineKeeperInput = -1;

FleetResult RunOne(const FleetOptions& o, int n, const Program& p) {
  FleetResult r;
  r.n = n;
  const std::string dir = o.dir + "/fleet-" + std::to_string(n);
  system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
  std::vector<pid_t> sims;
  std::map<std::string, int> index;
  std::vector<std::string> args = p.command;
  args.insert(args.end(), {"--test-image", "--jobs", std::to_string(n),
                           "--json", "--report", dir + "/report.json"});
  // Under wine the Windows program is offered no address of a namespace
  // that has only loopback, so it refuses the option; without it, it
  // picks its own (as the wine tests run it).
  if (!p.wine) args.insert(args.end(), {"--local-address", "127.0.0.1"});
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
    const double serverBefore = p.wine ? ProcCpuSeconds(gWineServer) : 0;
    const double start = Now();
    Child program = Spawn(args, true, dir + "/program.err");
    FollowEvents(program.out, program.pid, start, index, &times, &r);
    close(program.out);
    rusage all{};
    r.exitStatus = WaitBounded(program.pid, 10, &all);
    r.wall = Now() - start;
    r.busy = meter.Cores();
    if (p.wine) r.serverCpu = ProcCpuSeconds(gWineServer) - serverBefore;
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
    // Wine starts each device's process apart from the program (not as a
    // child that it waits for): there the rusage is the program's alone.
    r.programCpu =
        p.wine ? CpuSeconds(all) : std::max(0.0, CpuSeconds(all) - children);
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
    const double ours = r.childCpu * n + r.programCpu + simCpu + r.serverCpu;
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
  double firsts = 0;
  int started = 0;
  for (const DeviceTimes& t : times) {
    if (t.first < 0) continue;
    firsts += t.first;
    r.firstMax = std::max(r.firstMax, t.first);
    ++started;
  }
  r.firstMean = started ? firsts / started : 0;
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

// What starting a device's process costs: the program with `n` addresses
// of this namespace's loopback where nothing listens, so that each
// device's process starts, finds the connection refused and ends. The wall
// time to the program's end, and the wine server's CPU (*serverCpu).
double StartOnly(const Program& p, int n, double* serverCpu) {
  std::vector<std::string> args = p.command;
  args.insert(args.end(), {"--test-image", "--jobs", std::to_string(n)});
  if (!p.wine) args.insert(args.end(), {"--local-address", "127.0.0.1"});
  for (int k = 0; k < n; ++k)
    args.push_back("127.0.2." + std::to_string(k + 1));
  const double serverBefore = p.wine ? ProcCpuSeconds(gWineServer) : 0;
  const double start = Now();
  WaitBounded(Spawn(args, false).pid, 60, nullptr);
  const double wall = Now() - start;
  *serverCpu = p.wine ? ProcCpuSeconds(gWineServer) - serverBefore : 0;
  return wall;
}

// A bare lockstep TFTP server's end of one transfer, in a forked process:
// takes the read request on `own` (bound already), answers its options with
// the option acknowledgement that the program sends (tsize, timeout 5), then
// sends each block on its ACK, on a blocking socket with nothing else to do.
// A second without the awaited ACK repeats the last packet, five in a row
// end it. Exits 0 when the last block was acknowledged.
[[noreturn]] void ServeBare(int own, const std::string& image) {
  timeval second{1, 0};
  setsockopt(own, SOL_SOCKET, SO_RCVTIMEO, &second, sizeof second);
  unsigned char in[1024], out[516];
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  ssize_t n = -1;
  for (int tries = 0; tries < 30 && n < 2; ++tries)
    n = recvfrom(own, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&peer),
                 &length);
  if (n < 2 || in[1] != 1) _exit(1);
  // Options after the name and the mode: answered as the program does.
  const void* nameEnd = memchr(in + 2, 0, static_cast<size_t>(n - 2));
  const unsigned char* mode =
      nameEnd ? static_cast<const unsigned char*>(nameEnd) + 1 : in + n;
  const void* modeEnd =
      mode < in + n ? memchr(mode, 0, static_cast<size_t>(in + n - mode))
                    : nullptr;
  const bool options =
      modeEnd && static_cast<const unsigned char*>(modeEnd) + 1 < in + n;
  const uint32_t blocks = static_cast<uint32_t>(image.size() / 512 + 1);
  uint32_t block = options ? 0 : 1;
  int outLength = 0;
  auto fill = [&]() {
    out[0] = 0;
    if (block == 0) {
      out[1] = 6;
      outLength = 2 +
                  snprintf(reinterpret_cast<char*>(out + 2), sizeof out - 2,
                           "tsize%c%zu%ctimeout%c5", 0, image.size(), 0, 0) +
                  1;
      return;
    }
    out[1] = 3;
    out[2] = static_cast<unsigned char>(block >> 8);
    out[3] = static_cast<unsigned char>(block);
    const size_t at = static_cast<size_t>(block - 1) * 512;
    const size_t size = std::min<size_t>(512, image.size() - at);
    memcpy(out + 4, image.data() + at, size);
    outLength = static_cast<int>(4 + size);
  };
  fill();
  for (int silent = 0; silent < 5;) {
    sendto(own, out, static_cast<size_t>(outLength), 0,
           reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    n = recv(own, in, sizeof in, 0);
    if (n < 0) {
      ++silent;
      continue;
    }
    // Another packet or a stale ACK: the awaited one may still come.
    while (n >= 4 && !(in[1] == 4 && ((in[2] << 8) | in[3]) ==
                                         static_cast<int>(block & 0xffff)))
      n = recv(own, in, sizeof in, 0);
    if (n < 4) {
      ++silent;
      continue;
    }
    silent = 0;
    if (block == blocks) _exit(0);
    ++block;
    fill();
  }
  _exit(1);
}

struct Floor {
  double wall = 0;
  double serverCpu = 0;  // mean per bare server
  double clientCpu = 0;  // mean per simulated device's client
  int exact = 0;
};

// The floor: `n` bare lockstep servers (ServeBare), each serving the image
// once to the simulated device's TFTP client (duxsim --fetch), the client of
// the fleet's transfers, on this namespace's loopback. What any lockstep
// server needs here now for the same transfers: the wall time for all of
// them, and the CPU of a server's end and of a client's.
Floor BareFloor(const FleetOptions& o, int n) {
  Floor f;
  const std::string dir = o.dir + "/floor-" + std::to_string(n);
  system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
  const double start = Now();
  std::vector<pid_t> servers, clients;
  for (int i = 0; i < n; ++i) {
    int own = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000001);
    socklen_t length = sizeof a;
    if (own < 0 || bind(own, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(own, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
      if (own >= 0) close(own);
      continue;
    }
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      ServeBare(own, o.image);
    }
    close(own);
    if (pid < 0) continue;
    servers.push_back(pid);
    const std::string url =
        "tftp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) +
        "/duxf100.bi1";
    clients.push_back(Spawn({o.sim, "--fetch", url, "--save",
                             dir + "/" + std::to_string(i) + ".bin"},
                            false)
                          .pid);
  }
  double serverCpu = 0, clientCpu = 0;
  for (pid_t pid : servers) {
    rusage u{};
    WaitBounded(pid, kFleetBoundSeconds, &u);
    serverCpu += CpuSeconds(u);
  }
  for (pid_t pid : clients) {
    if (pid <= 0) continue;
    rusage u{};
    WaitBounded(pid, 10, &u);
    clientCpu += CpuSeconds(u);
  }
  f.wall = Now() - start;
  f.serverCpu = servers.empty() ? 0 : serverCpu / servers.size();
  f.clientCpu = clients.empty() ? 0 : clientCpu / clients.size();
  for (int i = 0; i < n; ++i)
    if (ReadWholeFile(dir + "/" + std::to_string(i) + ".bin") == o.image)
      ++f.exact;
  system(("rm -rf '" + dir + "'").c_str());
  return f;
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

// The wine loader that runs `exe`, from its PE header: wine32's for a PE32
// (win32 in *arch), wine64's for a PE32+ (win64); empty for anything else.
std::string WineFor(const std::string& exe, std::string* arch) {
  const std::string b = ReadWholeFile(exe);
  auto word = [&](size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
      v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
    return v;
  };
  if (b.size() < 64) return "";
  const size_t pe = word(0x3c, 4);
  if (pe + 26 > b.size() || b.compare(pe, 4, std::string("PE\0\0", 4)) != 0)
    return "";
  switch (word(pe + 24, 2)) {
    case 0x10b:
      *arch = "win32";
      return "/usr/lib/wine/wine";
    case 0x20b:
      *arch = "win64";
      return "/usr/lib/wine/wine64";
    default:
      return "";
  }
}

// A wine prefix of this run for the Windows program, inside the fleet's
// folder and served by a wine server started here, in this namespace (the
// server makes the programs' sockets: one of another namespace would bind
// them there). The server stays for the whole benchmark (-p), so that no
// run pays for its start. Prints how long making the prefix took.
bool StartWine(const FleetOptions& o, const std::string& loader,
               const std::string& arch) {
  const std::string prefix = o.dir + "/wineprefix";
  mkdir(prefix.c_str(), 0755);
  setenv("WINEPREFIX", prefix.c_str(), 1);
  setenv("WINEARCH", arch.c_str(), 1);
  setenv("WINEDEBUG", "-all", 1);
  setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
  const std::string server =
      loader.substr(0, loader.rfind('/') + 1) + "wineserver";
  gWineServer = Spawn({server, "-f", "-p"}, false).pid;
  if (gWineServer <= 0) return false;
  usleep(300000);
  const double start = Now();
  const int booted =
      WaitBounded(Spawn({loader, "wineboot", "-i"}, false).pid, 300, nullptr);
  printf("wine: %s prefix %s made in %.1f s (status %d)\n", arch.c_str(),
         prefix.c_str(), Now() - start, booted);
  // The session stays up between the runs, as a Windows desktop's does:
  // wine's command interpreter, reading a pipe that stays open until
  // StopWine, keeps its system processes (services, explorer) running.
  // Without it they end with each run, and the next run's explorer start
  // waits 10 s for the RPC service before the program's first device
  // starts (a trace of wine's processes shows it).
  int input[2];
  if (pipe2(input, O_CLOEXEC) != 0) return false;
  gWineKeeper = fork();
  if (gWineKeeper == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int null = open("/dev/null", O_RDWR);
    dup2(input[0], 0);
    dup2(null, 1);
    dup2(null, 2);
    execl(loader.c_str(), loader.c_str(), "cmd.exe", nullptr);
    _exit(127);
  }
  close(input[0]);
  gWineKeeperInput = input[1];
  usleep(500000);
  return booted == 0 && gWineKeeper > 0 && kill(gWineServer, 0) == 0 &&
         kill(gWineKeeper, 0) == 0;
}

void StopWine(const FleetOptions& o, const std::string& loader) {
  if (gWineServer <= 0) return;
  const std::string server =
      loader.substr(0, loader.rfind('/') + 1) + "wineserver";
  if (gWineKeeperInput >= 0) close(gWineKeeperInput);  // its end of input
  gWineKeeperInput = -1;
  if (gWineKeeper > 0) WaitBounded(gWineKeeper, 10, nullptr);
  gWineKeeper = -1;
  WaitBounded(Spawn({server, "-k"}, false).pid, 10, nullptr);
  WaitBounded(gWineServer, 10, nullptr);
  gWineServer = -1;
  system(("rm -rf '" + o.dir + "/wineprefix'").c_str());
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
  std::vector<Program> programs = {
      {{o.batch}, "this", "dux-upgrade-batch", false}};
  for (size_t b = 0; b < o.baselines.size(); ++b) {
    const std::string label = "base" + std::to_string(b + 1);
    programs.push_back({{o.baselines[b]}, label, label, false});
  }
  std::string loader;
  if (!o.windows.empty()) {
    std::string arch;
    loader = WineFor(o.windows, &arch);
    if (loader.empty()) {
      fprintf(stderr, "dux-bench: --windows %s: not a Windows executable\n",
              o.windows.c_str());
      return 2;
    }
    if (!StartWine(o, loader, arch)) {
      fprintf(stderr, "dux-bench: --windows: no wine prefix\n");
      StopWine(o, loader);
      return 2;
    }
    programs.push_back({{loader, o.windows},
                        "windows",
                        "dux-upgrade-batch.exe under wine",
                        true});
  }
  const size_t windows = o.windows.empty() ? 0 : programs.size() - 1;
  const char* factor = getenv("DUX_CLOCK_FACTOR");
  printf(
      "Fleet: dux-upgrade-batch upgrades N simulated devices at once (--jobs "
      "N),\none duxsim process each at 127.0.1.1 and up, image %zu bytes; the "
      "program's\nclock (the flash wait) at %sx its pace "
      "(DUX_CLOCK_FACTOR), transfers in real\ntime; %d round(s).\n",
      o.image.size(), factor ? factor : "20", o.runs);
  for (const Program& p : programs) {
    std::string command;
    for (const std::string& word : p.command) command += " " + word;
    printf("%-8s%s\n", p.label.c_str(), command.c_str());
  }
  if (windows)
    printf(
        "windows: the same fleets in turn with this program, the order "
        "swapped each\nround; its ratio: its wall time against this "
        "program's for the same N in\nthe same round; start: each device's "
        "first event after the program's start,\nmean and last; wineserver: "
        "the wine server's CPU during the run; no device:\nthe program with N "
        "addresses where nothing listens (each device's process\nstarts, "
        "finds the connection refused and ends).\n");
  printf(
      "wall: from the program's start to its end; ratio: to one device of\n"
      "the same program in the same round; xfer end: when the last transfer\n"
      "ended; xfer avg: one device's transfer (trigger to flash wait);\n"
      "CPU/dev, CPU max: each device's process, mean and highest; own: the\n"
      "program itself; sim/dev: each simulated device; RSS: peak resident\n"
      "memory of each device's process, highest and median; exact: devices\n"
      "holding the image byte for byte; busy: cores busy on the whole\n"
      "machine during the run; other: of them, the cores that processes\n"
      "outside this fleet used. floor: N bare lockstep servers (a blocking\n"
      "socket and nothing else), each serving the image once to the same\n"
      "client, the simulated device's (duxsim --fetch): the least that any\n"
      "lockstep server needs here now; its CPU/dev: a bare server's end,\n"
      "its sim/dev: the client's. to floor: the last transfer's end against\n"
      "the floor's wall time, and CPU/dev against a bare server's.\n"
      "load average at the start: %s\n\n",
      LoadAverages().c_str());
  PrintHeading();
  ResultNote("title", std::string(windows ? "dux-upgrade-batch and "
                                            "dux-upgrade-batch.exe under wine"
                                          : "dux-upgrade-batch") +
                          ", one simulated device per job, " +
                          std::to_string(o.runs) + " round(s), clock x" +
                          (factor ? factor : "20"));
  ResultNote("x", "devices at once");
  ResultNote("panel", "wall\ttime (s)");
  ResultNote("panel", "CPU\tCPU of each device (s)");
  ResultNote("floor", "floor");
  ResultNote("floor", "floor: a bare server");
  if (windows) {
    ResultNote("panel", "ratio\twall time, Windows program / this one");
    ResultNote("panel",
               "start\tN processes that start and end at once: wall (s)");
    ResultNote("floor", "goal");
  }
  // [program][count] -> the rounds
  std::vector<std::map<int, std::vector<FleetResult>>> all(programs.size());
  std::vector<std::map<int, std::vector<double>>> ratios(programs.size());
  bool good = true;
  std::map<int, std::vector<double>> floors, bounds, cpuRatios, endRatios;
  std::map<int, std::vector<double>> windowsRatios;
  for (int round = 0; round < o.runs; ++round) {
    std::vector<double> oneWall(programs.size(), 0);
    double oneFloor = 0;
    for (int n : o.counts) {
      for (size_t q = 0; q < programs.size(); ++q) {
        // With the Windows program, every other round the other way round.
        const size_t p =
            windows && round % 2 == 1 ? programs.size() - 1 - q : q;
        FleetResult r = RunOne(o, n, programs[p]);
        if (n == 1 && r.ran && r.problem.empty()) oneWall[p] = r.wall;
        good = good && r.ran && r.problem.empty();
        PrintRow(programs[p].label.c_str(), r, n == 1 ? 0 : oneWall[p]);
        if (windows && r.ran)
          printf(
              "%-8s %4d start %.2fs mean, %.2fs last; wineserver %.2fs CPU\n",
              programs[p].label.c_str(), n, r.firstMean, r.firstMax,
              r.serverCpu);
        if (r.ran) {
          const std::string who = programs[p].series;
          const std::string x = std::to_string(n);
          Result("wall", who, x, r.wall);
          Result("wall", who + ": last transfer ended", x, r.transfersEnd);
          Result("CPU", who + ": device's process", x, r.childCpu);
          Result("CPU", who + ": simulated device", x, r.simCpu);
        }
        if (n != 1 && oneWall[p] > 0 && r.ran)
          ratios[p][n].push_back(r.wall / oneWall[p]);
        all[p][n].push_back(r);
      }
      // With the Windows program: the cost of the devices' processes alone.
      for (size_t q = 0; windows && q < programs.size(); ++q) {
        const size_t p = round % 2 == 1 ? programs.size() - 1 - q : q;
        double server = 0;
        const double wall = StartOnly(programs[p], n, &server);
        Result("start", programs[p].series, std::to_string(n), wall);
        printf(
            "%-8s %4d no device: %.2fs for %d processes that start and end "
            "at once; wineserver %.2fs CPU\n",
            programs[p].label.c_str(), n, wall, n, server);
      }
      if (windows) {
        const FleetResult& l = all[0][n].back();
        const FleetResult& w = all[windows][n].back();
        if (l.ran && w.ran && l.problem.empty() && w.problem.empty()) {
          const double ratio = w.wall / l.wall;
          windowsRatios[n].push_back(ratio);
          Result("ratio", "dux-upgrade-batch.exe / dux-upgrade-batch",
                 std::to_string(n), ratio);
          Result("ratio", "goal", std::to_string(n), kWindowsGoalRatio);
          printf("windows  %4d %.2fs against %.2fs: %.2fx\n", n, w.wall, l.wall,
                 ratio);
        } else {
          printf("windows  %4d no ratio: a run went wrong (above)\n", n);
        }
      }
      BusyMeter meter;
      meter.Start();
      const Floor f = BareFloor(o, n);
      const double busy = meter.Cores();
      const double wall = f.wall;
      if (n == 1) oneFloor = wall;
      floors[n].push_back(wall);
      Result("wall", "floor", std::to_string(n), wall);
      Result("CPU", "floor: a bare server", std::to_string(n), f.serverCpu);
      printf(
          "%-8s %4d %7.2fs %6s %7.2fs %8s %7.3fs %15s %7.3fs %18s %3d/%-3d "
          "%5.2f %5.2f\n",
          "floor", n, wall, "-", wall, "", f.serverCpu, "", f.clientCpu, "",
          f.exact, n, busy,
          std::max(0.0, busy - (f.serverCpu + f.clientCpu) * n / wall));
      if (f.exact != n) {
        printf("         PROBLEM: the floor's clients: %d/%d byte-exact\n",
               f.exact, n);
        good = false;
      }
      // Both ratios, for each program's row of this count.
      for (size_t p = 0; p < programs.size(); ++p) {
        const FleetResult& r = all[p][n].back();
        if (!r.ran || !r.problem.empty() || wall <= 0 || f.serverCpu <= 0)
          continue;
        printf(
            "%-8s %4d to floor: last transfer %.2fx its wall time, "
            "CPU/dev %.2fx a bare server's\n",
            programs[p].label.c_str(), n, r.transfersEnd / wall,
            r.childCpu / f.serverCpu);
        if (p == 0) {
          cpuRatios[n].push_back(r.childCpu / f.serverCpu);
          endRatios[n].push_back(r.transfersEnd / wall);
        }
      }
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
        "wall time\n  for 50 bare servers less its time for one)\n",
        Median(bounds[50]));
  }
  for (int n : o.counts) {
    if (!cpuRatios.count(n)) continue;
    printf(
        "%d device(s): a device's process %.2fx a bare server's CPU for "
        "the same\n  transfer (goal: at most %.1fx): %s; the last transfer "
        "ended at %.2fx\n  the floor's wall time\n",
        n, Median(cpuRatios[n]), kCpuGoalRatio,
        Median(cpuRatios[n]) <= kCpuGoalRatio ? "met" : "MISSED",
        Median(endRatios[n]));
  }
  if (all[0].count(100)) {
    int exact = 0, total = 0;
    for (const FleetResult& r : all[0][100]) exact += r.exact, total += r.n;
    printf("100 devices: %d/%d byte-exact (goal: all): %s\n", exact, total,
           exact == total ? "met" : "MISSED");
  }
  for (const auto& [n, v] : windowsRatios) {
    printf(
        "%d device(s): the Windows program under wine %.2fx this program's "
        "wall time\n  (median of %zu round(s))",
        n, Median(v), v.size());
    if (n == kWindowsGoalCount)
      printf(" (goal: at most %.1fx): %s", kWindowsGoalRatio,
             Median(v) <= kWindowsGoalRatio ? "met" : "MISSED");
    printf("\n");
  }
  long rss = 0;
  for (const auto& e : all[0])
    for (const FleetResult& r : e.second) rss = std::max(rss, r.rssMaxKb);
  printf(
      "peak RSS of a device's process: %.1f MiB (goal: at most %ld MiB): %s\n",
      static_cast<double>(rss) / 1024, kRssGoalKb / 1024,
      rss <= kRssGoalKb ? "met" : "MISSED");
  printf("load average at the end: %s\n", LoadAverages().c_str());
  if (windows) StopWine(o, loader);
  return good ? 0 : 1;
}
