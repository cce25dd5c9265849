// A small Ethernet segment for network tests, built inside the test's own
// network namespace (tests/support/in-netns), which plays the PC:
//
//   lan0   10.77.0.1/24  veth to the device's eth0, holds the default route
//   wire1  10.88.0.1/24  a second wired interface (carrier)
//   br0    10.99.0.1/24  a container bridge with one port (carrier)
//   tun0   10.98.0.1/24  a tunnel with no process behind it (no carrier)
//
// The device lives in a namespace of its own (eth0 10.77.0.2/24). With a
// relay, lan0 and eth0 are not joined directly: each is paired with an end in
// a third namespace, where dux-frame-relay forwards frames between the two
// ends with a set delay and loss.
//
// Every namespace is held by a child process that dies with the test process
// (and after ten minutes at the latest), so nothing outlives a test that dies.
#pragma once

#include <string>
#include <vector>

#include "tests/support/subprocess.h"

struct TestNetworkLayout {
  bool lanFirst = true;      // lan0 made before the other interfaces
  bool defaultRoute = true;  // lan0 holds the default route
  // The device's web server answers every sender through a gateway at the
  // PC (TCP only), while its TFTP client reaches only its own subnet: so a
  // wrong local address still reads the status page but is never fetched
  // from.
  bool deviceWebViaPc = false;
  bool relay = false;
  long delayUs = 0;  // each way
  double loss = 0;   // each way
  unsigned seed = 1;
};

struct TestNetwork {
  int deviceHolder = -1;  // a process in the device's namespace
  int relayHolder = -1;   // a process in the relay's namespace
  Subprocess relay;
  std::string dir;
  std::string log;         // the commands' output
  std::string relayStats;  // written by the relay when it stops
};

// Builds the segment; false (with `net->log` telling why) when it could not.
// Waits (bounded) until the relay runs.
bool BuildTestNetwork(const TestNetworkLayout& layout, const std::string& dir,
                      TestNetwork* net);
// Stops the relay (which then writes its statistics) and ends the namespace
// holders. Safe to call twice.
void TearDownTestNetwork(TestNetwork* net);
// `argv` run inside the device's namespace.
std::vector<std::string> InDeviceNamespace(
    const TestNetwork& net, const std::vector<std::string>& argv);
// Runs a shell command line in the test's namespace (the PC); its exit status.
int RunShell(const std::string& command, const std::string& logPath);
