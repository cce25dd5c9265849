#include "tftp/session.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "firmware/firmware.h"
#include "process/frame.h"
#include "process/socket_address.h"
#include "process/state.h"
#include "resources/dialog_ids.h"
#include "tftp/idle_pass.h"
#include "ui/dialogs.h"
#include "ui/upload_caption.h"

namespace {

constexpr uint16_t kOpData = 3;
constexpr uint16_t kOpAck = 4;
constexpr uint16_t kOpOptionAck = 6;

void Put16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>((v >> 8) & 0xff);
  p[1] = static_cast<unsigned char>(v & 0xff);
}

uint16_t Get16(const unsigned char* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// The upload dialog's progress frames: when the last one was drawn, and
// for which ACK (the next block awaited then; 0 before the first).
struct ProgressFrames {
  uint32_t shownAt;
  uint32_t shownBlock;
};

// Shows the ACKs taken so far in the upload dialog: the first good ACK
// (block 0) and the last one always, the others only when the frame on
// screen is at least kProgressFrameMicros old. A caption and a bar change
// cost about a millisecond each on some platforms, more than a block's
// round trip on a LAN, and no eye follows thousands of frames a second. The
// transfer also calls this at the end of its idle passes, so that a frame
// held back is shown once the device falls silent. The dialog's waiting
// messages are taken with every frame, so that Cancel acts while ACKs
// stream in.
void ShowAckProgress(PlatWindow dialog, const TftpSession* s,
                     ProgressFrames* frames, uint32_t now) {
  if (!dialog || s->nextBlock == frames->shownBlock) return;
  if (s->nextBlock != 1 && s->nextBlock <= s->blockCount &&
      now - frames->shownAt < kProgressFrameMicros)
    return;
  frames->shownAt = now;
  frames->shownBlock = s->nextBlock;
  PlatProgressSetPos(dialog, kIdProgress, static_cast<int>(s->nextBlock));
  char caption[192];
  FormatTransferCaption(caption, sizeof caption, UpgradeStage.load(),
                        DeviceAddressText, s->bytesAcknowledged,
                        static_cast<int32_t>(s->imageSize));
  PlatSetWindowText(dialog, caption);
  PlatPumpAllMessages(dialog);
}

// A frame held back is shown once the device has been silent this long,
// and not before, even when it is due sooner: a stream's next ACK comes
// far sooner, and a wait this long for it may begin with the socket layer's
// quick receive (platform/dialog.h), which saves a system call a block.
constexpr uint32_t kHeldFrameSilenceMicros = 42000;
static_assert(kHeldFrameSilenceMicros >=
                  kPlatQuickReceiveMicros + 2 * kTftpIdlePassMicros,
              "the wait after an ACK must be long enough for a quick receive");
constexpr uint32_t kHeldFrameSilencePasses =
    kHeldFrameSilenceMicros / kTftpIdlePassMicros;

// The idle passes of `pass` after which the frame held back is due, or
// kNoFrameDue when the dialog shows the last ACK taken. `silentPasses`: the
// passes that have ended since the last good ACK or packet sent.
constexpr uint32_t kNoFrameDue = 0xFFFFFFFFu;
uint32_t PassesUntilFrameDue(PlatWindow dialog, const TftpSession* s,
                             const ProgressFrames* frames, const IdlePass* pass,
                             uint32_t silentPasses) {
  if (!dialog || s->nextBlock == frames->shownBlock) return kNoFrameDue;
  int32_t due = static_cast<int32_t>(frames->shownAt + kProgressFrameMicros -
                                     pass->startMicros);
  uint32_t passes =
      due <= 0 ? 1
               : (static_cast<uint32_t>(due) + pass->lengthMicros - 1) /
                     pass->lengthMicros;
  if (silentPasses + passes < kHeldFrameSilencePasses)
    passes = kHeldFrameSilencePasses - silentPasses;
  return passes;
}

}  // namespace

void SendOptionAck(PlatSocket socket, unsigned char* packetBuffer,
                   const PlatSockAddrIn* peer, uint32_t imageSize) {
  Put16(packetBuffer, kOpOptionAck);
  int n = 2;
  memcpy(packetBuffer + n, "tsize", 6);
  n += 6;
  n += snprintf(reinterpret_cast<char*>(packetBuffer + n),
                static_cast<size_t>(kTftpBufferSize - n), "%u", imageSize);
  packetBuffer[n++] = 0;
  memcpy(packetBuffer + n, "timeout", 8);
  n += 8;
  packetBuffer[n++] = '5';
  packetBuffer[n++] = 0;
  PlatSendTo(socket, packetBuffer, n, peer);
}

void SendDataBlock(PlatSocket socket, unsigned char* packetBuffer,
                   const unsigned char* data, uint32_t dataSize,
                   uint32_t blockNumber, const PlatSockAddrIn* peer) {
  if (dataSize > static_cast<uint32_t>(kTftpBlockSize))
    dataSize = kTftpBlockSize;
  Put16(packetBuffer, kOpData);
  Put16(packetBuffer + 2, blockNumber & 0xffff);
  if (dataSize) memcpy(packetBuffer + 4, data, dataSize);
  PlatSendTo(socket, packetBuffer, static_cast<int>(4 + dataSize), peer);
}

