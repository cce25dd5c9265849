/*
 * Writes the --report destination. ReportOpen gives a regular file, existing or new, a temporary
 * sibling. ReportCommit writes the text there, syncs it and renames it over the target, so the old
 * report stays whole until the rename. A non-regular path, or one that is this process's stdout or
 * stderr, is opened in place without truncation and written directly. ReportCommit closes the
 * descriptor either way.
 */
#include "platform/batch/report_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// --report /dev/stdout with standard output in a file: written where the
// program writes, not renamed over it.
bool IsStandardStream(const struct stat& st) {
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat s;
    // Same device and inode means the path is the file that stdout or stderr already writes to.
    if (fstat(fd, &s) == 0 && s.st_dev == st.st_dev && s.st_ino == st.st_ino)
      return true;
  }
  return false;
}

}  // namespace

bool ReportOpen(const std::string& path, ReportFile* report,
                std::string* error) {
  *report = ReportFile();
  struct stat st;
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists && (!S_ISREG(st.st_mode) || IsStandardStream(st))) {
    report->fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (report->fd < 0) *error = strerror(errno);
    return report->fd >= 0;
  }
  // The name a link points to is the one replaced.
  std::string target = path;
  char resolved[PATH_MAX];
  // realpath follows links, so the link's target is replaced, not the link.
  if (exists && realpath(path.c_str(), resolved)) target = resolved;
  const size_t slash = target.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base =
      slash == std::string::npos ? target : target.substr(slash + 1);
  // For example, "/tmp/r.json" gives "/tmp/.r.json.XXXXXX", in the same folder so the rename stays
  // within one file system.
  std::string temp = folder + "." + base + ".XXXXXX";
  int fd = mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) {
    *error = strerror(errno);
    return false;
  }
  // The mode the report had, or the one a new file gets.
  mode_t mode = 0;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    // The umask can only be read by setting it, so it is put back at once. A mask of 022 gives
    // mode 0644; a mask of 077 gives 0600.
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0644 & ~mask;
  }
  fchmod(fd, mode);
  report->fd = fd;
  report->path = target;
  report->temp = temp;
  return true;
}

bool ReportCommit(ReportFile* report, const std::string& text) {
  bool ok = WriteAll(report->fd, text);
  if (!report->temp.empty()) {
    ok = ok && fsync(report->fd) == 0;
    const int error = errno;
    close(report->fd);
    ok = ok && rename(report->temp.c_str(), report->path.c_str()) == 0;
    if (!ok) {
      // A failed step's errno is kept, falling back to fsync's value if errno is zero, and the
      // temporary file is removed.
      const int again = errno == 0 ? error : errno;
      unlink(report->temp.c_str());
      errno = again;
    }
  } else {
    const int error = errno;
    close(report->fd);
    errno = error;
  }
  report->fd = -1;
  return ok;
}
