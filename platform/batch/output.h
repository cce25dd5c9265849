// Standard output and standard error of dux-upgrade-batch, written without
// ever blocking the run: text is queued in a buffer of the program's own
// and handed to the reader as far as it takes it (SysStreamWrite), from the
// main loop. A reader that stops reading stalls only its own stream; one
// that goes away (a closed pipe, an error) gets nothing more.
#pragma once

#include <string>

#include "platform/batch/system.h"

// Queues `text` for `stream` and writes what the reader takes now. Beyond
// kOutputQueueBytes waiting, text that is not `essential` (results, the
// summary) is dropped.
constexpr size_t kOutputQueueBytes = 8u << 20;
void OutputWrite(SysStream stream, const std::string& text, bool essential);
// Whether text waits for the stream's reader.
bool OutputPending(SysStream stream);
// Whether the stream's reader is still there.
bool OutputOpen(SysStream stream);
// Writes what the readers take now (never blocks); after a wait of the
// backend's, which ends when a reader may take more.
void OutputFlush(void);
// Blocks until every stream is written out, its reader is gone, `seconds`
// have passed (negative: no bound) or, with `stopAtSignal`, an ending
// signal came (signals.h). Returns false when text is left.
bool OutputDrain(double seconds, bool stopAtSignal);
