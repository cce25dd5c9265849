// dux-bench --fleet: the batch program against N simulated devices at once.
#pragma once

#include <string>
#include <vector>

struct FleetOptions {
  std::string batch;  // the batch program built with the fast clock
  // Others to compare with, each fleet run with each program in turn (for
  // example the same program built from an earlier commit).
  std::vector<std::string> baselines;
  // The Windows program (its fast-clock build, an .exe) under this
  // machine's wine, on the same devices as `batch`: the two in turn for
  // each N, the order swapped from round to round; empty: none.
  std::string windows;
  std::string sim;    // duxsim
  std::string image;  // the bytes every device must receive
  std::string dir;    // a scratch folder of this run, emptied as it goes
  std::vector<int> counts = {1, 10, 50, 100};
  int runs = 1;  // rounds over `counts`
};

// Runs the fleets, prints a row for each and the goals, and returns 0 when
// every device of every fleet was upgraded and byte-exact, otherwise 1.
// Must run in a network namespace of its own with only loopback (the
// devices take 127.0.1.1 and up, port 80 each, the program ports 69-168).
int RunFleet(const FleetOptions& options);
