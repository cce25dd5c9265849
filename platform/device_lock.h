// One upgrade of a device at a time on this host.
#pragma once

#include <cstdint>

// Claims the device at `address` (IPv4, host byte order) for this process:
// 1 when this process now holds the claim (or held it already), 0 when
// another process on this host holds it. The claim lasts until the process
// ends, however it ends (the system releases it, a crash included); it is
// never given back earlier. Any thread; does not block.
int PlatClaimDevice(uint32_t address);

// Who holds the claim of the device at `address`, as words for a message
// ("(process 4242, user alice)"), NUL-terminated in `out` (at most
// `capacity` bytes); empty when the system does not tell. Any thread; does
// not block.
void PlatDeviceClaimHolder(uint32_t address, char* out, int capacity);
