#include "platform/device_lock.h"

#include <windows.h>

#include <cstdio>

namespace {

constexpr int kClaims = 16;
uint32_t gClaimed[kClaims];
int gClaimCount = 0;
SRWLOCK gClaimLock = SRWLOCK_INIT;

}  // namespace

// The claim is a named mutex in the global namespace of this host; its
// handle stays open for the life of the process, and the system closes it
// when the process ends, however it ends. Whoever creates the name first
// holds the claim: it is never waited for.
int PlatClaimDevice(uint32_t address) {
  AcquireSRWLockExclusive(&gClaimLock);
  int result = 1;
  bool known = false;
  for (int i = 0; i < gClaimCount; ++i) known = known || gClaimed[i] == address;
  if (!known) {
    char name[64];
    snprintf(name, sizeof name, "Global\\dux-upgrade-device-%u.%u.%u.%u",
             address >> 24, (address >> 16) & 255, (address >> 8) & 255,
             address & 255);
    HANDLE h = CreateMutexA(nullptr, FALSE, name);
    const DWORD error = GetLastError();
    if (h && error == ERROR_ALREADY_EXISTS) {
      CloseHandle(h);
      result = 0;
    } else if (!h && error == ERROR_ACCESS_DENIED) {
      result = 0;  // made by another user's process, which holds it
    } else if (h && gClaimCount < kClaims) {
      gClaimed[gClaimCount++] = address;
    }
  }
  ReleaseSRWLockExclusive(&gClaimLock);
  return result;
}

// A named mutex does not tell who holds it.
void PlatDeviceClaimHolder(uint32_t address, char* out, int capacity) {
  (void)address;
  if (capacity > 0) out[0] = 0;
}
