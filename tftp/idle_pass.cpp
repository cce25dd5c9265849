#include "tftp/idle_pass.h"

void BeginIdlePass(IdlePass* pass, uint32_t lengthMicros) {
  pass->startMicros = PlatWaitClockMicros();
  pass->lengthMicros = lengthMicros ? lengthMicros : 1;
}

uint32_t IdlePassesEnded(IdlePass* pass, PlatSocket socket, int socketEmpty,
                         PlatWindow dialog, uint32_t passesDue) {
  // At least one pass, and no more than the clock can measure.
  const uint32_t most = 0xFFFFFFFFu / pass->lengthMicros;
  if (passesDue < 1) passesDue = 1;
  if (passesDue > most) passesDue = most;
  const uint32_t dueMicros = passesDue * pass->lengthMicros;
  uint32_t elapsed = PlatWaitClockMicros() - pass->startMicros;
  if (elapsed < dueMicros && socketEmpty) {
    PlatWaitReadablePumpingMicros(socket, dialog, dueMicros - elapsed);
    elapsed = PlatWaitClockMicros() - pass->startMicros;
  }
  uint32_t passes = elapsed / pass->lengthMicros;
  // The part of a pass that has gone by stays in the pass under way.
  pass->startMicros += elapsed - elapsed % pass->lengthMicros;
  return passes < passesDue ? passes : passesDue;
}
