// dux-bench-server: the program's own TFTP listener and session, on the
// scripted frontend, serving the embedded image once to whoever asks for the
// given name, on 127.0.0.1 or the address given. No dialog is drawn; the clock
// double makes the flash wait pass at once, and the re-query goes to an address
// where nothing answers. Prints the bound port on stdout, then serves; the
// process ends with the session. With --hold the flash wait runs on the real
// clock instead, so the process holds still after the transfer (about one
// wake-up every 32 ms) until it is killed: a measurement of the transfer's CPU
// then takes in nothing of what follows it. With --no-bars the frontend
// draws no progress bar, as the batch program's device process: the waiting
// listener then sleeps until the read request.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/verify.h"
#include "firmware/firmware.h"
#include "firmware/product.h"
#include "platform/frontend.h"
#include "platform/net.h"
#include "platform/scripted/scripted.h"
#include "platform/testing.h"
#include "process/frame.h"
#include "process/state.h"
#include "tftp/listener.h"
#include "web/digest.h"

int main(int argc, char** argv) {
  bool blind = false;
  bool hold = false;
  bool bars = true;
  uint32_t local = 0x7F000001;  // 127.0.0.1
  bool good = argc >= 2 && argv[1][0] == '/';
  for (int i = 2; good && i < argc; ++i) {
    unsigned a, b, c, d;
    char end;
    if (strcmp(argv[i], "--blind-sleep") == 0) {
      blind = true;
    } else if (strcmp(argv[i], "--hold") == 0) {
      hold = true;
    } else if (strcmp(argv[i], "--no-bars") == 0) {
      bars = false;
    } else if (strcmp(argv[i], "--address") == 0 && i + 1 < argc &&
               sscanf(argv[++i], "%u.%u.%u.%u%c", &a, &b, &c, &d, &end) == 4 &&
               a < 256 && b < 256 && c < 256 && d < 256) {
      local = (a << 24) | (b << 16) | (c << 8) | d;
    } else {
      good = false;
    }
  }
  if (!good) {
    fprintf(
        stderr,
        "usage: dux-bench-server /NAME [--blind-sleep] [--hold] [--no-bars] "
        "[--address A.B.C.D]\n");
    return 2;
  }
  // A blind 1 ms sleep per idle pass instead of the wait for the socket.
  PlatTestSetBlindWait(blind ? 1 : 0);
  ScriptedInstall();
  ScriptedDrawBars(bars);
  if (!hold) PlatTestSetClockDouble(1000000, 0);
  PlatNetStartup(1, 1);
  gInstance = PlatDefaultInstance();
  memset(&gDigestState, 0, sizeof gDigestState);
  UpgradeStage.store(kStageTarget);
  LoadFirmwareImages(kStageTarget);
  IdentifyProduct(gTargetImage.header, &gProductProfile);
  strcpy(DeviceAddressText, "127.0.0.9");
  DeviceAddress = 0x7F000009;
  SetTftpFileName(argv[1]);
  uint16_t port = StartTftpListener(local, FinishUpgrade);
  printf("%u\n", port);
  fflush(stdout);
  // The clock double shortens every PlatSleep; wait for the end for real.
  for (;;) pause();
}
