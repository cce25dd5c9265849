#include "tftp/idle_pass.h"

void BeginIdlePass(IdlePass* pass, uint32_t lengthMicros) {
  pass->startMicros = PlatWaitClockMicros();
  pass->lengthMicros = lengthMicros;
}

int IdlePassEnded(IdlePass* pass, PlatSocket socket, int socketEmpty,
                  PlatWindow dialog) {
  uint32_t elapsed = PlatWaitClockMicros() - pass->startMicros;
  if (elapsed < pass->lengthMicros && socketEmpty) {
    PlatWaitReadablePumpingMicros(socket, dialog, pass->lengthMicros - elapsed);
    elapsed = PlatWaitClockMicros() - pass->startMicros;
  }
  if (elapsed < pass->lengthMicros) return 0;
  pass->startMicros += elapsed;
  return 1;
}
