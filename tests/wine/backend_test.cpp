// The Windows backend on the real system calls: threads and their exit
// codes, datagrams, waiting for input, sleep lengths, the clock of the
// socket waits, and the dialogs that the resource script made from the
// dialog table.

// winsock2.h must come before windows.h.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dialog.h"
#include "platform/dialog_template.h"
#include "platform/frontend.h"
#include "platform/net.h"
#include "platform/thread.h"
#include "ui/dialogs.h"

namespace {

uint32_t ReturnArgument(void* argument) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument));
}

// Polls until the thread has ended, at most 5 s.
bool WaitEnded(PlatThread t, uint32_t* code) {
  for (int i = 0; i < 5000; ++i) {
    if (PlatThreadHasEnded(t, code)) return true;
    PlatSleep(1);
  }
  return false;
}

TEST(Win32Threads, EveryExitCodeIsReportedOnceTheThreadHasEnded) {
  // 259 is the code that GetExitCodeThread also gives for a running thread.
  for (uint32_t expected : {0u, 1u, 259u, 0xffffffffu}) {
    PlatThread t = PlatStartThread(
        ReturnArgument, reinterpret_cast<void*>(uintptr_t{expected}));
    ASSERT_NE(t, nullptr);
    uint32_t code = 12345;
    ASSERT_TRUE(WaitEnded(t, &code)) << expected;
    EXPECT_EQ(code, expected);
    EXPECT_EQ(PlatIsMainThread(), 1);
  }
}

std::atomic<int> gRelease{0};
std::atomic<int> gWasMain{-1};

uint32_t WaitForRelease(void*) {
  gWasMain.store(PlatIsMainThread());
  for (int i = 0; i < 10000 && !gRelease.load(); ++i) PlatSleep(1);
  return 259;
}

TEST(Win32Threads, RunningThreadHasNotEnded) {
  gRelease.store(0);
  PlatThread t = PlatStartThread(WaitForRelease, nullptr);
  ASSERT_NE(t, nullptr);
  uint32_t code = 7;
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(PlatThreadHasEnded(t, &code), 0);
    PlatSleep(1);
  }
  EXPECT_EQ(code, 7u);
  gRelease.store(1);
  ASSERT_TRUE(WaitEnded(t, &code));
  EXPECT_EQ(code, 259u);
  EXPECT_EQ(gWasMain.load(), 0);
}

TEST(Win32Clock, SleepsKeepTheirLength) {
  for (uint32_t nominal : {1u, 12u, 32u}) {
    const int rounds = 10;
    uint32_t start = PlatMilliseconds();
    for (int i = 0; i < rounds; ++i) PlatSleep(nominal);
    uint32_t mean = (PlatMilliseconds() - start) / rounds;
    EXPECT_GE(mean + 1, nominal) << nominal;  // the counter ticks in 1 ms
    EXPECT_LE(mean, nominal + 8) << nominal;
  }
}

// The microsecond clock of the socket waits (the transfer's idle passes are
// measured on it) moves with real time: every read is ahead of the one
// before by less than a sleep's worst length, never behind, and over a
// fifth of a second it has moved as far as the millisecond counter.
TEST(Win32Clock, WaitClockMovesWithRealTime) {
  uint32_t firstMicros = PlatWaitClockMicros();
  uint32_t firstMs = PlatMilliseconds();
  uint32_t last = firstMicros, lastMs = firstMs;
  for (int i = 0; i < 200; ++i) {
    PlatSleep(1);
    uint32_t now = PlatWaitClockMicros();
    lastMs = PlatMilliseconds();
    // Unsigned: a clock that went back reads as a step of nearly 2^32.
    ASSERT_LT(now - last, 500000u)
        << "read " << i << ": " << last << " -> " << now;
    last = now;
  }
  // Both clocks, read side by side, ran the same 200 ms and more (within
  // 10 % of it, so a slip between two reads under load does not count).
  uint32_t micros = last - firstMicros, ms = lastMs - firstMs;
  EXPECT_GE(ms, 200u);
  EXPECT_NEAR(static_cast<double>(micros) / 1000.0, ms, ms / 10.0);
}

