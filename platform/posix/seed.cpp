/*
 * Mixes wall-clock seconds and nanoseconds with the process id, multiplied by a constant, into one
 * 32-bit seed.
 */
#include <time.h>
#include <unistd.h>

#include "platform/thread.h"

uint32_t PlatProcessSeed(void) {
  timespec t = {};
  clock_gettime(CLOCK_REALTIME, &t);
  const uint32_t pid = static_cast<uint32_t>(getpid());
  return static_cast<uint32_t>(t.tv_nsec) ^ static_cast<uint32_t>(t.tv_sec) ^
         (pid * 2654435761u);
}
