// Standard output and standard error of dux-upgrade-batch, written without
// ever blocking the run: text is queued in a buffer of the program's own
// and written as far as the reader takes it, from the main loop. A reader
// that stops reading stalls only its own stream; one that goes away (EPIPE
// or another error, not EAGAIN) gets nothing more.
#pragma once

#include <poll.h>

#include <string>
#include <vector>

// Queues `text` for the stream `fd` (STDOUT_FILENO or STDERR_FILENO) and
// writes what the reader takes now. Beyond kOutputQueueBytes waiting, text
// that is not `essential` (results, the summary) is dropped.
constexpr size_t kOutputQueueBytes = 8u << 20;
void OutputWrite(int fd, const std::string& text, bool essential);
// Whether text waits for the stream's reader.
bool OutputPending(int fd);
// Whether the stream's reader is still there.
bool OutputOpen(int fd);
// Adds a POLLOUT entry for each stream with text waiting, and after the
// poll writes what the readers take (never blocks).
void OutputAddPollFds(std::vector<pollfd>* fds);
void OutputFlush(void);
// Blocks until every stream is written out, its reader is gone, `seconds`
// have passed (negative: no bound) or `stopFd` (-1: none) is readable.
// Returns false when text is left.
bool OutputDrain(double seconds, int stopFd);
