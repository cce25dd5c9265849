#include "platform/batch/fleet.h"

#include "app/verify.h"
#include "firmware/firmware.h"
#include "firmware/product.h"
#include "process/state.h"

namespace {

// Seconds given to each image beyond the model's flash wait (the wait for
// the device's request and the transfer), and to the rest of a run.
constexpr int kSecondsPerImage = 300;
constexpr int kSecondsBesides = 300;

}  // namespace

int DefaultTimeoutSeconds(void) {
  const int images = InitialStage() == kStageTransition ? 2 : 1;
  const int flash = static_cast<int>(
      FlashWaitUnits(gProductProfile.displayName) * kFlashStepMs / 1000);
  return kSecondsBesides + images * (flash + 1 + kSecondsPerImage);
}
