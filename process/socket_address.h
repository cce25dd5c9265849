// Socket addresses in host byte order: the only conversions between the
// host-order values that the program keeps and the platform's socket
// address, for the HTTP exchange and the TFTP server alike.
#pragma once

#include <cstdint>

#include "platform/net.h"

PlatSockAddrIn MakeSocketAddress(uint32_t address, uint16_t port);
void SplitSocketAddress(const PlatSockAddrIn* socketAddress, uint32_t* address,
                        uint16_t* port);

// Binds the socket to address and the first port from firstPort on (rising,
// at most `attempts` ports) that is free; the port, or -1 when none was.
int32_t BindFirstFreePort(PlatSocket socket, uint32_t address,
                          uint16_t firstPort, int attempts);
