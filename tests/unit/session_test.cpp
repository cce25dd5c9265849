// The TFTP transfer session against a small scripted UDP peer on loopback.
#include "tftp/session.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "platform/frontend.h"
#include "platform/net.h"
#include "platform/scripted/scripted.h"
#include "process/frame.h"
#include "process/socket_address.h"
#include "process/state.h"
#include "resources/dialog_ids.h"
#include "tftp/listener.h"
#include "ui/dialogs.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

// Each datagram is stamped by the kernel as it arrives (SO_TIMESTAMPNS), so
// that the gaps between arrivals do not depend on when a loaded machine lets
// the test's thread read them.
int OpenPeerSocket(uint16_t* port) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(kLoopback);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return s;
}

struct Packet {
  uint16_t opcode = 0;
  uint16_t block = 0;
  std::vector<unsigned char> bytes;
  double arrivedAt = 0;  // seconds, the kernel's stamp (real-time clock)
};

double RealTimeSeconds() {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The requester's side: receives what the session sends, answers with ACKs.
struct Peer {
  int socket = -1;
  uint16_t port = 0;
  sockaddr_in server{};

  // Waits at most timeoutMs for the next datagram from the session.
  bool Receive(Packet* p, int timeoutMs = 2000) {
    pollfd f{socket, POLLIN, 0};
    if (poll(&f, 1, timeoutMs) <= 0) return false;
    unsigned char b[2048];
    iovec data = {b, sizeof b};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(timespec))];
    msghdr m{};
    m.msg_iov = &data;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    ssize_t n = recvmsg(socket, &m, 0);
    if (n < 4 && n != 2) return false;
    p->arrivedAt = RealTimeSeconds();
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
        timespec t;
        memcpy(&t, CMSG_DATA(c), sizeof t);
        p->arrivedAt = static_cast<double>(t.tv_sec) +
                       static_cast<double>(t.tv_nsec) * 1e-9;
      }
    }
    p->bytes.assign(b, b + n);
    p->opcode = static_cast<uint16_t>((b[0] << 8) | b[1]);
    p->block = n >= 4 ? static_cast<uint16_t>((b[2] << 8) | b[3]) : 0;
    return true;
  }
  void Send(const void* bytes, size_t n, int from = -1) {
    sendto(from < 0 ? socket : from, bytes, n, 0,
           reinterpret_cast<sockaddr*>(&server), sizeof server);
  }
  void Ack(uint16_t block, int from = -1) {
    unsigned char a[4] = {0, 4, static_cast<unsigned char>(block >> 8),
                          static_cast<unsigned char>(block)};
    Send(a, 4, from);
  }
};

// A session serving `image` to a fresh peer, on a thread of its own.
struct SessionRun {
  TftpSession session{};
  PlatSocket serverSocket = kPlatInvalidSocket;
  Peer peer;
  std::thread thread;
  int outcome = -1;

  // With `withDialog`, the transfer shows the upload dialog (on the
  // frontend installed by the test), as the wizard's session does.
  explicit SessionRun(const std::vector<unsigned char>& image,
                      bool withDialog = false) {
    PlatNetStartup(1, 1);
    serverSocket = PlatOpenUdpSocket();
    PlatSockAddrIn any = MakeSocketAddress(kLoopback, 0);
    PlatBind(serverSocket, &any);
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    getsockname(static_cast<int>(serverSocket),
                reinterpret_cast<sockaddr*>(&bound), &len);
    peer.socket = OpenPeerSocket(&peer.port);
    peer.server = bound;
    session.socket = serverSocket;
    session.localAddress = kLoopback;
    session.peerAddress = kLoopback;
    session.peerPort = peer.port;
    session.imageSize = static_cast<uint32_t>(image.size());
    session.blockCount = session.imageSize / 512 + 1;
    session.lastBlockSize = session.imageSize % 512;
    const unsigned char* data = image.data();
    thread = std::thread([this, data, withDialog] {
      PlatWindow dialog = nullptr;
      if (withDialog) {
        dialog = PlatCreateDialog(gInstance, kDlgUpload, nullptr,
                                  AbortOnlyDialogProc, 0);
        PlatShowWindow(dialog);
      }
      outcome = RunTftpTransfer(&session, data, dialog);
      if (dialog) PlatDestroyWindow(dialog);
    });
  }
  ~SessionRun() {
    if (thread.joinable()) thread.join();
    close(peer.socket);
    PlatCloseSocket(serverSocket);
  }
  int Finish() {
    thread.join();
    return outcome;
  }
};

