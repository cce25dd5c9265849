/*
 * Loads the firmware images built into this program as resources and chooses the upgrade's initial
 * stage. The stage is the build's constant unless OverrideInitialStage has set one.
 * LoadFirmwareImages must run before CurrentStageImage or ImageVersionText are used. The
 * transition image is loaded only when the initial stage is the transition stage, and is left
 * untouched otherwise.
 */
#include "firmware/firmware.h"

#include <cstring>

#include "platform/resource.h"
#include "process/frame.h"
#include "process/state.h"

const char kSyntheticImageLabel[] =
    "synthetic test image for the simulated device, not firmware for a real "
    "device";

FirmwareImage gTargetImage;
FirmwareImage gTransitionImage;

namespace {

// -1 until the program overrides the build's initial stage.
int64_t gInitialStageOverride = -1;

void LoadImage(int id, FirmwareImage* image) {
  const unsigned char* bytes = nullptr;
  uint32_t size = 0;
  // The build guarantees both; a broken build still ends with a clear word
  // instead of reading a header that is not there.
  if (!PlatFindResource(kFirmwareResourceType, id, &bytes, &size) ||
      size < static_cast<uint32_t>(kImageHeaderSize)) {
    ReportError("Upgrade Failed: Firmware image missing from this program");
    EndProcess();
  }
  image->bytes = bytes;
  image->size = size;
  // The header copy gets a zero past its bytes, so text read from it ends at the header's end at
  // most.
  memcpy(image->header, bytes, kImageHeaderSize);
  image->header[kImageHeaderSize] = 0;
}

}  // namespace

uint32_t InitialStage(void) {
  // A negative value means no override.
  return gInitialStageOverride >= 0
             ? static_cast<uint32_t>(gInitialStageOverride)
             : kBuildInitialStage;
}

void OverrideInitialStage(uint32_t stage) { gInitialStageOverride = stage; }

void LoadFirmwareImages(uint32_t initialStage) {
  LoadImage(kTargetImageId, &gTargetImage);
  if (initialStage == kStageTransition)
    LoadImage(kTransitionImageId, &gTransitionImage);
}

const char* ImageVersionText(const FirmwareImage* image) {
  return reinterpret_cast<const char*>(image->header + kImageVersionOffset);
}

const FirmwareImage* CurrentStageImage(void) {
  // Every stage other than the target stage gets the transition image.
  return UpgradeStage.load() == kStageTarget ? &gTargetImage
                                             : &gTransitionImage;
}
