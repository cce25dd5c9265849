#include "tftp/listener.h"

#include <cstring>
#include <new>

#include "platform/thread.h"
#include "process/frame.h"
#include "process/socket_address.h"
#include "process/state.h"
#include "resources/dialog_ids.h"
#include "tftp/idle_pass.h"
#include "tftp/session.h"
#include "ui/dialog_texts.h"
#include "ui/dialogs.h"

namespace {

constexpr int kBarRange = 1000;
// The listener's idle pass (tftp/idle_pass.h) is a frame of the waiting
// dialog's bar, as often as the frontend draws one (PlatProgressFrameMicros):
// the bar steps once per elapsed millisecond, as it would with a pass per
// millisecond, while the thread wakes only for the frames that can be seen.
// Where nobody sees the bar, a pass is an hour: the thread sleeps until a
// datagram or the dialog's Cancel (which wakes the wait) comes.
constexpr uint32_t kListenerUnseenPassMicros = 3600u * 1000000u;

uint32_t ListenerIdlePassMicros(PlatWindow dialog) {
  uint32_t frame = PlatProgressFrameMicros(dialog);
  return frame ? frame : kListenerUnseenPassMicros;
}
constexpr uint16_t kOpReadRequest = 1;

PlatWindow OpenWaitingDialog(void) {
  PlatWindow dialog =
      PlatCreateDialog(gInstance, kDlgWaiting, nullptr, AbortOnlyDialogProc, 0);
  PlatShowWindow(dialog);
  PlatProgressSetRange(dialog, kIdProgress, 0, kBarRange);
  PlatProgressSetPos(dialog, kIdProgress, 0);
  // Shown again when the dialog reopens for the target image, so that the
  // user reads the same advice while the device takes its second image.
  PlatSetItemText(dialog, kIdWaitingText, kWaitingHelpText);
  return dialog;
}

uint16_t Opcode(const unsigned char* d) {
  return static_cast<uint16_t>((d[0] << 8) | d[1]);
}

// The table slot that counts `address`, or -1.
int CountSlot(const TftpListener* listener, uint32_t address) {
  for (int i = 0; i < listener->countedSources; ++i)
    if (listener->wrongNames[i].address == address) return i;
  return -1;
}

// A read request in the receive buffer (`length` bytes, from `from`): 1 when
// it is to be served; `expected` receives the name that it was judged by.
int AcceptReadRequest(TftpListener* listener, int length,
                      const PlatSockAddrIn* from, const char* servedName,
                      char* expected) {
  uint32_t address = 0;
  uint16_t port = 0;
  SplitSocketAddress(from, &address, &port);
  if (SourceIsIgnored(listener, address)) {
    DebugTrace("+++ TFTP RRQ from %x ignored\n", address);
    return 0;
  }
  GetTftpFileName(expected, kTftpFileNameSize);
  int right = IsExpectedReadRequest(listener->receiveBuffer, length, expected);
  if (right && strcmp(expected, servedName) != 0) {
    DebugTrace("%s %s\n", expected, listener->receiveBuffer + 2);
    return 1;
  }
  // A late repeat of the request for the image already served is no guess.
  if (!right) CountWrongName(listener, address);
  DebugTrace("+++ Bad TFTP RRQ filename\n");
  return 0;
}

}  // namespace

const char kTftpBindFailedText[] =
    "Upgrade Failed: Can't bind TFTP listener socket";

int IsExpectedReadRequest(const unsigned char* datagram, int length,
                          const char* expectedName) {
  if (length < 3 || Opcode(datagram) != kOpReadRequest) return 0;
  // The name must end inside the bytes received; nothing beyond them is read.
  const void* end = memchr(datagram + 2, 0, static_cast<size_t>(length - 2));
  if (!end) return 0;
  return strcmp(reinterpret_cast<const char*>(datagram + 2), expectedName) == 0
             ? 1
             : 0;
}

void CountWrongName(TftpListener* listener, uint32_t address) {
  int slot = CountSlot(listener, address);
  if (slot < 0 && listener->countedSources < kCountedSources) {
    slot = listener->countedSources++;
    listener->wrongNames[slot].address = address;
    listener->wrongNames[slot].count = 0;
  }
  uint32_t* count = slot >= 0 ? &listener->wrongNames[slot].count
                              : &listener->wrongNamesBeyondTable;
  if (*count <= static_cast<uint32_t>(kWrongNamesAllowed)) *count += 1;
}

