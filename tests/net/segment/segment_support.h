// Shared pieces of the tests on the namespace segment.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline std::string DottedQuad(uint32_t a) {
  char text[16];
  snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255,
           (a >> 8) & 255, a & 255);
  return text;
}
