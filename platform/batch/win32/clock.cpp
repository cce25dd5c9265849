/*
 * Returns seconds from the Windows performance counter; the origin is arbitrary, so values serve
 * as intervals.
 */
#include "platform/batch/clock.h"

#include <windows.h>

double Now(void) {
  static const double perSecond = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return static_cast<double>(c.QuadPart) / perSecond;
}