class Win32Sockets : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PlatNetStartup(1, 1), 0);
    receiver_ = PlatOpenUdpSocket();
    sender_ = PlatOpenUdpSocket();
    ASSERT_NE(receiver_, kPlatInvalidSocket);
    ASSERT_NE(sender_, kPlatInvalidSocket);
    PlatSockAddrIn any = {kPlatAfInet, 0, PlatHostToNet32(0x7f000001)};
    ASSERT_EQ(PlatBind(receiver_, &any), 0);
    sockaddr_in bound;
    int len = sizeof bound;
    ASSERT_EQ(getsockname(static_cast<SOCKET>(receiver_),
                          reinterpret_cast<sockaddr*>(&bound), &len),
              0);
    to_ = {kPlatAfInet, bound.sin_port, bound.sin_addr.s_addr};
    ASSERT_EQ(PlatSetNonBlocking(receiver_), 0);
  }
  void TearDown() override {
    PlatCloseSocket(receiver_);
    PlatCloseSocket(sender_);
  }
  PlatSocket receiver_ = kPlatInvalidSocket, sender_ = kPlatInvalidSocket;
  PlatSockAddrIn to_{};
};

TEST_F(Win32Sockets, DatagramLongerThanTheBufferIsRefusedWhole) {
  struct Case {
    int sent, capacity, expected;
  } cases[] = {{1, 516, 1}, {516, 516, 516}, {517, 516, -1}, {600, 4, -1}};
  for (const Case& c : cases) {
    std::vector<char> out(c.sent, 'x'), in(c.capacity);
    ASSERT_EQ(PlatSendTo(sender_, out.data(), c.sent, &to_), c.sent);
    ASSERT_EQ(PlatWaitReadable(receiver_, 2000), 1);
    PlatSockAddrIn from{};
    EXPECT_EQ(PlatRecvFrom(receiver_, in.data(), c.capacity, &from), c.expected)
        << c.sent << " into " << c.capacity;
    if (c.expected > 0) {
      EXPECT_EQ(from.family, kPlatAfInet);
      EXPECT_EQ(PlatNetToHost32(from.address), 0x7f000001u);
    }
    // Nothing of it is left behind.
    EXPECT_EQ(PlatRecvFrom(receiver_, in.data(), c.capacity, &from), -1);
  }
}

TEST_F(Win32Sockets, WaitReadableTimesOutAndSeesADatagram) {
  uint32_t start = PlatMilliseconds();
  EXPECT_EQ(PlatWaitReadable(receiver_, 1), 0);
  EXPECT_EQ(PlatWaitReadable(receiver_, 50), 0);
  uint32_t waited = PlatMilliseconds() - start;
  EXPECT_GE(waited, 49u);
  EXPECT_LT(waited, 1000u);
  ASSERT_EQ(PlatSendTo(sender_, "ab", 2, &to_), 2);
  EXPECT_EQ(PlatWaitReadable(receiver_, 2000), 1);
}

uint32_t ConnectAndReadAll(void* port) {
  PlatSocket s = PlatOpenTcpSocket();
  uint16_t p = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(port));
  PlatSockAddrIn local = {kPlatAfInet, 0, PlatHostToNet32(0x7f000001)};
  PlatSockAddrIn remote = {kPlatAfInet, p, PlatHostToNet32(0x7f000001)};
  if (PlatBind(s, &local) != 0 || PlatConnect(s, &remote) != 0) return 0;
  char buffer[4096];
  uint32_t total = 0;
  for (;;) {
    int n = PlatRecv(s, buffer, sizeof buffer);
    if (n <= 0) break;
    total += static_cast<uint32_t>(n);
  }
  PlatCloseSocket(s);
  return total;
}

// A blocking reader on a worker thread sees the data and then the peer's
// close, as the HTTP exchange relies on.
TEST(Win32Tcp, BlockingReceiveEndsWhenThePeerCloses) {
  ASSERT_EQ(PlatNetStartup(1, 1), 0);
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(0x7f000001);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  int len = sizeof a;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  PlatThread reader = PlatStartThread(
      ConnectAndReadAll, reinterpret_cast<void*>(uintptr_t{a.sin_port}));
  SOCKET peer = accept(listener, nullptr, nullptr);
  ASSERT_NE(peer, INVALID_SOCKET);
  std::string reply(3000, 'r');
  ASSERT_EQ(send(peer, reply.data(), static_cast<int>(reply.size()), 0),
            static_cast<int>(reply.size()));
  closesocket(peer);
  closesocket(listener);
  uint32_t received = 0;
  ASSERT_TRUE(WaitEnded(reader, &received));
  EXPECT_EQ(received, reply.size());
}