int SourceIsIgnored(const TftpListener* listener, uint32_t address) {
  uint32_t count = 0;
  int slot = CountSlot(listener, address);
  if (slot >= 0)
    count = listener->wrongNames[slot].count;
  else if (listener->countedSources >= kCountedSources)
    count = listener->wrongNamesBeyondTable;
  return count > static_cast<uint32_t>(kWrongNamesAllowed) ? 1 : 0;
}

void ForgetWrongNames(TftpListener* listener) {
  listener->countedSources = 0;
  listener->wrongNamesBeyondTable = 0;
}

uint16_t StartTftpListener(uint32_t localAddress,
                           TftpAfterTransfer afterTransfer) {
  TftpListener* listener = new (std::nothrow) TftpListener();
  if (!listener) {
    ReportError("Upgrade Failed: Can't malloc for TFTP listener");
    EndProcess();
  }
  listener->socket = PlatOpenUdpSocket();
  if (listener->socket == kPlatInvalidSocket) {
    ReportError("Upgrade Failed: Can't create TFTP listener socket");
    EndProcess();
  }
  int32_t port = BindFirstFreePort(listener->socket, localAddress,
                                   kFirstTftpPort, kTftpPortAttempts);
  if (port < 0) {
    ReportError(kTftpBindFailedText);
    EndProcess();
  }
  listener->localAddress = localAddress;
  listener->afterTransfer = afterTransfer;
  listener->port = static_cast<uint16_t>(port);
  if (!PlatStartThread(RunTftpListener, listener)) {
    ReportError("Upgrade Failed: Can't start TFTP listener");
    EndProcess();
  }
  return listener->port;
}

uint32_t RunTftpListener(void* p) {
  TftpListener* listener = static_cast<TftpListener*>(p);
  PlatWindow dialog = OpenWaitingDialog();
  PlatSetNonBlocking(listener->socket);
  ForgetWrongNames(listener);
  int bar = 0;
  uint32_t lastStep = PlatMilliseconds();
  IdlePass pass;
  BeginIdlePass(&pass, ListenerIdlePassMicros(dialog));
  // The name of an image already served: a late repeat of its read request
  // must not fetch the next stage's image under the old name.
  char servedName[kTftpFileNameSize] = "";
  for (;;) {
    PlatSockAddrIn from;
    int n = PlatRecvFrom(listener->socket, listener->receiveBuffer,
                         kTftpBufferSize, &from);
    if (n >= 2) {
      switch (Opcode(listener->receiveBuffer)) {
        case 1:
          break;
        case 2:
          DebugTrace("TFTP Rx WRQ?\n");
          n = 0;
          break;
        case 3:
          DebugTrace("TFTP Rx Data?\n");
          n = 0;
          break;
        case 4:
          DebugTrace("TFTP Rx ACK?\n");
          n = 0;
          break;
        case 5:
          DebugTrace("TFTP Rx Error?\n");
          n = 0;
          break;
        default:
          n = 0;
          break;
      }
    }
    char expected[kTftpFileNameSize];
    if (n >= 2 && AcceptReadRequest(listener, n, &from, servedName, expected)) {
      PlatDestroyWindow(dialog);
      uint32_t peerAddress = 0;
      uint16_t peerPort = 0;
      SplitSocketAddress(&from, &peerAddress, &peerPort);
      RunTftpSession(listener->socket, listener->localAddress, peerAddress,
                     peerPort, listener->afterTransfer);
      if (UpgradeStage.load() == kStageTarget) {
        PlatCloseSocket(listener->socket);
        EndProcess();
      }
      memcpy(servedName, expected, sizeof servedName);
      UpgradeStage.store(kStageTarget);
      dialog = OpenWaitingDialog();
      ForgetWrongNames(listener);
      bar = 0;
      lastStep = PlatMilliseconds();
      BeginIdlePass(&pass, ListenerIdlePassMicros(dialog));
      continue;
    }
    // Anything else was dropped; the bar and the dialog move once a pass.
    if (!IdlePassesEnded(&pass, listener->socket, n < 0, dialog, 1)) continue;
    uint32_t now = PlatMilliseconds();
    bar = static_cast<int>(
        (static_cast<uint32_t>(bar) + (now - lastStep) % kBarRange) %
        kBarRange);
    lastStep = now;
    PlatProgressSetPos(dialog, kIdProgress, bar);
    PlatPumpAllMessages(dialog);
  }
}
