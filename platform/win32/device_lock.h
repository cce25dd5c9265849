// How this process treats the claim of a device (platform/device_lock.h).
#pragma once

enum Win32ClaimMode {
  kWin32ClaimTake,   // PlatClaimDevice takes the claim (every upgrade)
  kWin32ClaimNone,   // it takes nothing and says 1: a status read
                     // conflicts with no one
  kWin32ClaimProbe,  // it takes nothing and says whether another process
                     // holds the claim (a scan lists such a device as busy)
};

// Before the first PlatClaimDevice; the process's own choice.
void Win32SetClaimMode(Win32ClaimMode mode);
