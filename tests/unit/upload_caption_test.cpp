// The upload dialog's captions read back as they were written: what a
// frontend without a person learns of the transfer and the flash wait.
#include "ui/upload_caption.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "process/state.h"

namespace {

const uint32_t kStages[] = {kStageTarget, kStageTransition};
// As typed: the longest dotted quad, the '*' separators that the address
// dialog takes, and the longest text the wizard keeps.
const char* const kAddresses[] = {"10.1.0.9", "255.255.255.255", "10*1*0*9",
                                  "0123456789012345678901234567890"};

TEST(UploadCaption, TransferCaptionReadsBackItsStageAndCount) {
  const struct {
    int32_t bytes, total;
  } counts[] = {{0, 0},
                {0, 4054270},
                {512, 4054270},
                {4054270, 4054270},
                {INT32_MAX, INT32_MAX}};
  for (uint32_t stage : kStages) {
    for (const char* address : kAddresses) {
      for (const auto& n : counts) {
        char caption[192];
        FormatTransferCaption(caption, sizeof caption, stage, address, n.bytes,
                              n.total);
        UploadCaption u = ParseUploadCaption(caption);
        EXPECT_EQ(u.kind, kCaptionTransfer) << caption;
        EXPECT_EQ(u.stage, stage) << caption;
        EXPECT_EQ(u.bytes, n.bytes) << caption;
        EXPECT_EQ(u.total, n.total) << caption;
      }
    }
  }
}

TEST(UploadCaption, FlashCaptionReadsBackItsStage) {
  for (uint32_t stage : kStages) {
    for (const char* address : kAddresses) {
      char caption[192];
      FormatFlashCaption(caption, sizeof caption, stage, address);
      UploadCaption u = ParseUploadCaption(caption);
      EXPECT_EQ(u.kind, kCaptionFlash) << caption;
      EXPECT_EQ(u.stage, stage) << caption;
    }
  }
}

// Captions that tell neither: the dialog template's own, other dialogs',
// and a transfer's whose count is not two whole numbers that fit.
TEST(UploadCaption, OtherCaptionsTellNothing) {
  const char* const captions[] = {
      "",
      "Uploading Firmware To DUX",
      "Connecting with DUX@10.1.0.9",
      "DUX@10.1.0.9 Upgrade Successful!",
      "Uploading Target Firmware to DUX@10.1.0.9",
      "Uploading Target Firmware to DUX@10.1.0.9 Bytes",
      "Uploading Target Firmware to DUX@10.1.0.9 512/ Bytes",
      "Uploading Target Firmware to DUX@10.1.0.9 /512 Bytes",
      "Uploading Target Firmware to DUX@10.1.0.9 512 Bytes",
      "Uploading Target Firmware to DUX@10.1.0.9 5x2/1024 Bytes",
      "Uploading Target Firmware to DUX@10.1.0.9 512/1024Bytes",
      "Uploading Target Firmware to DUX@10.1.0.9 2147483648/1 Bytes",
      "Uploading Target Firmware to DUX@10.1.0.9 99999999999/1 Bytes",
      "Uploading Target Firmware to 10.1.0.9 512/1024 Bytes",
      "Uploading Tarqet Firmware to DUX@10.1.0.9 512/1024 Bytes",
      "Updating Firmware to DUX@10.1.0.9",
  };
  for (const char* caption : captions)
    EXPECT_EQ(ParseUploadCaption(caption).kind, kCaptionOther) << caption;
}

// A short buffer takes the caption's beginning and its NUL, and not a byte
// beyond; a long enough one the whole caption.
TEST(UploadCaption, WritesNoFurtherThanItsCapacity) {
  const std::string transfer =
      "Uploading Target Firmware to DUX@255.255.255.255 4054270/4054270 Bytes";
  const std::string flash =
      "Updating Transition Firmware to DUX@255.255.255.255";
  for (int capacity = 1; capacity <= 80; ++capacity) {
    char buffer[96];
    memset(buffer, '#', sizeof buffer);
    int n = FormatTransferCaption(buffer, capacity, kStageTarget,
                                  "255.255.255.255", 4054270, 4054270);
    EXPECT_EQ(std::string(buffer, strnlen(buffer, sizeof buffer)),
              transfer.substr(0, static_cast<size_t>(capacity - 1)));
    EXPECT_EQ(n, static_cast<int>(strlen(buffer)));
    for (int i = capacity; i < static_cast<int>(sizeof buffer); ++i)
      ASSERT_EQ(buffer[i], '#') << capacity << " " << i;
    memset(buffer, '#', sizeof buffer);
    n = FormatFlashCaption(buffer, capacity, kStageTransition,
                           "255.255.255.255");
    EXPECT_EQ(std::string(buffer, strnlen(buffer, sizeof buffer)),
              flash.substr(0, static_cast<size_t>(capacity - 1)));
    EXPECT_EQ(n, static_cast<int>(strlen(buffer)));
    for (int i = capacity; i < static_cast<int>(sizeof buffer); ++i)
      ASSERT_EQ(buffer[i], '#') << capacity << " " << i;
  }
}

}  // namespace