std::vector<unsigned char> Image(size_t n) {
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 7 + 3);
  return v;
}

// Acknowledges everything in order and returns the blocks received.
std::vector<Packet> AcceptAll(Peer& peer, size_t maxPackets) {
  std::vector<Packet> blocks;
  Packet p;
  EXPECT_TRUE(peer.Receive(&p));
  EXPECT_EQ(p.opcode, 6);
  peer.Ack(0);
  while (blocks.size() < maxPackets && peer.Receive(&p)) {
    EXPECT_EQ(p.opcode, 3);
    blocks.push_back(p);
    peer.Ack(p.block);
    if (p.bytes.size() < 516) break;
  }
  return blocks;
}

TEST(TftpSession, OptionAcknowledgementCarriesSizeAndTimeout) {
  std::vector<unsigned char> image = Image(4054270 % 100000);
  SessionRun run(image);
  Packet p;
  ASSERT_TRUE(run.peer.Receive(&p));
  const char expected[] =
      "\0\6tsize\0"
      "54270\0timeout\0"
      "5";
  ASSERT_EQ(p.bytes.size(), sizeof expected);  // d + 19 bytes, d = 5
  EXPECT_EQ(0, memcmp(p.bytes.data(), expected, sizeof expected));
  run.peer.Ack(0);
  std::vector<Packet> rest;
  while (run.peer.Receive(&p)) {
    run.peer.Ack(p.block);
    if (p.bytes.size() < 516) break;
  }
  EXPECT_EQ(run.Finish(), kTransferComplete);
}

TEST(TftpSession, BlockSizesForSmallImages) {
  struct Case {
    size_t size;
    std::vector<size_t> dataSizes;
  } cases[] = {
      {1024, {512, 512, 0}},
      {0, {0}},
      {513, {512, 1}},
      {511, {511}},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> image = Image(c.size);
    SessionRun run(image);
    std::vector<Packet> blocks = AcceptAll(run.peer, 10);
    ASSERT_EQ(blocks.size(), c.dataSizes.size()) << c.size;
    std::vector<unsigned char> got;
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].block, i + 1);
      EXPECT_EQ(blocks[i].bytes.size() - 4, c.dataSizes[i]);
      got.insert(got.end(), blocks[i].bytes.begin() + 4, blocks[i].bytes.end());
    }
    EXPECT_EQ(got, image) << c.size;
    EXPECT_EQ(run.Finish(), kTransferComplete);
    EXPECT_EQ(run.session.bytesAcknowledged, static_cast<int32_t>(c.size));
  }
}

// Repeated, later and foreign ACKs and runts are dropped: none of them
// makes the session send anything but the next block.
TEST(TftpSession, DropsStaleFutureForeignAndShortAcks) {
  std::vector<unsigned char> image = Image(1500);
  SessionRun run(image);
  uint16_t otherPort = 0;
  int other = OpenPeerSocket(&otherPort);
  Packet p;
  ASSERT_TRUE(run.peer.Receive(&p));
  run.peer.Ack(0);
  ASSERT_TRUE(run.peer.Receive(&p));
  ASSERT_EQ(p.block, 1);
  run.peer.Ack(0);         // repeated ACK of the option acknowledgement
  run.peer.Ack(3);         // a later block
  run.peer.Ack(1, other);  // right number, foreign port
  const unsigned char runt[2] = {0, 4};
  run.peer.Send(runt, 2);  // shorter than an ACK
  const unsigned char error[] = {0, 5, 0, 1, 'x', 0};
  run.peer.Send(error, sizeof error);
  EXPECT_FALSE(run.peer.Receive(&p, 50));  // nothing answered any of them
  run.peer.Ack(1);
  ASSERT_TRUE(run.peer.Receive(&p));
  EXPECT_EQ(p.block, 2);
  run.peer.Ack(2);
  ASSERT_TRUE(run.peer.Receive(&p));
  EXPECT_EQ(p.block, 3);
  EXPECT_EQ(p.bytes.size(), 4u + 1500 - 1024);
  run.peer.Ack(3);
  EXPECT_EQ(run.Finish(), kTransferComplete);
  close(other);
}

