// Socket layer, byte order and this host's addresses.
//
// Sockets are opaque handles; socket addresses carry the port and the
// address in network byte order, as they travel on the wire. Everything
// above this layer keeps addresses and ports in host byte order and converts
// only through MakeSocketAddress / SplitSocketAddress
// (process/socket_address.h).
#pragma once

#include <cstdint>

typedef intptr_t PlatSocket;
constexpr PlatSocket kPlatInvalidSocket = -1;

constexpr uint16_t kPlatAfInet = 2;

// An IPv4 socket address: family, then port and address in network order.
struct PlatSockAddrIn {
  uint16_t family;
  uint16_t port;     // network byte order
  uint32_t address;  // network byte order
};

// Starts the socket layer for version major.minor; 0 on success.
int PlatNetStartup(int major, int minor);

uint32_t PlatHostToNet32(uint32_t value);
uint16_t PlatHostToNet16(uint16_t value);
uint32_t PlatNetToHost32(uint32_t value);
uint16_t PlatNetToHost16(uint16_t value);

// Both return kPlatInvalidSocket on failure. Sockets start out blocking.
PlatSocket PlatOpenTcpSocket(void);
PlatSocket PlatOpenUdpSocket(void);

// 0 on success, -1 on failure.
int PlatBind(PlatSocket socket, const PlatSockAddrIn* address);
int PlatConnect(PlatSocket socket, const PlatSockAddrIn* address);
int PlatSetNonBlocking(PlatSocket socket);
void PlatCloseSocket(PlatSocket socket);

// Byte count, or -1 on failure. PlatRecv gives 0 when the peer closed.
int PlatSend(PlatSocket socket, const void* bytes, int length);
int PlatRecv(PlatSocket socket, void* bytes, int capacity);
int PlatSendTo(PlatSocket socket, const void* bytes, int length,
               const PlatSockAddrIn* to);
// One datagram. -1 when nothing is waiting on a non-blocking socket, on any
// error, and for a datagram longer than the capacity (it is discarded whole).
int PlatRecvFrom(PlatSocket socket, void* bytes, int capacity,
                 PlatSockAddrIn* from);

// Waits at most `milliseconds` until the socket has something to read.
// 1 readable, 0 timed out, -1 error.
int PlatWaitReadable(PlatSocket socket, int milliseconds);

// Real time in microseconds for pacing the waits for sockets: monotonic,
// wraps to 0 after 2^32 us (about 71 minutes); the test clock double
// (platform/testing.h) does not touch it. Does not block. It belongs to the
// socket layer so that a double of that layer keeps a clock of its own,
// advanced by its own waits.
uint32_t PlatWaitClockMicros(void);

// Blocks at most `microseconds` of real time until the socket has something
// to read; with kPlatInvalidSocket it sleeps that long. 1 readable, 0 timed
// out, -1 error.
int PlatWaitReadableMicros(PlatSocket socket, uint32_t microseconds);

// The IPv4 addresses of this host, host byte order, ended by a 0 entry;
// null when the host's addresses cannot be found. The first is the one most
// likely to face a device on the LAN (on Linux: the interface that holds the
// default route, then interfaces with a carrier, physical before virtual, in
// interface order; loopback last). The list stays valid for
// the life of the process.
const uint32_t* PlatLookupHostAddresses(void);
