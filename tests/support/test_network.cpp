/*
 * Builds and removes the network that test_network.h describes. Each extra network namespace is
 * held by a forked child that has unshared it, and every later command reaches it with `nsenter -t
 * <holder pid> -n`. BuildTestNetwork starts the holders, runs one shell script that makes the
 * links and addresses, and with a relay starts dux-frame-relay and waits for its "ready". On any
 * failure it calls TearDownTestNetwork, which stops the relay, kills the holders and deletes the
 * PC-side links; a `TestNetwork` carries all of this state between the two calls.
 */
#include "tests/support/test_network.h"

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A child in a new network namespace that only waits; it dies with its parent
// and after ten minutes in any case.
int StartHolder() {
  // The pipe carries one byte back once the child has tried unshare, so the pid is returned only
  // after the new namespace exists and nsenter can find it there.
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    // With this set, a holder cannot outlive the test process even if teardown never runs.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    char ok = unshare(CLONE_NEWNET) == 0 ? 1 : 0;
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    alarm(600);
    for (;;) pause();
  }
  // The parent closes its write end so that read returns 0 if the child dies before writing,
  // instead of blocking forever.
  close(ready[1]);
  char ok = 0;
  // A failed fork (pid < 0), a child that died early, and a failed unshare (ok == 0) all count as
  // failure here.
  bool good = pid > 0 && read(ready[0], &ok, 1) == 1 && ok == 1;
  close(ready[0]);
  if (!good && pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return good ? pid : -1;
}

void EndHolder(int* pid) {
  // A pid of 0 or less means the holder never started or was already ended; resetting it to -1
  // below is what makes a second teardown do nothing.
  if (*pid <= 0) return;
  kill(*pid, SIGKILL);
  waitpid(*pid, nullptr, 0);
  *pid = -1;
}

}  // namespace

