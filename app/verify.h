// The flash wait and the verification that follow a transfer: the wizard's
// last step, which it hands the TFTP listener (tftp/listener.h) and which
// runs on the listener's thread.
#pragma once

#include <cstdint>

#include "platform/dialog.h"

// The flash wait counts in steps of 2^kFlashStepShift ms (32 ms): its
// length, and the range and positions of the upload dialog's bar while it
// runs, are in these steps.
constexpr int kFlashStepShift = 5;
constexpr uint32_t kFlashStepMs = 1u << kFlashStepShift;

// The verdicts of VerifyUpgrade that are failures: the transfer did not
// end, or the device reports another version than the image's.
extern const char kUploadIncompleteText[];
extern const char kVersionMismatchText[];

// Flash wait length in kFlashStepMs steps for a display name.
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
