// The TFTP transfer session: serves one accepted read request, then runs the
// step that follows a transfer (the flash wait and the verification).
#pragma once

#include <cstdint>

#include "platform/dialog.h"
#include "platform/net.h"
#include "tftp/listener.h"

struct TftpSession {
  PlatSocket socket;  // the listener's, borrowed
  uint32_t localAddress;
  uint32_t peerAddress;
  uint16_t peerPort;
  unsigned char packetBuffer[kTftpBufferSize];
  uint32_t nextBlock;  // 0: the option acknowledgement is awaited
  uint32_t imageSize;
  uint32_t blockCount;
  uint32_t lastBlockSize;
  int32_t bytesAcknowledged;
  uint32_t currentBlockSize;
};

constexpr int kTftpBlockSize = 512;
// An idle pass is 1 ms of real time (tftp/idle_pass.h): the last packet is
// repeated after every 100 ms of silence and the transfer given up after
// 3 s without a good ACK, however many other datagrams arrive.
constexpr uint32_t kTftpIdlePassMicros = 1000;
constexpr int kTftpIdlePassesPerRepeat = 100;
constexpr int kTftpExpiriesToGiveUp = 30;
// The upload dialog shows a new frame of progress at most this often.
constexpr uint32_t kProgressFrameMicros = 50000;
constexpr int kTransferComplete = 0;
constexpr int kTransferIncomplete = 1;

// Serves the image of the current stage to peer address:port from the
// listener's socket behind the upload dialog, then runs `afterTransfer`
// with the outcome and the dialog, still open. Returns 0.
int RunTftpSession(PlatSocket socket, uint32_t localAddress,
                   uint32_t peerAddress, uint16_t peerPort,
                   TftpAfterTransfer afterTransfer);

// The transfer alone, on a prepared session, with `dialog` as the upload
// dialog (null for none); returns kTransferComplete or kTransferIncomplete.
int RunTftpTransfer(TftpSession* session, const unsigned char* image,
                    PlatWindow dialog);

void SendOptionAck(PlatSocket socket, unsigned char* packetBuffer,
                   const PlatSockAddrIn* peer, uint32_t imageSize);
void SendDataBlock(PlatSocket socket, unsigned char* packetBuffer,
                   const unsigned char* data, uint32_t dataSize,
                   uint32_t blockNumber, const PlatSockAddrIn* peer);
