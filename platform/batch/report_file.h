// Where --report goes. A regular file (or a name not taken yet) is written
// to a temporary file in the same folder, made before any device starts,
// and put in place under the name at the end in one step: the previous
// report stays whole until then, whatever happens to the program, and a
// program killed on the way leaves no file behind where the system allows
// (an unnamed file). The report keeps the previous one's owner, group and
// permissions where the program may set them. A name that is this
// program's standard output or standard error (/dev/stdout, or the file
// that output was redirected to) gets the report through that stream, by
// the caller's output queue, after everything else written there. Anything
// else (a pipe, a FIFO) is opened at the start and written once at the
// end, without truncating or seeking.
//
// Implemented by the backend (posix/report_file.cpp, and its Win32 twin);
// called from the main thread only.
#pragma once

#include <string>

struct ReportFile {
  long handle = -1;   // the open file, the backend's; -1: none
  int stream = -1;    // a SysStream (system.h): the report goes through that
                      // stream, not to a file; -1: to the file
  bool named = true;  // the temporary file has a name already
  std::string path;   // the name the report ends up under; empty: a file
                      // that is written as it is (a pipe, a FIFO)
  std::string temp;   // the temporary file's name, once it has one
  // What the new report takes of the previous one (the owner and group,
  // -1: as made; the permission bits), where the system has them.
  long owner = -1, group = -1;
  unsigned mode = 0;
};

// Opens the report's destination; false with `error` (a sentence) when the
// report could not be written there or must not be: a link on the way
// owned by another user (neither the caller nor root), or a report that the
// rename at the end could not replace. Never blocks on a FIFO without a
// reader beyond the open itself.
bool ReportOpen(const std::string& path, ReportFile* report,
                std::string* error);
// For a report with no `stream`: writes `text` (blocking) and puts it in
// place; false when it could not, SysLastError() then tells why. Closes.
bool ReportCommit(ReportFile* report, const std::string& text);