// --- dialogs ----------------------------------------------------------------

struct ProcRecord {
  int inits = 0;
  intptr_t initParam = 0;
  std::vector<int> commands;
};
ProcRecord gRecord;

intptr_t RecordingProc(PlatWindow, uint32_t message, uintptr_t wparam,
                       intptr_t lparam) {
  if (message == kPlatMsgInitDialog) {
    ++gRecord.inits;
    gRecord.initParam = lparam;
    return 1;
  }
  if (message == kPlatMsgCommand) {
    gRecord.commands.push_back(static_cast<int>(wparam & 0xffff));
    return 1;
  }
  return 0;
}

std::string ClassOf(HWND control) {
  char name[64] = {};
  GetClassNameA(control, name, sizeof name);
  return name;
}

const char* ClassOfKind(PlatControlKind kind) {
  switch (kind) {
    case kCtlPushButton:
    case kCtlDefaultButton:
      return "Button";
    case kCtlLabel:
    case kCtlIcon:
      return "Static";
    case kCtlAddress:
      return "SysIPAddress32";
    case kCtlDropDownList:
      return "ComboBox";
    case kCtlProgressBar:
      return "msctls_progress32";
    default:
      return "Edit";
  }
}

// Every template of the dialog table exists as a resource with the same
// controls: their classes, styles and positions in dialog units.
TEST(Win32Dialogs, ResourceTemplatesMatchTheDialogTable) {
  ASSERT_EQ(PlatInitCommonControls(kPlatIccProgress | kPlatIccInternet), 1);
  const PlatDialogTemplate* const* list = nullptr;
  int count = ListDialogTemplates(&list);
  ASSERT_EQ(count, 11);
  for (int i = 0; i < count; ++i) {
    const PlatDialogTemplate& d = *list[i];
    gRecord = ProcRecord();
    PlatWindow w = PlatCreateDialog(PlatDefaultInstance(), d.id, nullptr,
                                    RecordingProc, 1000 + d.id);
    ASSERT_NE(w, nullptr) << d.id;
    HWND h = reinterpret_cast<HWND>(w);
    EXPECT_EQ(gRecord.inits, 1);
    EXPECT_EQ(gRecord.initParam, 1000 + d.id);
    char caption[128];
    GetWindowTextA(h, caption, sizeof caption);
    EXPECT_STREQ(caption, d.caption) << d.id;
    LONG style = GetWindowLongA(h, GWL_STYLE);
    for (LONG bit : {LONG(WS_POPUP), LONG(WS_CAPTION), LONG(WS_SYSMENU),
                     LONG(DS_MODALFRAME)})
      EXPECT_EQ(style & bit, bit) << d.id;

    // The controls in creation order are the table's rows in order.
    HWND c = GetWindow(h, GW_CHILD);
    for (int k = 0; k < d.controlCount; ++k, c = GetWindow(c, GW_HWNDNEXT)) {
      const PlatControlTemplate& t = d.controls[k];
      ASSERT_NE(c, nullptr) << d.id << " row " << k;
      EXPECT_EQ(GetDlgCtrlID(c), t.id) << d.id << " row " << k;
      EXPECT_STREQ(ClassOf(c).c_str(), ClassOfKind(t.kind))
          << d.id << " row " << k;
      LONG cs = GetWindowLongA(c, GWL_STYLE);
      EXPECT_EQ((cs & WS_TABSTOP) != 0, (t.flags & kCtlTabStop) != 0)
          << d.id << " row " << k;
      if (t.kind == kCtlDefaultButton) {
        EXPECT_EQ(cs & 0xf, BS_DEFPUSHBUTTON) << d.id << " row " << k;
      }
      if (t.kind == kCtlTextArea) {
        EXPECT_EQ(cs & (ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL),
                  ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL);
        EXPECT_EQ(cs & (WS_VSCROLL | WS_HSCROLL | WS_BORDER), 0);
      }
      if (t.kind == kCtlPasswordBox) {
        EXPECT_NE(cs & ES_PASSWORD, 0);
      }
      if (t.kind == kCtlIcon) {
        EXPECT_EQ(cs & SS_TYPEMASK, SS_ICON);
      }
      if (t.kind == kCtlDropDownList) {
        EXPECT_EQ(cs & 3, CBS_DROPDOWNLIST) << d.id;
      }
      // The dialog manager converts the origin and the size, each from
      // dialog units to pixels.
      RECT expected = {t.x, t.y, t.width, t.height};
      MapDialogRect(h, &expected);
      RECT actual;
      GetWindowRect(c, &actual);
      MapWindowPoints(nullptr, h, reinterpret_cast<POINT*>(&actual), 2);
      EXPECT_EQ(actual.left, expected.left) << d.id << " row " << k;
      EXPECT_EQ(actual.top, expected.top) << d.id << " row " << k;
      // An icon control takes the size of its icon; a drop-down list's own
      // height is its closed height.
      if (t.kind == kCtlIcon) continue;
      EXPECT_EQ(actual.right - actual.left, expected.right)
          << d.id << " row " << k;
      if (t.kind != kCtlDropDownList) {
        EXPECT_EQ(actual.bottom - actual.top, expected.bottom)
            << d.id << " row " << k;
      }
    }
    EXPECT_EQ(c, nullptr) << d.id << ": more controls than the table";
    EXPECT_EQ(PlatDestroyWindow(w), 1);
  }
}

