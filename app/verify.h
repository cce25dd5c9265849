// The flash wait and the verification that follow a transfer: the wizard's
// last step, which it hands the TFTP listener (tftp/listener.h) and which
// runs on the listener's thread.
#pragma once

#include <cstdint>

#include "platform/dialog.h"

// Flash wait length in 32 ms units for a display name.
uint32_t FlashWaitUnits(const char* displayName);

// Waits the model's flash time while the upload dialog shows the progress,
// then closes the dialog.
void WaitForFlash(PlatWindow uploadDialog);

// Reports an incomplete transfer, or re-reads the status page of the device
// at `deviceAddress` and compares the reported software version with the
// image's.
void VerifyUpgrade(int transferOutcome, uint32_t localAddress,
                   uint32_t deviceAddress);

// The listener's step after each transfer (a TftpAfterTransfer): the flash
// wait on the upload dialog, then the verification. The status page is read
// again from the device that the user named, which answered the status
// query and the trigger, not from whoever fetched the image: a host that
// took the image in its place must not be able to vouch for it.
void FinishUpgrade(int transferOutcome, PlatWindow uploadDialog,
                   uint32_t localAddress);
