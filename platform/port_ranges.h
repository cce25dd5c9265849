// The ports below 1024 that the TFTP listener found held, as the backends
// record them (a bit per port) and tell them ("69-72, 80"). Header only:
// shared by the POSIX and Windows backends, which link no common library.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

// Writes the ports whose bit is set in `bits` (1024 bits, port p at bit
// p % 8 of byte p / 8) into `out` as ranges ("69-167, 200"), NUL-terminated,
// as many whole ranges as `capacity` bytes hold. Never blocks.
inline void FormatPortRanges(const uint8_t* bits, char* out, int capacity) {
  if (capacity <= 0) return;
  out[0] = 0;
  auto isBusy = [bits](int port) {
    return port < 1024 && (bits[port / 8] >> (port % 8) & 1);
  };
  int length = 0;
  for (int port = 0; port < 1024; ++port) {
    if (!isBusy(port) || (port > 0 && isBusy(port - 1))) continue;
    int last = port;
    while (isBusy(last + 1)) ++last;
    char range[32];  // ", " and two ints of any sign: 26 bytes
    if (last == port)
      snprintf(range, sizeof range, "%s%d", length ? ", " : "", port);
    else
      snprintf(range, sizeof range, "%s%d-%d", length ? ", " : "", port, last);
    const int n = static_cast<int>(strlen(range));
    if (length + n >= capacity) break;
    memcpy(out + length, range, static_cast<size_t>(n) + 1);
    length += n;
  }
}