TEST(Win32Dialogs, TextsListsAndCommandsReachTheProcedure) {
  gRecord = ProcRecord();
  PlatWindow w =
      PlatCreateDialog(PlatDefaultInstance(), 101, nullptr, RecordingProc, 0);
  ASSERT_NE(w, nullptr);
  PlatShowWindow(w);
  EXPECT_EQ(PlatSetWindowText(w, "caption"), 1);
  EXPECT_EQ(PlatSetItemText(w, 1015, "Version 1.2.3"), 1);
  char text[8];
  EXPECT_EQ(PlatGetItemText(w, 1015, text, sizeof text), 7u);
  EXPECT_STREQ(text, "Version");

  EXPECT_EQ(PlatListGetSelection(w, 1017), -1);
  const char* entries[] = {"10.0.0.1", "192.168.1.2", "127.0.0.1"};
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(PlatListAddString(w, 1017, entries[i]), i);
  EXPECT_EQ(PlatListSetSelection(w, 1017, 2), 2);
  EXPECT_EQ(PlatListGetSelection(w, 1017), 2);

  // The close box and the buttons arrive as commands of their ids (after
  // the edit control's own notifications of the text set above).
  gRecord.commands.clear();
  PostMessageA(reinterpret_cast<HWND>(w), WM_SYSCOMMAND, SC_CLOSE, 0);
  SendMessageA(reinterpret_cast<HWND>(w), WM_COMMAND, MAKEWPARAM(1, BN_CLICKED),
               0);
  PlatPumpAllMessages(w);
  EXPECT_EQ(PlatPumpOneMessage(w), 0);
  EXPECT_EQ(gRecord.commands, (std::vector<int>{1, 2}));

  PlatRect r;
  ASSERT_EQ(PlatGetWindowRect(w, &r), 1);
  EXPECT_EQ(PlatMoveWindowToTop(w, -7, 5), 1);
  PlatRect moved;
  ASSERT_EQ(PlatGetWindowRect(w, &moved), 1);
  EXPECT_EQ(moved.left, -7);
  EXPECT_EQ(moved.top, 5);
  EXPECT_EQ(moved.right - moved.left, r.right - r.left);
  EXPECT_EQ(moved.bottom - moved.top, r.bottom - r.top);
  EXPECT_EQ(PlatDestroyWindow(w), 1);
  EXPECT_EQ(PlatDestroyWindow(w), 0);
}