TEST(TftpSession, SilentRequesterGetsThirtyOptionAcknowledgements) {
  std::vector<unsigned char> image = Image(100);
  SessionRun run(image);
  int optionAcks = 0;
  Packet p;
  // 3,000 idle passes of about a millisecond each: bounded at 60 s.
  while (optionAcks < 40 && run.peer.Receive(&p, 60000)) {
    EXPECT_EQ(p.opcode, 6);
    ++optionAcks;
    if (optionAcks == 30) break;
  }
  EXPECT_EQ(run.Finish(), kTransferIncomplete);
  EXPECT_EQ(optionAcks, 30);
  EXPECT_FALSE(run.peer.Receive(&p, 10));
}

TEST(TftpSession, LargestImageEndsWithBlock65535) {
  std::vector<unsigned char> image = Image(33553919);
  SessionRun run(image);
  Packet p;
  ASSERT_TRUE(run.peer.Receive(&p));
  run.peer.Ack(0);
  uint32_t expected = 1;
  size_t offset = 0;
  bool same = true;
  while (run.peer.Receive(&p)) {
    if (p.block != (expected & 0xffff)) break;
    same = same && 0 == memcmp(p.bytes.data() + 4, image.data() + offset,
                               p.bytes.size() - 4);
    offset += p.bytes.size() - 4;
    run.peer.Ack(p.block);
    if (p.bytes.size() < 516) break;
    ++expected;
  }
  EXPECT_EQ(expected, 65535u);
  EXPECT_EQ(p.block, 65535);
  EXPECT_EQ(p.bytes.size(), 4u + 511);
  EXPECT_EQ(offset, image.size());
  EXPECT_TRUE(same);
  EXPECT_EQ(run.Finish(), kTransferComplete);
}

using Bytes = std::vector<unsigned char>;
using SteadyClock = std::chrono::steady_clock;

double SecondsSince(SteadyClock::time_point t) {
  return std::chrono::duration<double>(SteadyClock::now() - t).count();
}

// Datagrams that the session must drop, sent in bursts of `perMs` every
// millisecond (or every `periodMicros`) from `from` to the session's socket
// until the flood is destroyed or `limitMs` have passed.
struct Flood {
  std::atomic<bool> stop{false};
  std::thread thread;
  std::atomic<long> sent{0};

  Flood(const Peer& peer, int from, std::vector<Bytes> packets, int perMs,
        int limitMs, int periodMicros = 1000) {
    sockaddr_in to = peer.server;
    thread = std::thread([this, to, from, packets, perMs, limitMs,
                          periodMicros] {
      SteadyClock::time_point end =
          SteadyClock::now() + std::chrono::milliseconds(limitMs);
      size_t next = 0;
      while (!stop.load() && SteadyClock::now() < end) {
        for (int i = 0; i < perMs; ++i) {
          const Bytes& b = packets[next++ % packets.size()];
          sendto(from, b.data(), b.size(), 0,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to);
          sent.fetch_add(1);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(periodMicros));
      }
    });
  }
  ~Flood() {
    stop.store(true);
    thread.join();
  }
};

