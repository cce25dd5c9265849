// Where --report goes. A regular file (or a name not taken yet) is written
// to a temporary file in the same folder, made before any device starts,
// and renamed over the name at the end: the previous report stays whole
// until then, whatever happens to the program. Anything else (a pipe,
// /dev/stdout) is opened at the start and written once at the end, without
// truncating or seeking.
#pragma once

#include <string>

struct ReportFile {
  int fd = -1;
  std::string path;  // the name the report ends up under
  std::string temp;  // the temporary file; empty for a stream
};

// Opens the report's destination; false with `error` (errno's text).
bool ReportOpen(const std::string& path, ReportFile* report,
                std::string* error);
// Writes `text` and puts it in place; false with errno set. Closes.
bool ReportCommit(ReportFile* report, const std::string& text);
