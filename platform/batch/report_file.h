// Where --report goes. A regular file (or a name not taken yet) is written
// to an unnamed file in the same folder, made before any device starts,
// and put in place under the name at the end: the previous report stays
// whole until then, whatever happens to the program, and a program killed
// on the way leaves no file behind. The report keeps the previous one's
// owner, group and mode where the program may set them. A name that is
// this program's standard output or standard error (/dev/stdout, or the
// file that output was redirected to) gets the report through that stream,
// after everything else written there. Anything else (a pipe, a FIFO) is
// opened at the start and written once at the end, without truncating or
// seeking.
#pragma once

#include <string>

struct ReportFile {
  int fd = -1;
  int stream = -1;    // STDOUT_FILENO or STDERR_FILENO: through that stream
  bool named = true;  // the file has a name already (no unnamed files here)
  std::string path;   // the name the report ends up under
  std::string temp;   // the temporary file; empty for a stream
  // Owner and group to give the report, -1: as made.
  long uid = -1, gid = -1;
  unsigned mode = 0;
};

// Opens the report's destination; false with `error` (a sentence) when the
// report could not be written there or must not be: a link on the way
// owned by another user (neither the caller nor root), or a report that the
// rename at the end could not replace.
bool ReportOpen(const std::string& path, ReportFile* report,
                std::string* error);
// Writes `text` and puts it in place; false with errno set. Closes.
bool ReportCommit(ReportFile* report, const std::string& text);
