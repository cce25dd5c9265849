// The upload dialog's captions: the transfer's, with the bytes that the
// device has acknowledged, and the flash wait's. A frontend that follows an
// upgrade without a person at the screen reads them back with
// ParseUploadCaption, which knows the same words.
#pragma once

#include <cstdint>

// "Uploading Target Firmware to DUX@10.1.0.9 1024/4054270 Bytes" for
// `stage` (kStageTarget or kStageTransition) and the address as typed.
// Writes at most `capacity` bytes, NUL included; returns the characters
// written.
int FormatTransferCaption(char* out, int capacity, uint32_t stage,
                          const char* address, int32_t bytes, int32_t total);

// "Updating Transition Firmware to DUX@10.1.0.9", bounded as above.
int FormatFlashCaption(char* out, int capacity, uint32_t stage,
                       const char* address);

constexpr int kCaptionOther = 0;     // none of the two
constexpr int kCaptionTransfer = 1;  // FormatTransferCaption's
constexpr int kCaptionFlash = 2;     // FormatFlashCaption's

// What a caption tells.
struct UploadCaption {
  int kind;        // kCaptionOther, kCaptionTransfer or kCaptionFlash
  uint32_t stage;  // kStageTarget or kStageTransition
  int32_t bytes;   // a transfer's: acknowledged so far, of `total`
  int32_t total;
};

// Reads a NUL-terminated caption as the two functions above write it; any
// other caption (the dialog template's own among them) is kCaptionOther.
UploadCaption ParseUploadCaption(const char* caption);
