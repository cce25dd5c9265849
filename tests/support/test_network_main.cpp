// dux-test-network: builds the test network of test_network.h in the
// current network namespace (run it under tests/support/in-netns), runs a
// command there, and takes the network down again, whatever the command's
// outcome.
//
//   dux-test-network [--lan-last] [--relay] [--delay-us N] [--loss P]
//                    [--seed S] [--dir DIR] -- COMMAND [ARG...]
//
// --lan-last makes the LAN interface after the others (interface order alone
// would then put it behind them).
//
// The command finds the device's namespace through DUX_DEVICE_NS_PID (enter
// it with `nsenter -t $DUX_DEVICE_NS_PID -n`) and, with a relay, the file the
// relay writes its statistics to on the way down in DUX_RELAY_STATS. Exits
// with the command's status; 125 when the network could not be built.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/test_network.h"

int main(int argc, char** argv) {
  TestNetworkLayout layout;
  std::string dir;
  int i = 1;
  for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
    std::string o = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (o == "--lan-last") {
      layout.lanFirst = false;
    } else if (o == "--relay") {
      layout.relay = true;
    } else if (o == "--delay-us" && v) {
      layout.delayUs = atol(v), ++i;
    } else if (o == "--loss" && v) {
      layout.loss = atof(v), ++i;
    } else if (o == "--seed" && v) {
      layout.seed = static_cast<unsigned>(atol(v)), ++i;
    } else if (o == "--dir" && v) {
      dir = v, ++i;
    } else {
      fprintf(stderr, "dux-test-network: unknown option %s\n", o.c_str());
      return 125;
    }
  }
  if (i + 1 >= argc) {
    fprintf(stderr,
            "usage: dux-test-network [--lan-last] [--relay] [--delay-us N] "
            "[--loss P] [--seed S] [--dir DIR] -- COMMAND [ARG...]\n");
    return 125;
  }
  if (dir.empty()) dir = MakeTempDir();
  TestNetwork net;
  if (!BuildTestNetwork(layout, dir, &net)) {
    fprintf(stderr, "dux-test-network: cannot build the network:\n%s",
            ReadWholeFile(net.log).c_str());
    return 125;
  }
  setenv("DUX_DEVICE_NS_PID", std::to_string(net.deviceHolder).c_str(), 1);
  setenv("DUX_RELAY_STATS", net.relayStats.c_str(), 1);
  // The command runs as a child, so that the network comes down after it;
  // a stop request is passed on to it.
  signal(SIGINT, SIG_IGN);
  signal(SIGTERM, SIG_IGN);
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    execvp(argv[i + 1], argv + i + 1);
    perror("dux-test-network: exec");
    _exit(127);
  }
  int status = 0;
  while (pid > 0 && waitpid(pid, &status, 0) < 0) {
  }
  TearDownTestNetwork(&net);
  if (pid < 0) return 125;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
