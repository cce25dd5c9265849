/*
 * Converts between host-order address and port values and the network-order PlatSockAddrIn, and
 * binds a socket to the first free port of a rising run.
 */
#include "process/socket_address.h"

PlatSockAddrIn MakeSocketAddress(uint32_t address, uint16_t port) {
  PlatSockAddrIn a;
  a.family = kPlatAfInet;
  a.port = PlatHostToNet16(port);
  a.address = PlatHostToNet32(address);
  return a;
}

void SplitSocketAddress(const PlatSockAddrIn* a, uint32_t* address,
                        uint16_t* port) {
  *address = PlatNetToHost32(a->address);
  *port = PlatNetToHost16(a->port);
}

int32_t BindFirstFreePort(PlatSocket socket, uint32_t address,
                          uint16_t firstPort, int attempts) {
  uint16_t port = firstPort;
  for (int i = 0; i < attempts; ++i, ++port) {
    PlatSockAddrIn a = MakeSocketAddress(address, port);
    // Any bind failure moves on to the next port, whatever its cause. With firstPort 69 and 3
    // attempts, the ports tried are 69, 70 and 71.
    if (PlatBind(socket, &a) == 0) return port;
  }
  return -1;
}
