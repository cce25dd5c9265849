// The program entry and start-up: what every frontend's main calls first.
// Start-up fills the process-wide records (process/state.h) on the main
// thread before any other thread starts, so that the threads that follow
// read them without locks.
#include "app/entry.h"

#include <cstdlib>
#include <cstring>

#include "app/wizard.h"
#include "firmware/firmware.h"
#include "firmware/product.h"
#include "platform/net.h"
#include "platform/thread.h"
#include "process/frame.h"
#include "process/state.h"
#include "web/digest.h"

namespace {

// The socket layer's version that the program asks for: 1.1, the oldest
// that has everything it uses (blocking TCP, non-blocking UDP, the host's
// addresses).
constexpr int kSocketLayerMajor = 1;
constexpr int kSocketLayerMinor = 1;

}  // namespace

void FillLocalAddressList(const uint32_t* hostAddresses) {
  for (int i = 0; i < kLocalAddressSlots; ++i) LocalAddressList[i] = 0;
  for (int i = 0; hostAddresses && i < kLocalAddressSlots; ++i) {
    if (hostAddresses[i] == 0) break;
    LocalAddressList[i] = hostAddresses[i];
  }
  SelectedLocalAddress = LocalAddressList[0];
}

void StartUp(void) {
  if (PlatNetStartup(kSocketLayerMajor, kSocketLayerMinor) != 0) {
    ReportError("Upgrade Failed: Winsock init error");
    EndProcess();
  }
  FillLocalAddressList(PlatLookupHostAddresses());
  memset(&gDigestState, 0, sizeof gDigestState);
  srand(PlatProcessSeed());
  PlatInitCommonControls(kPlatIccProgress | kPlatIccInternet);
  UpgradeStage.store(InitialStage());
  LoadFirmwareImages(InitialStage());
  IdentifyProduct(gTargetImage.header, &gProductProfile);
}

int ProgramEntry(PlatInstance instance) {
  if (!PlatRegisterWindowClass(instance, "DuxUpgrade")) return 0;
  gInstance = instance;
  StartUp();
  RunWizard();
  return 0;
}
