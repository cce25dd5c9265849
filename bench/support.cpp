/*
 * Shared helpers for dux-bench: a monotonic clock, child processes with redirected standard
 * streams that die with this one, their exit status and CPU, and a line-buffered results file.
 * Spawn starts a child and returns at once, and its pid then goes to Wait, which collects the exit
 * status and rusage. CpuLook and ProcCpuSeconds read /proc while a child still runs. The results
 * file is held in one file-scope pointer, so ResultNote and Result write nothing until OpenResults
 * has succeeded.
 */
#include "bench/support.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

Child Spawn(const std::vector<std::string>& argv, bool captureOut,
            const std::string& errPath) {
  int pipeFds[2] = {-1, -1};
  // Both ends are close-on-exec so they do not leak into other children; dup2 onto fd 1 clears
  // that flag on the copy, so only the child's stdout keeps the write end across exec.
  if (captureOut && pipe2(pipeFds, O_CLOEXEC) != 0) return Child{};
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // A benchmark's processes end with it, however it ends (Ctrl-C, a
    // closed pipe): a hundred simulated devices must not stay behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent ended between fork and prctl, no death signal will come, and the changed
    // parent id shows it.
    if (getppid() != parent) _exit(127);
    int null = open("/dev/null", O_RDWR);
    // A failed open gives -1, and stderr then falls back to /dev/null below.
    int err = errPath.empty()
                  ? null
                  : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null, 0);
    dup2(captureOut ? pipeFds[1] : null, 1);
    dup2(err >= 0 ? err : null, 2);
    std::vector<char*> args;
    for (const std::string& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  Child c;
  if (captureOut) {
    // The parent drops its write end, so the reader sees end of file once the child has exited;
    // after a failed fork both ends are closed.
    close(pipeFds[1]);
    if (pid < 0) {
      close(pipeFds[0]);
      return c;
    }
    c.out = pipeFds[0];
  }
  c.pid = pid;
  return c;
}

int Wait(pid_t pid, rusage* usage) {
  int status = 0;
  rusage r{};
  pid_t got;
  do {
    got = wait4(pid, &status, 0, &r);
  } while (got < 0 && errno == EINTR);
  if (usage) *usage = r;
  // A failed wait and an end by signal both give -1.
  return got == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double CpuSeconds(const rusage& r) {
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
}

double ProcCpuSeconds(pid_t pid) {
  std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name in parentheses may hold spaces or ')', so the search is from the end.
  // Skipping ") " leaves field 3 first, so i counts fields from there, and 14 and 15 are utime and
  // stime.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::stoul(field);
    if (i == 15) stime = std::stoul(field);
  }
  // For example, 250 ticks at 100 ticks a second give 2.5 seconds.
  return static_cast<double>(utime + stime) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

namespace {

// Seconds that a thread has run, in the scheduler's own account
// (nanoseconds); -1 where there is none.
double ThreadRunSeconds(const std::string& pid, const std::string& tid) {
  std::istringstream in(
      ReadWholeFile("/proc/" + pid + "/task/" + tid + "/schedstat"));
  unsigned long long ns = 0;
  // The first field is run time in nanoseconds; an unreadable file gives -1.
  if (!(in >> ns)) return -1;
  return static_cast<double>(ns) * 1e-9;
}

bool HaveRunAccount() {
  // Probed once, on this process's own main thread.
  static const bool have =
      ThreadRunSeconds(std::to_string(getpid()), std::to_string(getpid())) > 0;
  return have;
}

}  // namespace

double CpuLook::Seconds() {
  // Keeping the maximum stops a failed read, which gives 0, from lowering the figure.
  if (!HaveRunAccount()) return ticks = std::max(ticks, ProcCpuSeconds(pid));
  std::string p = std::to_string(pid);
  std::string listing = "/proc/" + p + "/task";
  if (DIR* d = opendir(listing.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      double run = ThreadRunSeconds(p, e->d_name);
      auto known =
          std::find_if(threads.begin(), threads.end(),
                       [&](const auto& t) { return t.first == e->d_name; });
      if (known == threads.end())
        threads.push_back({e->d_name, std::max(run, 0.0)});
      else
        known->second = std::max(known->second, run);
    }
    closedir(d);
  }
  double sum = 0;
  // Threads no longer listed still count, with the last figure seen for each.
  for (const auto& t : threads) sum += t.second;
  return sum;
}

namespace {
FILE* gResults = nullptr;
}

bool OpenResults(const std::string& path) {
  gResults = fopen(path.c_str(), "w");
  if (gResults) setvbuf(gResults, nullptr, _IOLBF, 0);
  return gResults != nullptr;
}

void ResultNote(const std::string& key, const std::string& text) {
  if (gResults) fprintf(gResults, "#%s\t%s\n", key.c_str(), text.c_str());
}

void Result(const std::string& panel, const std::string& series,
            const std::string& x, double y) {
  if (gResults)
    fprintf(gResults, "%s\t%s\t%s\t%.6g\n", panel.c_str(), series.c_str(),
            x.c_str(), y);
}