int RunTftpTransfer(TftpSession* s, const unsigned char* image,
                    PlatWindow dialog) {
  if (dialog) {
    PlatProgressSetRange(dialog, kIdProgress, 0,
                         static_cast<uint16_t>(s->blockCount));
  }
  PlatSetNonBlocking(s->socket);
  PlatSockAddrIn peer = MakeSocketAddress(s->peerAddress, s->peerPort);
  SendOptionAck(s->socket, s->packetBuffer, &peer, s->imageSize);
  int idlePasses = 0;
  int expiries = 0;
  const unsigned char* data = image;
  ProgressFrames progress = {0, 0};
  IdlePass pass;
  BeginIdlePass(&pass, kTftpIdlePassMicros);
  for (;;) {
    // The socket is waited for up to the next decision: the repeat, or the
    // frame held back. Whatever is dropped, the silence is measured in whole
    // idle passes of real time. The dialog's messages are taken with every
    // receive and whenever passes end, also when a flood never lets the
    // socket run empty.
    uint32_t due = static_cast<uint32_t>(kTftpIdlePassesPerRepeat - idlePasses);
    uint32_t frameDue = PassesUntilFrameDue(dialog, s, &progress, &pass,
                                            static_cast<uint32_t>(idlePasses));
    if (frameDue < due) due = frameDue;
    PlatSockAddrIn from;
    int n = PlatRecvFromPumpingMicros(s->socket, s->packetBuffer,
                                      kTftpBufferSize, &from, dialog,
                                      IdlePassMicrosLeft(&pass, due));
    if (n > 0) {
      uint32_t address = 0;
      uint16_t port = 0;
      SplitSocketAddress(&from, &address, &port);
      if (address != s->peerAddress || port != s->peerPort) {
        DebugTrace("Unknown source request in session: %x:%u", address, port);
      } else if (n < 4 || Get16(s->packetBuffer) != kOpAck) {
        // Not an ACK (a repeated read request, an ERROR, a runt): dropped.
      } else if (Get16(s->packetBuffer + 2) != s->nextBlock) {
        // A stale or future ACK: dropped.
      } else {
        s->nextBlock += 1;
        s->bytesAcknowledged += static_cast<int32_t>(s->currentBlockSize);
        idlePasses = 0;
        expiries = 0;
        const uint32_t now = PlatWaitClockMicros();
        ShowAckProgress(dialog, s, &progress, now);
        if (s->nextBlock > s->blockCount) {
          DebugTrace("All blocks ack'd\n");
          return kTransferComplete;
        }
        s->currentBlockSize = s->nextBlock == s->blockCount
                                  ? s->lastBlockSize
                                  : static_cast<uint32_t>(kTftpBlockSize);
        data = s->nextBlock == 1 ? image : data + kTftpBlockSize;
        SendDataBlock(s->socket, s->packetBuffer, data, s->currentBlockSize,
                      s->nextBlock, &peer);
        DebugTrace("Send block %d (%d)\n", s->nextBlock, s->currentBlockSize);
        BeginIdlePassAt(&pass, now, kTftpIdlePassMicros);
        continue;
      }
    }
    uint32_t ended = IdlePassesEnded(&pass, s->socket, 0, dialog, due);
    if (!ended) continue;
    ShowAckProgress(dialog, s, &progress, PlatWaitClockMicros());
    if (dialog) PlatPumpAllMessages(dialog);
    idlePasses += static_cast<int>(ended);
    if (idlePasses < kTftpIdlePassesPerRepeat) continue;
    if (++expiries >= kTftpExpiriesToGiveUp) {
      DebugTrace("Timeout for ack; upgrade failed\n");
      return kTransferIncomplete;
    }
    if (s->nextBlock != 0) {
      DebugTrace("ReSend block %d\n", s->nextBlock);
      SendDataBlock(s->socket, s->packetBuffer, data, s->currentBlockSize,
                    s->nextBlock, &peer);
    } else {
      DebugTrace("ReSend option ack\n");
      SendOptionAck(s->socket, s->packetBuffer, &peer, s->imageSize);
    }
    idlePasses = 0;
  }
}

int RunTftpSession(PlatSocket socket, uint32_t localAddress,
                   uint32_t peerAddress, uint16_t peerPort,
                   TftpAfterTransfer afterTransfer) {
  TftpSession* s = new (std::nothrow) TftpSession();
  if (!s) {
    ReportError("Upgrade Failed: Can't malloc for TFTP session");
    EndProcess();
  }
  s->socket = socket;
  s->localAddress = localAddress;
  s->peerAddress = peerAddress;
  s->peerPort = peerPort;
  s->nextBlock = 0;
  s->bytesAcknowledged = 0;
  const FirmwareImage* image = CurrentStageImage();
  s->imageSize = image->size;
  s->blockCount = s->imageSize / kTftpBlockSize + 1;
  s->lastBlockSize = s->imageSize % kTftpBlockSize;
  DebugTrace("++++size %d, %d, %d\n", s->imageSize, s->lastBlockSize,
             s->blockCount);
  PlatWindow dialog =
      PlatCreateDialog(gInstance, kDlgUpload, nullptr, AbortOnlyDialogProc, 0);
  PlatShowWindow(dialog);
  int outcome = RunTftpTransfer(s, image->bytes, dialog);
  afterTransfer(outcome, dialog, s->localAddress);
  delete s;
  return 0;
}