// What the helper thread of the wait test does: posts Cancel to the dialog
// after 50 ms, then sends a datagram 150 ms later.
struct LateArrivals {
  HWND dialog;
  PlatSocket sender;
  PlatSockAddrIn to;
};

uint32_t PostCancelThenSend(void* p) {
  LateArrivals* a = static_cast<LateArrivals*>(p);
  Sleep(50);
  PostMessageA(a->dialog, WM_COMMAND, MAKEWPARAM(2, BN_CLICKED), 0);
  Sleep(150);
  PlatSendTo(a->sender, "ab", 2, &a->to);
  return 0;
}

// The transfer's wait: the dialog's messages are dispatched as they arrive
// while the socket is waited for, a datagram ends the wait at once, and the
// socket is left with no event selected, so that its blocking mode can
// still be changed (the listener's socket is shared with the session).
TEST_F(Win32Sockets, WaitDispatchesTheDialogsMessagesAndLeavesNoEvent) {
  gRecord = ProcRecord();
  PlatWindow w =
      PlatCreateDialog(PlatDefaultInstance(), 110, nullptr, RecordingProc, 0);
  ASSERT_NE(w, nullptr);
  PlatShowWindow(w);
  PlatPumpAllMessages(w);
  gRecord.commands.clear();

  // Nothing arrives: the whole limit.
  uint32_t start = PlatMilliseconds();
  EXPECT_EQ(PlatWaitReadablePumpingMicros(receiver_, w, 50000), 0);
  EXPECT_GE(PlatMilliseconds() - start, 49u);

  // Cancel comes during the wait and is dispatched there; the datagram
  // after it ends the wait long before its limit of 5 s.
  LateArrivals arrivals = {reinterpret_cast<HWND>(w), sender_, to_};
  start = PlatMilliseconds();
  ASSERT_NE(PlatStartThread(PostCancelThenSend, &arrivals), nullptr);
  std::vector<int> seenAtWake;
  EXPECT_EQ(PlatWaitReadablePumpingMicros(receiver_, w, 5000000), 1);
  uint32_t waited = PlatMilliseconds() - start;
  seenAtWake = gRecord.commands;
  EXPECT_GE(waited, 150u);
  EXPECT_LT(waited, 2000u);
  EXPECT_EQ(seenAtWake, (std::vector<int>{2}));

  // A datagram already waiting: at once.
  start = PlatMilliseconds();
  EXPECT_EQ(PlatWaitReadablePumpingMicros(receiver_, w, 5000000), 1);
  EXPECT_LT(PlatMilliseconds() - start, 1000u);

  u_long blocking = 0;
  EXPECT_EQ(ioctlsocket(static_cast<SOCKET>(receiver_), FIONBIO, &blocking), 0)
      << WSAGetLastError();
  EXPECT_EQ(PlatSetNonBlocking(receiver_), 0);
  char in[8];
  EXPECT_EQ(PlatRecvFrom(receiver_, in, sizeof in, nullptr), 2);
  EXPECT_EQ(PlatDestroyWindow(w), 1);
}

// The width in pixels of the icon that window `h` shows at size `which`
// (ICON_BIG or ICON_SMALL); 0 when it has none.
int IconWidth(HWND h, WPARAM which) {
  HICON icon = reinterpret_cast<HICON>(SendMessageA(h, WM_GETICON, which, 0));
  ICONINFO info;
  if (!icon || !GetIconInfo(icon, &info)) return 0;
  BITMAP bitmap = {};
  GetObjectA(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap,
             &bitmap);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return bitmap.bmWidth;
}

int gModalBigIcon = 0, gModalSmallIcon = 0;

intptr_t EndAtOnceProc(PlatWindow w, uint32_t message, uintptr_t, intptr_t) {
  if (message != kPlatMsgInitDialog) return 0;
  HWND h = reinterpret_cast<HWND>(w);
  gModalBigIcon = IconWidth(h, ICON_BIG);
  gModalSmallIcon = IconWidth(h, ICON_SMALL);
  PlatEndDialog(w, 7);
  return 1;
}

