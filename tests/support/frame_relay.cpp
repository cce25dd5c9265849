// dux-frame-relay: forwards Ethernet frames between two interfaces with raw
// packet sockets, holding each frame for a fixed delay and dropping it with a
// seeded probability, in both directions. It stands in for a link with delay
// and loss where the kernel has no queueing discipline that could add them.
//
//   dux-frame-relay IF_A IF_B [--delay-us N] [--loss P] [--seed S]
//                   [--stats PATH]
//
// Runs until SIGTERM or SIGINT, then writes one line per direction to PATH
// (or stderr):
//   <from>><to> forwarded N dropped N added-us mean M p50 M p99 M max M
// where "added" is how much later than the set delay a frame left, measured
// from the kernel's arrival stamp to the return of the send: the relay's own
// latency. Prints "ready" on stdout once both sockets are open.
//
// Frames travel with their virtio-net header (PACKET_VNET_HDR), so that
// offloaded checksums and segmentation survive the trip through user space.
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

// The virtio-net header in front of each frame (struct virtio_net_hdr: flags,
// GSO type, header length, GSO size, checksum start and offset) travels
// through unread.
constexpr size_t kVnetHeaderBytes = 10;
constexpr size_t kMaxFrame = 65536 + kVnetHeaderBytes;
constexpr size_t kMaxQueued = 4096;  // frames held per direction

int64_t NowNs() {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

struct Held {
  int64_t arrivalNs;
  int64_t dueNs;
  std::vector<unsigned char> bytes;
};

struct Direction {
  const char* from;
  const char* to;
  int in = -1;
  int out = -1;
  std::mt19937 random;
  std::deque<Held> queue;
  long forwarded = 0;
  long dropped = 0;
  long failed = 0;
  std::vector<int64_t> addedNs;
};

int OpenPacketSocket(const char* name) {
  unsigned index = if_nametoindex(name);
  if (!index) {
    fprintf(stderr, "dux-frame-relay: no interface %s\n", name);
    return -1;
  }
  int s = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK, htons(ETH_P_ALL));
  if (s < 0) {
    perror("dux-frame-relay: packet socket");
    return -1;
  }
  int on = 1;
  if (setsockopt(s, SOL_PACKET, PACKET_VNET_HDR, &on, sizeof on) != 0 ||
      setsockopt(s, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) {
    perror("dux-frame-relay: socket options");
    close(s);
    return -1;
  }
  sockaddr_ll a{};
  a.sll_family = AF_PACKET;
  a.sll_protocol = htons(ETH_P_ALL);
  a.sll_ifindex = static_cast<int>(index);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    perror("dux-frame-relay: bind");
    close(s);
    return -1;
  }
  return s;
}

// Takes every frame waiting on d->in: drops it or queues it with its due
// time.
void Receive(Direction* d, int64_t delayNs, double loss) {
  std::uniform_real_distribution<double> coin(0.0, 1.0);
  for (int i = 0; i < 256; ++i) {
    unsigned char buffer[kMaxFrame];
    char control[256];
    sockaddr_ll from{};
    iovec v = {buffer, sizeof buffer};
    msghdr m{};
    m.msg_name = &from;
    m.msg_namelen = sizeof from;
    m.msg_iov = &v;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    ssize_t n = recvmsg(d->in, &m, 0);
    if (n <= 0) return;
    // Our own sends on this interface come back as outgoing frames.
    if (from.sll_pkttype == PACKET_OUTGOING) continue;
    int64_t arrival = NowNs();
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
        timespec t;
        memcpy(&t, CMSG_DATA(c), sizeof t);
        arrival = int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
      }
    }
    if (loss > 0 && coin(d->random) < loss) {
      ++d->dropped;
      continue;
    }
    if (d->queue.size() >= kMaxQueued) {
      ++d->failed;
      continue;
    }
    d->queue.push_back(Held{arrival, arrival + delayNs,
                            std::vector<unsigned char>(buffer, buffer + n)});
  }
}

