/*
 * Converts host-order IPv4 addresses to and from dotted text for the command line.
 */
#include "platform/batch/address.h"

#include <cstdio>

std::string DottedQuad(uint32_t a) {
  char text[16];
  snprintf(text, sizeof text, "%u.%u.%u.%u", (a >> 24) & 0xff, (a >> 16) & 0xff,
           (a >> 8) & 0xff, a & 0xff);
  return text;
}

bool ParseDottedQuad(const std::string& text, uint32_t* address) {
  uint32_t value = 0;
  int numbers = 0;
  size_t i = 0;
  while (numbers < 4) {
    if (numbers > 0) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
    size_t start = i;
    uint32_t n = 0;
    // Taking at most three digits per number keeps n at 999 or below before the range check;
    // "1234.0.0.1" fails because its fourth digit stands where a dot must be.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' &&
           i - start < 3) {
      n = n * 10 + static_cast<uint32_t>(text[i] - '0');
      ++i;
    }
    if (i == start || n > 255) return false;
    value = (value << 8) | n;
    ++numbers;
  }
  if (i != text.size() || value == 0) return false;
  *address = value;
  return true;
}