// Every dialog, modeless or modal, shows the program's icon in its caption
// and in the task switcher, each at the size the system asks for.
TEST(Win32Dialogs, EveryDialogShowsTheProgramIcon) {
  ASSERT_EQ(PlatInitCommonControls(kPlatIccProgress | kPlatIccInternet), 1);
  const int big = GetSystemMetrics(SM_CXICON);
  const int small = GetSystemMetrics(SM_CXSMICON);
  const PlatDialogTemplate* const* list = nullptr;
  int count = ListDialogTemplates(&list);
  for (int i = 0; i < count; ++i) {
    PlatWindow w = PlatCreateDialog(PlatDefaultInstance(), list[i]->id, nullptr,
                                    RecordingProc, 0);
    ASSERT_NE(w, nullptr) << list[i]->id;
    HWND h = reinterpret_cast<HWND>(w);
    EXPECT_EQ(IconWidth(h, ICON_BIG), big) << list[i]->id;
    EXPECT_EQ(IconWidth(h, ICON_SMALL), small) << list[i]->id;
    EXPECT_EQ(PlatDestroyWindow(w), 1);
  }
  EXPECT_EQ(
      PlatDialogBox(PlatDefaultInstance(), 139, nullptr, EndAtOnceProc, 0), 7);
  EXPECT_EQ(gModalBigIcon, big);
  EXPECT_EQ(gModalSmallIcon, small);
}

// A control's rectangle in the client coordinates of its dialog.
RECT RectIn(HWND dialog, HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Where text area `area` puts the top of line `line` (pixels, client
// coordinates).
int LineTop(HWND area, int line) {
  LRESULT first = SendMessageA(area, EM_LINEINDEX, line, 0);
  return static_cast<int16_t>(
      HIWORD(SendMessageA(area, EM_POSFROMCHAR, first, 0)));
}

// Whether text area `area` draws its last line whole: the line, as high as
// the area spaces its lines, ends inside the rectangle it draws text in.
bool LastLineShown(HWND area) {
  int lines = static_cast<int>(SendMessageA(area, EM_GETLINECOUNT, 0, 0));
  RECT format = {};
  SendMessageA(area, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&format));
  int spacing = LineTop(area, 1) - LineTop(area, 0);
  return LineTop(area, lines - 1) + spacing <= format.bottom;
}

// The warning's text area shows every line it is given. The text of a build
// with a real image fits the template, which stays as it is; the longer
// text of a synthetic build grows the area and the dialog, the buttons
// moving down as far; a text taller than the screen keeps the dialog on the
// screen and scrolls (a scroll bar, and a tab stop for the keys).
TEST(Win32Dialogs, WarningShowsEveryLineOfItsText) {
  char real[1024], synthetic[1024];
  ComposeWarningText(real, sizeof real, 0);
  ComposeWarningText(synthetic, sizeof synthetic, 1);
  std::string tall;
  for (int i = 1; i <= 200; ++i)
    tall += "line " + std::to_string(i) + (i < 200 ? "\r\n" : "");
  RECT work;
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0));
  struct Case {
    const char* text;
    int lines;
    bool fits;  // on the screen without scrolling
  } cases[] = {
      {real, 10, true}, {synthetic, 12, true}, {tall.c_str(), 200, false}};
  for (const Case& k : cases) {
    PlatWindow w =
        PlatCreateDialog(PlatDefaultInstance(), 139, nullptr, RecordingProc, 0);
    ASSERT_NE(w, nullptr);
    HWND h = reinterpret_cast<HWND>(w);
    RECT before[3], window, grown;
    for (int id : {1, 2, 1021})
      before[id == 1021 ? 2 : id - 1] = RectIn(h, GetDlgItem(h, id));
    GetWindowRect(h, &window);
    ASSERT_EQ(PlatSetItemText(w, 1021, k.text), 1);
    HWND area = GetDlgItem(h, 1021);  // perhaps made again
    char back[4096];
    PlatGetItemText(w, 1021, back, sizeof back);
    EXPECT_STREQ(back, k.text);
    ASSERT_EQ(SendMessageA(area, EM_GETLINECOUNT, 0, 0), k.lines);
    RECT now = RectIn(h, area);
    EXPECT_EQ(now.left, before[2].left);
    EXPECT_EQ(now.top, before[2].top);
    int growth = (now.bottom - now.top) - (before[2].bottom - before[2].top);
    GetWindowRect(h, &grown);
    EXPECT_EQ(grown.bottom - grown.top, window.bottom - window.top + growth)
        << k.lines;
    EXPECT_LE(grown.bottom - grown.top, work.bottom - work.top) << k.lines;
    RECT client;
    GetClientRect(h, &client);
    EXPECT_LE(now.bottom, client.bottom) << k.lines;
    for (int id : {1, 2}) {
      RECT b = RectIn(h, GetDlgItem(h, id));
      EXPECT_EQ(b.top, before[id - 1].top + growth) << k.lines << " " << id;
      EXPECT_EQ(b.top - now.bottom, before[id - 1].top - before[2].bottom);
    }
    LONG style = GetWindowLongA(area, GWL_STYLE);
    if (k.fits) {
      EXPECT_TRUE(LastLineShown(area)) << k.lines;
      EXPECT_EQ(style & (WS_VSCROLL | WS_TABSTOP), 0) << k.lines;
    } else {
      EXPECT_EQ(style & (WS_VSCROLL | WS_TABSTOP), WS_VSCROLL | WS_TABSTOP);
      // The scroll bar is drawn beside the text, and its range is the text.
      RECT inside;
      GetClientRect(area, &inside);
      EXPECT_LE(inside.right,
                now.right - now.left - GetSystemMetrics(SM_CXVSCROLL));
      SCROLLINFO bar = {};
      bar.cbSize = sizeof bar;
      bar.fMask = SIF_RANGE | SIF_PAGE;
      ASSERT_TRUE(GetScrollInfo(area, SB_VERT, &bar));
      EXPECT_EQ(bar.nMax - bar.nMin + 1, k.lines);
      EXPECT_LT(static_cast<int>(bar.nPage), k.lines);
      EXPECT_FALSE(LastLineShown(area));  // until scrolled
    }
    if (k.text == real) {  // exactly the template
      EXPECT_EQ(growth, 0);
    } else if (k.fits) {
      EXPECT_GT(growth, 0);
    }
    EXPECT_EQ(PlatDestroyWindow(w), 1);
  }
}

