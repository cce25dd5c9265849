/*
 * Mixes the two 32-bit halves of the performance counter with the process id times a fixed
 * constant into a seed.
 */
#include <windows.h>

#include "platform/thread.h"

uint32_t PlatProcessSeed(void) {
  LARGE_INTEGER counter = {};
  QueryPerformanceCounter(&counter);
  const uint32_t pid = static_cast<uint32_t>(GetCurrentProcessId());
  return static_cast<uint32_t>(counter.QuadPart) ^
         static_cast<uint32_t>(counter.QuadPart >> 32) ^ (pid * 2654435761u);
}
