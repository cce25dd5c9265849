// How this process treats the claim of a device (platform/device_lock.h).
#pragma once

enum PosixClaimMode {
  kClaimTake,   // PlatClaimDevice takes the claim (every upgrade)
  kClaimNone,   // it takes nothing and says 1: a status read conflicts
                // with no one
  kClaimProbe,  // it takes nothing and says whether another process holds
                // the claim (a scan lists such a device as busy)
};

// Before the first PlatClaimDevice; the process's own choice, not inherited.
void PosixSetClaimMode(PosixClaimMode mode);