// Every one-line label shows its whole text in the dialog font. Needs the
// real "MS Sans Serif" (wine's own fonts in the prefix): a substitute font
// of other widths would judge other pictures than a Windows user sees.
TEST(Win32Dialogs, OneLineLabelsShowTheirWholeText) {
  ASSERT_EQ(PlatInitCommonControls(kPlatIccProgress | kPlatIccInternet), 1);
  const PlatDialogTemplate* const* list = nullptr;
  int count = ListDialogTemplates(&list);
  int checked = 0;
  for (int i = 0; i < count; ++i) {
    const PlatDialogTemplate& d = *list[i];
    PlatWindow w = PlatCreateDialog(PlatDefaultInstance(), d.id, nullptr,
                                    RecordingProc, 0);
    ASSERT_NE(w, nullptr) << d.id;
    HWND h = reinterpret_cast<HWND>(w);
    HDC dc = GetDC(h);
    HGDIOBJ old = SelectObject(
        dc, reinterpret_cast<HFONT>(SendMessageA(h, WM_GETFONT, 0, 0)));
    char face[64] = {};
    GetTextFaceA(dc, sizeof face, face);
    EXPECT_STREQ(face, "MS Sans Serif") << d.id;
    HWND c = GetWindow(h, GW_CHILD);
    for (int k = 0; k < d.controlCount; ++k, c = GetWindow(c, GW_HWNDNEXT)) {
      const PlatControlTemplate& t = d.controls[k];
      if (t.kind != kCtlLabel || t.height > 8 || !t.text[0]) continue;
      SIZE text;
      ASSERT_TRUE(GetTextExtentPoint32A(
          dc, t.text, static_cast<int>(strlen(t.text)), &text));
      RECT client;
      GetClientRect(c, &client);
      EXPECT_LE(text.cx, client.right)
          << d.id << " \"" << t.text << "\" is cut";
      ++checked;
    }
    SelectObject(dc, old);
    ReleaseDC(h, dc);
    EXPECT_EQ(PlatDestroyWindow(w), 1);
  }
  EXPECT_GT(checked, 10);
}

}  // namespace
