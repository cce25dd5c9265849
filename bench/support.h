// What the benchmarks of dux-bench share: the clock, files, child processes
// and their CPU.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/subprocess.h"  // ReadWholeFile

// Monotonic seconds.
double Now();

// The upper of the two middle values (the middle one of an odd count); T()
// when there is none.
template <typename T>
T Median(std::vector<T> v) {
  if (v.empty()) return T();
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Child {
  pid_t pid = -1;
  int out = -1;  // its stdout, when captured
};

// Starts argv[0] (searched in PATH) with stdin from /dev/null, stdout to a
// pipe (`captureOut`) or /dev/null, stderr to `errPath` (created) or
// /dev/null; it gets SIGKILL when this process ends. Returns at once; pid -1
// when it cannot fork.
Child Spawn(const std::vector<std::string>& argv, bool captureOut,
            const std::string& errPath = std::string());

// Waits for `pid` to end (blocking); its exit status, or -1 when a signal
// ended it. `usage`: what it and the children it waited for used.
int Wait(pid_t pid, rusage* usage = nullptr);

// User and system seconds of a rusage.
double CpuSeconds(const rusage& r);

// User and system seconds of a running process so far, from /proc, in
// clock ticks (10 ms).
double ProcCpuSeconds(pid_t pid);

// The CPU of a running process, to the nanosecond where the kernel keeps
// the scheduler's account of each thread (/proc/PID/task/TID/schedstat),
// else in clock ticks. Each look adds the threads that it finds, each with
// the most it has been seen to run, so that a thread that ends between two
// looks keeps what was seen of it.
struct CpuLook {
  pid_t pid;
  std::vector<std::pair<std::string, double>> threads;
  double ticks = 0;  // the most seen, without the scheduler's account

  explicit CpuLook(pid_t p) : pid(p) {}
  // Looks again; the seconds seen so far.
  double Seconds();
};

// --results FILE: the run's figures, one a line of tab-separated fields, for
// scripts/lib/bench-chart.py to draw beside the printed table:
//   #title TEXT, #x AXIS, #panel NAME Y-AXIS, #log PANEL, #floor SERIES
//   PANEL SERIES X Y   (one line per run; several runs of a point: its median)
// Every call does nothing until OpenResults has succeeded; the file is
// written as it goes (line buffered), so an interrupted run keeps its rows.
bool OpenResults(const std::string& path);
void ResultNote(const std::string& key, const std::string& text);
void Result(const std::string& panel, const std::string& series,
            const std::string& x, double y);