// Sends every queued frame whose time has come.
void SendDue(Direction* d, int64_t delayNs) {
  while (!d->queue.empty() && d->queue.front().dueNs <= NowNs()) {
    Held& h = d->queue.front();
    ssize_t n = send(d->out, h.bytes.data(), h.bytes.size(), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS))
      return;  // the link is busy: try again on the next pass
    if (n < 0) {
      ++d->failed;
    } else {
      ++d->forwarded;
      if (d->addedNs.size() < 10000000)
        d->addedNs.push_back(NowNs() - h.arrivalNs - delayNs);
    }
    d->queue.pop_front();
  }
}

void Report(FILE* out, Direction* d) {
  std::vector<int64_t>& a = d->addedNs;
  std::sort(a.begin(), a.end());
  double mean = 0;
  for (int64_t x : a) mean += double(x);
  if (!a.empty()) mean /= double(a.size());
  auto at = [&](double q) {
    return a.empty()
               ? 0.0
               : double(
                     a[std::min(a.size() - 1, size_t(q * double(a.size())))]) /
                     1000.0;
  };
  fprintf(out,
          "%s>%s forwarded %ld dropped %ld failed %ld added-us mean %.1f "
          "p50 %.1f p99 %.1f max %.1f\n",
          d->from, d->to, d->forwarded, d->dropped, d->failed, mean / 1000.0,
          at(0.5), at(0.99), a.empty() ? 0.0 : double(a.back()) / 1000.0);
}

int Usage() {
  fprintf(stderr,
          "usage: dux-frame-relay IF_A IF_B [--delay-us N] [--loss P] "
          "[--seed S] [--stats PATH]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const char* a = argv[1];
  const char* b = argv[2];
  long delayUs = 0;
  double loss = 0;
  unsigned long seed = 1;
  std::string statsPath;
  for (int i = 3; i < argc; ++i) {
    std::string o = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* v = argv[++i];
    char* end = nullptr;
    if (o == "--delay-us") {
      delayUs = strtol(v, &end, 10);
      if (*end || delayUs < 0 || delayUs > 10000000) return Usage();
    } else if (o == "--loss") {
      loss = strtod(v, &end);
      if (*end || loss < 0 || loss > 1) return Usage();
    } else if (o == "--seed") {
      seed = strtoul(v, &end, 10);
      if (*end) return Usage();
    } else if (o == "--stats") {
      statsPath = v;
    } else {
      return Usage();
    }
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigset_t blocked, waitMask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigprocmask(SIG_BLOCK, &blocked, &waitMask);  // delivered only in ppoll

  // Wake at the due time, not up to 50 us later (the default timer slack).
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  int sa_ = OpenPacketSocket(a);
  int sb = OpenPacketSocket(b);
  if (sa_ < 0 || sb < 0) return 1;
  Direction ab, ba;
  ab.from = a, ab.to = b, ab.in = sa_, ab.out = sb;
  ba.from = b, ba.to = a, ba.in = sb, ba.out = sa_;
  ab.random.seed(static_cast<std::mt19937::result_type>(seed));
  ba.random.seed(
      static_cast<std::mt19937::result_type>(seed * 2654435761u + 1));
  const int64_t delayNs = int64_t(delayUs) * 1000;
  printf("ready\n");
  fflush(stdout);

  while (!gStop) {
    // Sleep until a frame arrives or the earliest held frame is due.
    int64_t wait = 1000000000;  // at most 1 s, to notice a stop request
    int64_t now = NowNs();
    for (Direction* d : {&ab, &ba})
      if (!d->queue.empty())
        wait =
            std::min(wait, std::max<int64_t>(0, d->queue.front().dueNs - now));
    timespec t = {time_t(wait / 1000000000), long(wait % 1000000000)};
    pollfd p[2] = {{sa_, POLLIN, 0}, {sb, POLLIN, 0}};
    int r = ppoll(p, 2, &t, &waitMask);
    if (r < 0 && errno != EINTR) {
      perror("dux-frame-relay: ppoll");
      return 1;
    }
    if (r > 0 && (p[0].revents & POLLIN)) Receive(&ab, delayNs, loss);
    if (r > 0 && (p[1].revents & POLLIN)) Receive(&ba, delayNs, loss);
    SendDue(&ab, delayNs);
    SendDue(&ba, delayNs);
  }
  FILE* out = statsPath.empty() ? stderr : fopen(statsPath.c_str(), "w");
  if (!out) out = stderr;
  Report(out, &ab);
  Report(out, &ba);
  if (out != stderr) fclose(out);
  return 0;
}
