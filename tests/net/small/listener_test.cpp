// The listener's wait while datagrams that it drops keep arriving.
#include "tftp/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/verify.h"
#include "firmware/firmware.h"
#include "platform/dialogs/engine.h"
#include "platform/scripted/scripted.h"
#include "platform/thread.h"
#include "process/state.h"
#include "resources/dialog_ids.h"
#include "tests/net/device_fixture.h"
#include "tests/net/upgrade_support.h"

namespace {

using ListenerTest = DeviceTest;
using SteadyClock = std::chrono::steady_clock;

int SocketOn(const char* address) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, address, &a.sin_addr);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return s;
}

void SendTo69(int s, const std::string& bytes) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(69);
  to.sin_addr.s_addr = htonl(kHostAddress);
  sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
         sizeof to);
}

std::string ReadRequest(const char* name) {
  return std::string("\0\1", 2) + name + '\0' + "octet" + '\0';
}

// A host at 127.0.0.5 floods the waiting listener for 500 ms, 10 datagrams
// a millisecond: WRQs, DATA, ACKs, ERRORs, runts and read requests for
// wrong names. Then the device at 127.0.0.2 asks and takes the image.
// Prints what it saw; the process ends with the listener.
void FloodThenFetch() {
  int flooder = SocketOn("127.0.0.5"), device = SocketOn("127.0.0.2");
  const std::string junk[] = {std::string("\0\2x\0octet\0", 10),
                              std::string("\0\3\0\1data", 8),
                              std::string("\0\4\0\1", 4),
                              std::string("\0\5\0\0no\0", 7),
                              std::string("\0", 1),
                              ReadRequest("/dux1e.bi1")};
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  size_t before = ScriptedPositions(kDlgWaiting).size();
  SteadyClock::time_point start = SteadyClock::now();
  long sent = 0;
  while (SteadyClock::now() - start < std::chrono::milliseconds(500)) {
    for (int i = 0; i < 10; ++i) SendTo69(flooder, junk[sent++ % 6]);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  double ms =
      std::chrono::duration<double, std::milli>(SteadyClock::now() - start)
          .count();
  size_t steps = ScriptedPositions(kDlgWaiting).size() - before;
  // One bar step per pass of at least 16 ms.
  fprintf(stderr, "flood: %ld datagrams; bar steps %s\n", sent,
          steps <= ms / 16 + 2 ? "within time" : "too many");
  fprintf(stderr, "bar steps=%zu in %.0f ms\n", steps, ms);
  SendTo69(device, ReadRequest("/dux1f.bi1"));
  std::string got;
  for (int i = 0; i < 200; ++i) {
    pollfd p{device, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) break;
    unsigned char b[1024];
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    ssize_t n = recvfrom(device, b, sizeof b, 0,
                         reinterpret_cast<sockaddr*>(&from), &fl);
    if (n < 4) continue;
    int number = b[1] == 6 ? 0 : (b[2] << 8 | b[3]);
    if (b[1] == 3) got.append(reinterpret_cast<char*>(b + 4), n - 4);
    unsigned char ack[4] = {0, 4, static_cast<unsigned char>(number >> 8),
                            static_cast<unsigned char>(number)};
    sendto(device, ack, 4, 0, reinterpret_cast<sockaddr*>(&from), fl);
    if (b[1] == 3 && n < 516) break;
  }
  bool same =
      got == std::string(reinterpret_cast<const char*>(gTargetImage.bytes),
                         gTargetImage.size);
  fprintf(stderr, "device: %s\n", same ? "image whole" : "image wrong");
}

// The bar moves with the time, not with the datagrams; the flood neither
// hurries the waiting dialog nor keeps the device from being served.
TEST_F(ListenerTest, FloodNeitherHurriesTheWaitNorBlocksTheDevice) {
  EXPECT_EXIT(
      {
        ScriptWholeUpgrade();
        SetTftpFileName("/dux1f.bi1");
        StartTftpListener(kHostAddress, FinishUpgrade);
        FloodThenFetch();
        for (;;) PlatSleep(12);  // the listener ends the process
      },
      testing::ExitedWithCode(0),
      "flood: [0-9]+ datagrams; bar steps within time\n.*"
      "device: image whole\n");
}

// The open waiting dialog, or null.
PlatDialogRec* WaitingDialog() {
  std::lock_guard<std::mutex> g(EngLock());
  for (PlatDialogRec* d : EngOpenDialogsLocked())
    if (d->tmpl && d->tmpl->id == kDlgWaiting) return d;
  return nullptr;
}

// The waiting listener wakes for the frames of the bar that its frontend
// draws: about every 16 ms where the bar is drawn, never where nobody sees
// it (the bar keeps the position it opened with). Either way the user's
// Cancel, posted from another thread, is taken at once.
TEST_F(ListenerTest, WaitWakesOnlyForBarFramesThatAreDrawn) {
  const struct {
    bool drawn;
    const char* steps;  // the bar's positions set in 400 ms, as a pattern
  } cases[] = {{true, "([1-9][0-9]|[0-9]{3})"}, {false, "1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drawn ? "bar drawn" : "no bar drawn");
    EXPECT_EXIT(
        {
          ScriptWholeUpgrade();
          ScriptedDrawBars(c.drawn);
          SetTftpFileName("/dux1f.bi1");
          StartTftpListener(kHostAddress, FinishUpgrade);
          std::this_thread::sleep_for(std::chrono::milliseconds(400));
          fprintf(stderr, "positions: %zu\n",
                  ScriptedPositions(kDlgWaiting).size());
          PlatDialogRec* waiting = WaitingDialog();
          if (waiting) EngPostCommand(waiting, kIdCancel);
          // The listener ends the process with the Cancel's message box.
          std::this_thread::sleep_for(std::chrono::milliseconds(1000));
          fprintf(stderr, "Cancel not taken within 1 s\n");
          _exit(3);
        },
        testing::ExitedWithCode(0),
        std::string("positions: ") + c.steps +
            "\n.*Upgrade Failed: User Abort\n");
  }
}

}  // namespace
