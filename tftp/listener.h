// The TFTP listener: waits for the device's read request and serves it.
#pragma once

#include <cstdint>

#include "platform/dialog.h"
#include "platform/net.h"

constexpr int kTftpBufferSize = 1024;
constexpr uint16_t kFirstTftpPort = 69;
constexpr int kTftpPortAttempts = 100;

// The failure when none of the kTftpPortAttempts ports from kFirstTftpPort
// could be bound.
extern const char kTftpBindFailedText[];

// A source address that asked for a wrong name more than this many times is
// ignored for the rest of the wait, even when it then asks for the right
// one. A device asks only for the name that it was given, while a host that
// sweeps the 65,536 names that the wizard can make would need thousands.
constexpr int kWrongNamesAllowed = 8;
// Sources whose wrong names are counted one by one, per wait; any further
// source shares one count with the others beyond the table.
constexpr int kCountedSources = 256;

struct WrongNameCount {
  uint32_t address;  // host byte order
  uint32_t count;
};

// What follows each transfer, on the listener's thread, before the listener
// ends the process (target stage) or waits for the next request (transition
// stage). The wizard gives it (app/verify.h: the flash wait, the re-read of
// the status page and the verdict), so that this layer knows nothing of
// HTTP. `outcome`: kTransferComplete or kTransferIncomplete
// (tftp/session.h); `uploadDialog`: the upload dialog, still open, which
// the step closes before it returns; `localAddress`: the listener's.
typedef void (*TftpAfterTransfer)(int outcome, PlatWindow uploadDialog,
                                  uint32_t localAddress);

struct TftpListener {
  uint32_t localAddress;
  TftpAfterTransfer afterTransfer;  // never null
  uint16_t port;
  PlatSocket socket;
  unsigned char receiveBuffer[kTftpBufferSize];
  WrongNameCount wrongNames[kCountedSources];
  int countedSources;
  uint32_t wrongNamesBeyondTable;
};

// Binds UDP port 69 or the first free one up to 168 on `localAddress`,
// starts the listener thread, which runs `afterTransfer` (never null) after
// each transfer, and returns the port. Ends the process when no record,
// socket or port can be had.
uint16_t StartTftpListener(uint32_t localAddress,
                           TftpAfterTransfer afterTransfer);

// The listener thread's body; ends the process.
uint32_t RunTftpListener(void* listener);

// What the listener does with one received datagram: 1 when it is a read
// request for exactly `expectedName` (its NUL inside the received bytes),
// 0 otherwise.
int IsExpectedReadRequest(const unsigned char* datagram, int length,
                          const char* expectedName);

// The wrong-name budget of one wait. Counts a read request for a wrong name
// from `address`.
void CountWrongName(TftpListener* listener, uint32_t address);
// 1 when `address` has asked for a wrong name more than kWrongNamesAllowed
// times in this wait: its requests are ignored.
int SourceIsIgnored(const TftpListener* listener, uint32_t address);
// Forgets every count, for a new wait.
void ForgetWrongNames(TftpListener* listener);
