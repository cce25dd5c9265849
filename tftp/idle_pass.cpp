/*
 * Measures time in fixed-length passes from a start mark on the wait clock. A loop can ask how
 * much of its due passes is left, or wait, pumping a dialog, until they end. IdlePassesEnded
 * counts the whole passes gone by and moves the mark forward by them.
 */
#include "tftp/idle_pass.h"

void BeginIdlePass(IdlePass* pass, uint32_t lengthMicros) {
  BeginIdlePassAt(pass, PlatWaitClockMicros(), lengthMicros);
}

void BeginIdlePassAt(IdlePass* pass, uint32_t nowMicros,
                     uint32_t lengthMicros) {
  pass->startMicros = nowMicros;
  // A zero length becomes 1, so the divisions below never divide by zero.
  pass->lengthMicros = lengthMicros ? lengthMicros : 1;
}

namespace {

// At least one pass, and no more than the clock can measure.
uint32_t ClampPasses(const IdlePass* pass, uint32_t passesDue) {
  // Keeps passes times length within 32 bits, e.g. a length of 1000 µs allows at most 4294967
  // passes.
  const uint32_t most = 0xFFFFFFFFu / pass->lengthMicros;
  if (passesDue < 1) return 1;
  return passesDue > most ? most : passesDue;
}

}  // namespace

uint32_t IdlePassMicrosLeft(const IdlePass* pass, uint32_t passesDue) {
  const uint32_t dueMicros = ClampPasses(pass, passesDue) * pass->lengthMicros;
  // Unsigned subtraction keeps the elapsed time right across a wrap of the clock.
  uint32_t elapsed = PlatWaitClockMicros() - pass->startMicros;
  return elapsed < dueMicros ? dueMicros - elapsed : 0;
}

uint32_t IdlePassesEnded(IdlePass* pass, PlatSocket socket, int socketEmpty,
                         PlatWindow dialog, uint32_t passesDue) {
  passesDue = ClampPasses(pass, passesDue);
  const uint32_t dueMicros = passesDue * pass->lengthMicros;
  uint32_t elapsed = PlatWaitClockMicros() - pass->startMicros;
  // Waits only while nothing is queued on the socket; a readable socket can end the wait early.
  if (elapsed < dueMicros && socketEmpty) {
    PlatWaitReadablePumpingMicros(socket, dialog, dueMicros - elapsed);
    elapsed = PlatWaitClockMicros() - pass->startMicros;
  }
  uint32_t passes = elapsed / pass->lengthMicros;
  // The part of a pass that has gone by stays in the pass under way.
  pass->startMicros += elapsed - elapsed % pass->lengthMicros;
  return passes < passesDue ? passes : passesDue;
}