int RunShell(const std::string& command, const std::string& logPath) {
  // The braces send the output of a whole multi-line script to the log, and the newline before `}`
  // closes the group even when the last command has no `;`. Output is appended, never truncated.
  std::string line = "{ " + command + "\n} >>'" + logPath + "' 2>&1";
  int status = system(line.c_str());
  // A shell killed by a signal, or a failed system() (status -1), gives 128.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::vector<std::string> InDeviceNamespace(
    const TestNetwork& net, const std::vector<std::string>& argv) {
  std::vector<std::string> out = {"/usr/bin/nsenter", "-t",
                                  std::to_string(net.deviceHolder), "-n"};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

bool BuildTestNetwork(const TestNetworkLayout& layout, const std::string& dir,
                      TestNetwork* net) {
  net->dir = dir;
  net->log = dir + "/network.log";
  net->relayStats = dir + "/relay.stats";
  // Without a relay, relayHolder stays -1, and `rel` below is then never used.
  net->deviceHolder = StartHolder();
  if (layout.relay) net->relayHolder = StartHolder();
  if (net->deviceHolder < 0 || (layout.relay && net->relayHolder < 0)) {
    RunShell("echo cannot make a network namespace", net->log);
    TearDownTestNetwork(net);
    return false;
  }
  const std::string dev = std::to_string(net->deviceHolder);
  const std::string rel = std::to_string(net->relayHolder);
  const std::string inDev = "nsenter -t " + dev + " -n ";
  const std::string inRel = "nsenter -t " + rel + " -n ";

  std::string lan;
  // The two `r` ends go into the relay namespace, and dev0 is renamed eth0 only once it is inside
  // the device namespace, so the name never clashes with an eth0 of the PC.
  if (layout.relay) {
    // lan0 -- lan0r [relay] dev0r -- eth0 (device)
    lan =
        "ip link add lan0 type veth peer name lan0r\n"
        "ip link add dev0 type veth peer name dev0r\n"
        "ip link set lan0r netns " +
        rel +
        "\n"
        "ip link set dev0r netns " +
        rel +
        "\n"
        "ip link set dev0 netns " +
        dev + "\n" + inDev + "ip link set dev0 name eth0\n" + inRel +
        "sh -ec 'ip link set lo up; ip link set lan0r up; "
        "ip link set dev0r up; "
        "for i in lan0r dev0r; do "
        "echo 1 >/proc/sys/net/ipv6/conf/$i/disable_ipv6; done'\n";
  } else {
    // With no relay, the peer is created as eth0 directly and moved into the device namespace.
    lan =
        "ip link add lan0 type veth peer name eth0\n"
        "ip link set eth0 netns " +
        dev + "\n";
  }
  // lan0's address and link state are the same in both layouts.
  lan +=
      "ip addr add 10.77.0.1/24 dev lan0\n"
      "ip link set lan0 up\n";
  if (layout.defaultRoute)
    lan += "ip route add default via 10.77.0.254 dev lan0\n";
  std::string others =
      "ip link add br0 type bridge\n"
      "ip link add ctr0 type veth peer name ctr0p\n"
      "ip link set ctr0p netns " +
      dev +
      "\n"
      "ip link set ctr0 master br0\n"
      "ip link set ctr0 up\n"
      "ip addr add 10.99.0.1/24 dev br0\n"
      "ip link set br0 up\n"
      "ip link add wire1 type veth peer name wire1p\n"
      "ip link set wire1p netns " +
      dev +
      "\n"
      "ip addr add 10.88.0.1/24 dev wire1\n"
      "ip link set wire1 up\n"
      "ip tuntap add dev tun0 mode tun\n"
      "ip addr add 10.98.0.1/24 dev tun0\n"
      "ip link set tun0 up\n";
  std::string device =
      inDev +
      "sh -ec 'ip link set lo up; ip addr add 10.77.0.2/24 dev eth0; "
      "ip link set eth0 up; ip link set ctr0p up; "
      "ip link set wire1p up'\n";
  if (layout.deviceWebViaPc)
    device += inDev +
              "sh -ec 'ip route add default via 10.77.0.1 table 100; "
              "ip rule add ipproto tcp lookup 100'\n";
  // The kernel raises a link's carrier a moment after both ends are up (a
  // bridge's once its port forwards); the order of the host's addresses
  // depends on it, so wait for it, at most 5 s.
  const std::string carriers =
      "for i in $(seq 500); do "
      "ip -o link show br0 | grep -q LOWER_UP && "
      "ip -o link show wire1 | grep -q LOWER_UP && "
      "ip -o link show lan0 | grep -q LOWER_UP && break; "
      "sleep 0.01; done\n";
  // With `set -e`, the first failing command ends the script and RunShell returns nonzero.
  // lanFirst decides whether lan0 is created before or after br0, wire1 and tun0.
  std::string script = "set -e\n" +
                       (layout.lanFirst ? lan + others : others + lan) +
                       device + carriers;
  if (RunShell(script, net->log) != 0) {
    TearDownTestNetwork(net);
    return false;
  }
  if (layout.relay) {
    char loss[32];
    // For example, a loss of 0.05 becomes "0.050000", which the relay's own check accepts because
    // it lies within 0 to 1.
    snprintf(loss, sizeof loss, "%.6f", layout.loss);
    std::vector<std::string> argv = {"/usr/bin/nsenter",
                                     "-t",
                                     rel,
                                     "-n",
                                     DUX_RELAY_PATH,
                                     "lan0r",
                                     "dev0r",
                                     "--delay-us",
                                     std::to_string(layout.delayUs),
                                     "--loss",
                                     loss,
                                     "--seed",
                                     std::to_string(layout.seed),
                                     "--stats",
                                     net->relayStats};
    std::string relayLog = dir + "/relay.log";
    net->relay = StartSubprocess(argv, relayLog);
    // The relay prints "ready" on stdout once both packet sockets are open; each pass checks
    // relayLog for that word and then waits up to 10 for the relay to end.
    for (int i = 0; i < 500; ++i) {  // at most 5 s
      if (ReadWholeFile(relayLog).find("ready") != std::string::npos)
        return true;
      if (WaitSubprocess(&net->relay, 10) != -1) break;  // it ended
    }
    // The relay's own output is copied into the network log, so a caller reading only that log
    // sees why the relay did not start.
    RunShell("echo relay did not start; cat '" + relayLog + "'", net->log);
    TearDownTestNetwork(net);
    return false;
  }
  return true;
}

void TearDownTestNetwork(TestNetwork* net) {
  if (net->relay.pid > 0) StopSubprocess(&net->relay, 3000);
  EndHolder(&net->relayHolder);
  EndHolder(&net->deviceHolder);
  // What is left in the test's own namespace goes with it; remove it anyway
  // so that a second network can be built in the same process.
  if (!net->log.empty())
    RunShell(
        "for i in lan0 br0 wire1 ctr0 tun0; do "
        "ip link del $i 2>/dev/null; done; true",
        net->log);
}
