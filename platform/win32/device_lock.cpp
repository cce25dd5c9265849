#include "platform/device_lock.h"

#include <windows.h>

#include <cstdio>

#include "platform/win32/device_lock.h"

namespace {

constexpr int kClaims = 16;
uint32_t gClaimed[kClaims];
int gClaimCount = 0;
SRWLOCK gClaimLock = SRWLOCK_INIT;
volatile LONG gMode = kWin32ClaimTake;

void MutexName(uint32_t address, char* name, size_t size) {
  snprintf(name, size, "Global\\dux-upgrade-device-%u.%u.%u.%u", address >> 24,
           (address >> 16) & 255, (address >> 8) & 255, address & 255);
}

// Whether another process holds the claim, without taking it.
int ClaimFree(uint32_t address) {
  char name[64];
  MutexName(address, name, sizeof name);
  HANDLE h = OpenMutexA(SYNCHRONIZE, FALSE, name);
  if (h) {
    CloseHandle(h);
    return 0;
  }
  return GetLastError() == ERROR_ACCESS_DENIED ? 0 : 1;
}

}  // namespace

void Win32SetClaimMode(Win32ClaimMode mode) {
  InterlockedExchange(&gMode, mode);
}

// The claim is a named mutex in the global namespace of this host; its
// handle stays open for the life of the process, and the system closes it
// when the process ends, however it ends. Whoever creates the name first
// holds the claim: it is never waited for.
int PlatClaimDevice(uint32_t address) {
  const LONG mode = InterlockedCompareExchange(&gMode, 0, 0);
  if (mode == kWin32ClaimNone) return 1;
  if (mode == kWin32ClaimProbe) return ClaimFree(address);
  AcquireSRWLockExclusive(&gClaimLock);
  int result = 1;
  bool known = false;
  for (int i = 0; i < gClaimCount; ++i) known = known || gClaimed[i] == address;
  if (!known) {
    char name[64];
    MutexName(address, name, sizeof name);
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
