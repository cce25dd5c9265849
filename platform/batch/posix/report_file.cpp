#include "platform/batch/report_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/batch/system.h"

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

// The stream (standard output first) that is the same file as `st`, or -1.
int SameStream(const struct stat& st) {
  struct stat s;
  if (fstat(STDOUT_FILENO, &s) == 0 && s.st_dev == st.st_dev &&
      s.st_ino == st.st_ino)
    return kSysStdout;
  if (fstat(STDERR_FILENO, &s) == 0 && s.st_dev == st.st_dev &&
      s.st_ino == st.st_ino)
    return kSysStderr;
  return -1;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash + 1);
}

// Follows the links that lead from `path` to the report, as the kernel's
// protected_symlinks would in a shared folder but whatever it says: a link
// owned by another user than the caller and root is not followed (it could
// point anywhere the caller may write). A link of /proc that names no file
// (standard output in a pipe) ends the walk.
bool OnlyOwnLinks(const std::string& path, std::string* error) {
  std::string name = path;
  const uid_t self = geteuid();
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    if (st.st_uid != self && st.st_uid != 0) {
      *error = name + " is a symbolic link owned by another user (uid " +
               std::to_string(st.st_uid) + "); it is not followed";
      return false;
    }
    char target[PATH_MAX];
    ssize_t n = readlink(name.c_str(), target, sizeof target - 1);
    if (n <= 0) {
      *error = strerror(errno);
      return false;
    }
    target[n] = 0;
    name = target[0] == '/' ? std::string(target) : FolderOf(name) + target;
  }
  *error = strerror(ELOOP);
  return false;
}

// The rename at the end replaces the name in its folder: in a folder with
// the sticky bit only the file's owner, the folder's owner or root may.
bool MayReplace(const std::string& folder, const struct stat& file,
                std::string* error) {
  const uid_t self = geteuid();
  struct stat dir;
  if (self == 0 || stat(folder.empty() ? "." : folder.c_str(), &dir) != 0)
    return true;  // the folder's own refusal comes with the temporary file
  if ((dir.st_mode & S_ISVTX) && file.st_uid != self && dir.st_uid != self) {
    *error = "it belongs to another user (uid " + std::to_string(file.st_uid) +
             ") in a folder with the sticky bit, where only its owner may "
             "replace it";
    return false;
  }
  return true;
}

uint32_t Random() {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  static uint32_t state = static_cast<uint32_t>(getpid()) * 2654435761u ^
                          static_cast<uint32_t>(t.tv_nsec);
  state = state * 1664525u + 1013904223u;
  return state;
}

std::string TempName(const std::string& target) {
  const std::string folder = FolderOf(target);
  const std::string base = target.substr(folder.size());
  char suffix[16];
  snprintf(suffix, sizeof suffix, "%08x", Random());
  return folder + "." + base + "." + suffix;
}

}  // namespace

bool ReportOpen(const std::string& path, ReportFile* report,
                std::string* error) {
  *report = ReportFile();
  if (!OnlyOwnLinks(path, error)) return false;
  struct stat st;
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists) {
    const int stream = SameStream(st);
    if (stream >= 0) {
      report->stream = stream;
      return true;
    }
  }
  if (exists && !S_ISREG(st.st_mode)) {
    report->handle = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (report->handle < 0) *error = strerror(errno);
    return report->handle >= 0;
  }
  // The name the links lead to is the one replaced.
  std::string target = path;
  char resolved[PATH_MAX];
  if (exists && realpath(path.c_str(), resolved)) target = resolved;
  const std::string folder = FolderOf(target);
  if (exists && !MayReplace(folder, st, error)) return false;
  // Unnamed until the end where the file system allows, so that a killed
  // program leaves nothing; otherwise a named temporary file.
  int fd = open(folder.empty() ? "." : folder.c_str(),
                O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  report->named = fd < 0;
  if (fd < 0 && errno != EISDIR && errno != EOPNOTSUPP && errno != EINVAL) {
    *error = strerror(errno);
    return false;
  }
  if (fd < 0) {
    std::string temp = target.substr(0, folder.size()) + "." +
                       target.substr(folder.size()) + ".XXXXXX";
    fd = mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) {
      *error = strerror(errno);
      return false;
    }
    report->temp = temp;
  }
  // The owner, group and mode the report had, or those a new file gets.
  if (exists) {
    report->owner = st.st_uid;
    report->group = st.st_gid;
    report->mode = st.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    report->mode = 0644 & ~mask;
  }
  report->handle = fd;
  report->path = target;
  return true;
}

bool ReportCommit(ReportFile* report, const std::string& text) {
  const int fd = static_cast<int>(report->handle);
  report->handle = -1;
  bool ok = WriteAll(fd, text);
  if (report->path.empty()) {  // a stream of its own
    const int error = errno;
    close(fd);
    errno = error;
    return ok;
  }
  // Owner first: a change of owner clears the set-id bits of the mode.
  if (report->owner >= 0 &&
      fchown(fd, static_cast<uid_t>(report->owner),
             static_cast<gid_t>(report->group)) != 0 &&
      fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(report->group)) !=
          0) {
    // Neither the owner nor the group could be kept (a run by an ordinary
    // user): the report is the caller's, with the mode kept below.
  }
  fchmod(fd, static_cast<mode_t>(report->mode));
  int error = ok ? 0 : errno;
  if (ok && fsync(fd) != 0) {
    ok = false;
    error = errno;
  }
  if (ok && !report->named) {
    // The unnamed file gets a name beside the report, then the report's.
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    for (int i = 0; i < 10; ++i) {
      report->temp = TempName(report->path);
      if (linkat(AT_FDCWD, self, AT_FDCWD, report->temp.c_str(),
                 AT_SYMLINK_FOLLOW) == 0)
        break;
      error = errno;
      report->temp.clear();
      if (error != EEXIST) break;
    }
    ok = !report->temp.empty();
  }
  close(fd);
  if (ok && rename(report->temp.c_str(), report->path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    if (!report->temp.empty()) unlink(report->temp.c_str());
    errno = error != 0 ? error : EIO;
  }
  return ok;
}
