// The batch program's clock.
#pragma once

// Seconds of the monotonic clock, from an arbitrary start (never goes
// back, not moved by changes of the time of day). Never blocks.
double Now(void);