const Bytes kAck0 = {0, 4, 0, 0};
const Bytes kAck1 = {0, 4, 0, 1};
const Bytes kAckOther = {0, 4, 0x7f, 0xff};  // a block never awaited here
const Bytes kError = {0, 5, 0, 0, 'n', 'o', 0};
const Bytes kRunt = {0};

struct FloodKind {
  const char* name;
  bool fromRequester;  // else from a foreign port of the same host
  std::vector<Bytes> packets;
};

// Ten datagrams a millisecond: the rate at which a pass that ended on every
// dropped datagram gave up within a tenth of a second.
constexpr int kFloodPerMs = 10;

const FloodKind kFloods[] = {
    {"foreign port: ACKs, ERRORs, runts", false, {kAck1, kError, kAck0, kRunt}},
    {"requester: ACKs of a block not awaited", true, {kAckOther}},
    {"requester: ERRORs", true, {kError}},
};

// Acknowledges every packet `delayMs` after it arrived; counts the repeats
// that come meanwhile. Returns the data received.
Bytes AcceptSlowly(Peer& peer, int delayMs, int* repeats) {
  Bytes got;
  Packet p;
  int last = -1;
  for (int i = 0; i < 1000 && peer.Receive(&p); ++i) {
    int number = p.opcode == 6 ? 0 : p.block;
    if (number == last) {
      ++*repeats;
      continue;
    }
    last = number;
    if (p.opcode == 3)
      got.insert(got.end(), p.bytes.begin() + 4, p.bytes.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    peer.Ack(static_cast<uint16_t>(number));
    if (p.opcode == 3 && p.bytes.size() < 516) break;
  }
  return got;
}

// A requester that takes 30 ms over each ACK, well inside the 100 ms that
// the session waits before it repeats: a flood of datagrams that the
// session drops must not bring the repeats forward.
TEST(TftpSession, FloodDoesNotBringRepeatsForward) {
  Bytes image = Image(20 * 512 + 77);
  int quietRepeats = 0;
  {
    SessionRun run(image);
    EXPECT_EQ(AcceptSlowly(run.peer, 30, &quietRepeats), image);
    EXPECT_EQ(run.Finish(), kTransferComplete);
  }
  for (const FloodKind& kind : kFloods) {
    SCOPED_TRACE(kind.name);
    SessionRun run(image);
    uint16_t otherPort = 0;
    int other = OpenPeerSocket(&otherPort);
    int repeats = 0;
    Bytes got;
    long sent = 0;
    {
      Flood flood(run.peer, kind.fromRequester ? run.peer.socket : other,
                  kind.packets, kFloodPerMs, 5000);
      got = AcceptSlowly(run.peer, 30, &repeats);
      sent = flood.sent.load();
    }
    EXPECT_EQ(got, image);
    EXPECT_EQ(run.Finish(), kTransferComplete);
    EXPECT_LE(repeats, quietRepeats);
    EXPECT_GT(sent, 1000);  // the flood did run alongside
    close(other);
  }
}

// What a requester that never acknowledges sees: the kernel's stamps of the
// option acknowledgements (at most 30, each within 2 s of the one before),
// and the seconds from the start until the session gave up.
struct Silence {
  std::vector<double> arrivals;
  double gaveUpAfter = 0;
};

Silence StaySilent(SessionRun& run) {
  Silence s;
  SteadyClock::time_point start = SteadyClock::now();
  double startedAt = RealTimeSeconds();
  Packet p;
  while (s.arrivals.size() < 30 && run.peer.Receive(&p, 2000)) {
    EXPECT_EQ(p.opcode, 6);
    s.arrivals.push_back(p.arrivedAt - startedAt);
  }
  EXPECT_EQ(run.Finish(), kTransferIncomplete);
  s.gaveUpAfter = SecondsSince(start);
  return s;
}

// A requester that never acknowledges, under a flood for as long as the
// session lasts: still 30 option acknowledgements in all, about 100 ms
// apart, and the give-up about 3 s after the first.
TEST(TftpSession, SilentRequesterUnderFloodStillGetsThirtyInThreeSeconds) {
  Bytes image = Image(100);
  for (const FloodKind& kind : kFloods) {
    SCOPED_TRACE(kind.name);
    SessionRun run(image);
    uint16_t otherPort = 0;
    int other = OpenPeerSocket(&otherPort);
    Silence silence;
    {
      Flood flood(run.peer, kind.fromRequester ? run.peer.socket : other,
                  kind.packets, kFloodPerMs, 8000);
      silence = StaySilent(run);
      Packet p;
      EXPECT_FALSE(run.peer.Receive(&p, 10));
    }
    const std::vector<double>& arrivals = silence.arrivals;
    const double gaveUpAfter = silence.gaveUpAfter;
    ASSERT_EQ(arrivals.size(), 30u);
    // The arrivals are the kernel's stamps; the session's own wake-ups may
    // come some tens of milliseconds late on a loaded machine: each gap is
    // judged with that much room, the 29 gaps together with less.
    for (size_t i = 1; i < arrivals.size(); ++i)
      EXPECT_GE(arrivals[i] - arrivals[i - 1], 0.05) << "repeat " << i;
    EXPECT_GE(arrivals.back() - arrivals.front(), 2.8);
    // 30 expiries of 100 passes of at least 1 ms each; a loaded machine
    // only makes it longer.
    EXPECT_GE(gaveUpAfter, 2.95);
    EXPECT_LT(gaveUpAfter, 10.0);
    close(other);
  }
}

// The silence is counted in passes of real time, however the waits for the
// socket are cut: a silent requester gets its option acknowledgement 100
// passes apart and is given up after 3,000, that is about 100 ms and 3 s,
// whether nothing else arrives (the session then wakes once a repeat) or a
// foreign host's datagram cuts every wait short after well under a pass
// (the parts of a pass must add up, neither be lost nor each count whole).
TEST(TftpSession, SilenceIsCountedInPassesOfRealTime) {
  struct Case {
    const char* name;
    int dripMicros;  // 0: nothing but the requester
  } cases[] = {{"quiet", 0}, {"a foreign datagram every 0.6 ms", 600}};
  Bytes image = Image(100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRun run(image);
    uint16_t otherPort = 0;
    int other = OpenPeerSocket(&otherPort);
    Silence silence;
    long dripped = 0;
    {
      std::unique_ptr<Flood> drip;
      if (c.dripMicros)
        drip =
            std::make_unique<Flood>(run.peer, other, std::vector<Bytes>{kError},
                                    1, 12000, c.dripMicros);
      silence = StaySilent(run);
      if (drip) dripped = drip->sent.load();
    }
    const std::vector<double>& arrivals = silence.arrivals;
    const double gaveUpAfter = silence.gaveUpAfter;
    ASSERT_EQ(arrivals.size(), 30u);
    std::vector<double> gaps;
    for (size_t i = 1; i < arrivals.size(); ++i)
      gaps.push_back(arrivals[i] - arrivals[i - 1]);
    std::sort(gaps.begin(), gaps.end());
    // The session's own wake-ups may come late on a loaded machine: the
    // median gap is judged, and the total with more room above than below.
    EXPECT_GE(gaps[gaps.size() / 2], 0.095);
    EXPECT_LE(gaps[gaps.size() / 2], 0.12);
    EXPECT_GE(gaveUpAfter, 2.95);
    EXPECT_LT(gaveUpAfter, 6.0);
    if (c.dripMicros) {
      // The drip ran alongside: about 5,000 at its pace, and over a
      // thousand even when a loaded machine starves its thread (1,354 seen).
      EXPECT_GT(dripped, 1000);
    }
    close(other);
  }
}

// The upload dialog while the transfer runs, on the scripted frontend.
class UploadDialog : public testing::Test {
 protected:
  void SetUp() override {
    ScriptedInstall();
    gInstance = PlatDefaultInstance();
    UpgradeStage.store(kStageTarget);
    strcpy(DeviceAddressText, "127.0.0.1");
  }
  static std::string Caption(uint32_t acknowledged, size_t size) {
    return "caption 110 Uploading Target Firmware to DUX@127.0.0.1 " +
           std::to_string(acknowledged) + "/" + std::to_string(size) + " Bytes";
  }
};

// A requester that acknowledges at once gets thousands of ACKs a second:
// the dialog shows the first, the last, and in between at most one frame
// per 50 ms. One that takes longer than that over each ACK sees every one.
TEST_F(UploadDialog, ProgressFramesAtMostEvery50MsButFirstAndLastAlways) {
  struct Case {
    size_t size;
    int delayMs;
  } cases[] = {{3000 * 512 + 300, 0}, {3 * 512 + 100, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    ScriptedInstall();
    Bytes image = Image(c.size);
    uint32_t blockCount = static_cast<uint32_t>(c.size / 512 + 1);
    SteadyClock::time_point start = SteadyClock::now();
    {
      SessionRun run(image, true);
      int repeats = 0;
      Bytes got =
          c.delayMs ? AcceptSlowly(run.peer, c.delayMs, &repeats) : Bytes();
      if (!c.delayMs) {
        std::vector<Packet> blocks = AcceptAll(run.peer, blockCount);
        for (const Packet& p : blocks)
          got.insert(got.end(), p.bytes.begin() + 4, p.bytes.end());
      }
      EXPECT_EQ(got, image);
      EXPECT_EQ(run.Finish(), kTransferComplete);
    }
    double elapsedMs = SecondsSince(start) * 1000;
    std::vector<std::string> captions = ScriptedLines("caption 110 ");
    std::vector<int> positions = ScriptedPositions(kDlgUpload);
    ASSERT_FALSE(captions.empty());
    EXPECT_EQ(captions.front(), Caption(0, c.size));
    EXPECT_EQ(captions.back(), Caption(static_cast<uint32_t>(c.size), c.size));
    ASSERT_EQ(positions.size(), captions.size());
    EXPECT_EQ(positions.front(), 1);
    EXPECT_EQ(positions.back(), static_cast<int>(blockCount) + 1);
    if (c.delayMs) {
      // Every ACK, block 0 to the last, each with its byte count.
      ASSERT_EQ(captions.size(), blockCount + 1);
      for (uint32_t i = 0; i <= blockCount; ++i) {
        uint32_t bytes =
            i * 512 < c.size ? i * 512 : static_cast<uint32_t>(c.size);
        EXPECT_EQ(captions[i], Caption(bytes, c.size));
        EXPECT_EQ(positions[i], static_cast<int>(i) + 1);
      }
    } else {
      EXPECT_LE(captions.size(), static_cast<size_t>(elapsedMs / 50) + 2)
          << "in " << elapsedMs << " ms";
    }
  }
}

// A frame held back because the one before is younger than 50 ms is shown
// once it is due, while the requester stays silent: not only with the next
// repeat, 100 ms after the ACK.
TEST_F(UploadDialog, FrameHeldBackIsShownWhenDueWhileTheRequesterIsSilent) {
  Bytes image = Image(10 * 512);
  SessionRun run(image, true);
  Packet p;
  ASSERT_TRUE(run.peer.Receive(&p));
  run.peer.Ack(0);  // shown at once: the first frame
  ASSERT_TRUE(run.peer.Receive(&p));
  ASSERT_EQ(p.block, 1);
  run.peer.Ack(1);  // well within 50 ms of the first: held back
  SteadyClock::time_point acked = SteadyClock::now();
  ASSERT_TRUE(run.peer.Receive(&p));
  ASSERT_EQ(p.block, 2);
  const std::string held = Caption(512, image.size());
  double shownAfter = -1;
  // Bounded: the caption is looked for every 2 ms until the first repeat.
  for (int i = 0; i < 1000 && shownAfter < 0; ++i) {
    std::vector<std::string> captions = ScriptedLines("caption 110 ");
    if (!captions.empty() && captions.back() == held)
      shownAfter = SecondsSince(acked);
    else if (run.peer.Receive(&p, 2))
      break;  // the repeat came first
  }
  Packet repeat;
  if (shownAfter >= 0) {
    ASSERT_TRUE(run.peer.Receive(&repeat));
  }
  double repeatAfter = SecondsSince(acked);
  ASSERT_GE(shownAfter, 0) << "not shown before the repeat";
  // Due 50 ms after the first frame, that is at most 50 ms after the ACK;
  // the repeat comes 100 ms after it.
  EXPECT_LT(shownAfter, repeatAfter - 0.02)
      << "shown " << shownAfter << " s, repeat " << repeatAfter << " s";
  for (uint16_t b = 2; b <= 11; ++b) {
    run.peer.Ack(b);
    if (b < 11) {
      while (run.peer.Receive(&p) && p.block != b + 1) {
      }
    }
  }
  EXPECT_EQ(run.Finish(), kTransferComplete);
}

// Cancel in the upload dialog ends the process with the abort message while
// the transfer goes on: between ACKs that stream in, and while the
// requester is silent (long before the give-up, 3 s later).
TEST_F(UploadDialog, CancelActsWhileTheTransferRuns) {
  struct Case {
    const char* name;
    bool acknowledges;
  } cases[] = {{"ACKs streaming", true}, {"requester silent", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          ScriptedEcho(true);
          // Pressed once the session has pumped the dialog 20 times.
          ScriptAnswer(kDlgUpload, {ScriptPress(kIdCancel, 20)});
          Bytes image = Image(60000 * 512);
          SessionRun run(image, true);
          Packet p;
          for (int i = 0; c.acknowledges && i < 70000 && run.peer.Receive(&p);
               ++i)
            run.peer.Ack(p.opcode == 6 ? 0 : p.block);
          run.Finish();
          fprintf(stderr, "transfer ended\n");
        },
        testing::ExitedWithCode(0),
        "close 110\n.*msgbox DUX Firwmare Upgrade Error \\| Upgrade Failed: "
        "User Abort\n$");
  }
}

// The wrong-name budget: more than kWrongNamesAllowed wrong names from one
// source make it ignored; other sources keep their own counts; sources
// beyond the table share one count; a new wait forgets them all.
TEST(TftpListener, WrongNameBudgetPerSource) {
  static TftpListener listener;
  memset(&listener, 0, sizeof listener);
  const uint32_t sweeper = 0x7F000003, device = 0x7F000002;
  for (int i = 0; i < kWrongNamesAllowed; ++i) {
    CountWrongName(&listener, sweeper);
    EXPECT_EQ(SourceIsIgnored(&listener, sweeper), 0) << i;
  }
  CountWrongName(&listener, sweeper);
  EXPECT_EQ(SourceIsIgnored(&listener, sweeper), 1);
  CountWrongName(&listener, device);
  EXPECT_EQ(SourceIsIgnored(&listener, device), 0);

  // Fill the table; the sources beyond it share one budget.
  for (uint32_t a = 0x0A000000; listener.countedSources < kCountedSources; ++a)
    CountWrongName(&listener, a);
  const uint32_t beyond = 0x0B000000;
  EXPECT_EQ(SourceIsIgnored(&listener, beyond), 0);
  for (int i = 0; i <= kWrongNamesAllowed; ++i)
    CountWrongName(&listener, beyond + static_cast<uint32_t>(i));
  EXPECT_EQ(SourceIsIgnored(&listener, beyond + 100), 1);
  EXPECT_EQ(SourceIsIgnored(&listener, device), 0);  // counted in the table
  EXPECT_EQ(SourceIsIgnored(&listener, sweeper), 1);

  ForgetWrongNames(&listener);
  EXPECT_EQ(SourceIsIgnored(&listener, sweeper), 0);
  EXPECT_EQ(SourceIsIgnored(&listener, beyond + 100), 0);
}

}  // namespace
