// What the files of the POSIX backend of dux-upgrade-batch share.
#pragma once

#include <poll.h>

#include <vector>

// Adds a POLLOUT entry for each of the program's streams whose reader took
// less than it was offered (system.h, SysStreamWrite).
void PosixAddWantingStreams(std::vector<pollfd>* fds);
