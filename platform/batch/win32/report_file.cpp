// The report on Windows: written to a file beside it and moved over it at
// the end (MoveFileExW, replacing, through to the disk), so that the
// previous report stays whole until then. A program killed on the way
// leaves the temporary file (".NAME.XXXXXXXX" beside the report): Windows
// has no file without a name.
#include "platform/batch/report_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "platform/batch/system.h"
#include "platform/batch/win32/win32_batch.h"

namespace {

// Returns the path up to and including its last slash, backslash or colon, so "C:\r\out.json"
// gives "C:\r\" and "C:out.json" gives "C:". A bare name gives the empty string, the current
// folder. The folder plus the rest of the path always rebuilds the path.
std::string FolderOf(const std::string& path) {
  const size_t cut = path.find_last_of("/\\:");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// Two handles are the same file only when both are disk files with the same volume serial number
// and the same file index. Pipes and consoles never match, so a report named NUL never counts as
// standard output.
bool SameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x, y;
  return a && b && a != INVALID_HANDLE_VALUE && b != INVALID_HANDLE_VALUE &&
         GetFileType(a) == FILE_TYPE_DISK && GetFileType(b) == FILE_TYPE_DISK &&
         GetFileInformationByHandle(a, &x) &&
         GetFileInformationByHandle(b, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
         x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

// The program's stream (standard output first) that is the file at `path`,
// or -1.
int SameStream(const std::wstring& path) {
  // Opened only to identify the file. It asks for no access and shares everything, so it opens
  // even while the program's own stream holds the file.
  HANDLE h = CreateFileW(
      path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  int stream = -1;
  // Standard output is checked first, so when both streams write to the report's file the answer
  // is kSysStdout.
  if (SameFile(h, GetStdHandle(STD_OUTPUT_HANDLE)))
    stream = kSysStdout;
  else if (SameFile(h, GetStdHandle(STD_ERROR_HANDLE)))
    stream = kSysStderr;
  CloseHandle(h);
  return stream;
}

// Wraps the handle in a C runtime descriptor in binary mode. On failure the handle is closed here,
// so the caller owns nothing. On success, closing the descriptor closes the handle.
int ToFd(HANDLE h) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
  if (fd < 0) CloseHandle(h);
  return fd;
}

// Keeps the Windows code as the last error and maps it to errno. Access denied and sharing
// violations become EACCES, a full disk becomes ENOSPC, and any other code becomes EIO.
void SetErrno(DWORD error) {
  SetLastError(error);
  errno = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION
              ? EACCES
          : error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? ENOSPC
                                                                        : EIO;
}

}  // namespace

// Three outcomes. The report is one of the program's streams (stream set, nothing opened). Or it
// is a pipe or device written in place (handle set, temp empty). Or it is a disk file replaced
// through a new temporary file (handle, temp and path set). The reset keeps fields from an earlier
// call from reaching ReportCommit.
bool ReportOpen(const std::string& path, ReportFile* report,
                std::string* error) {
  *report = ReportFile();
  const std::wstring wide = Win32Wide(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *error = "it is a folder";
    return false;
  }
  if (exists) {
    // When stdout or stderr already writes to this file, the report goes through that stream
    // instead of replacing the file under it.
    const int stream = SameStream(wide);
    if (stream >= 0) {
      report->stream = stream;
      return true;
    }
  }
  // Not a file on a disk (a pipe, a device such as NUL): written once at
  // the end, as it is.
  HANDLE probe = exists ? CreateFileW(wide.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr)
                        : INVALID_HANDLE_VALUE;
  // The path exists but cannot be opened for writing; the error is the system's text, such as
  // access denied.
  if (exists && probe == INVALID_HANDLE_VALUE) {
    *error = SysErrorText(static_cast<int>(GetLastError()));
    return false;
  }
  // A pipe or device stays open and is written directly. The empty temp is what ReportCommit uses
  // to skip the flush and the rename.
  if (probe != INVALID_HANDLE_VALUE && GetFileType(probe) != FILE_TYPE_DISK) {
    report->handle = ToFd(probe);
    if (report->handle < 0) *error = "its handle cannot be used";
    return report->handle >= 0;
  }
  // A disk file is not written through the probe; it is replaced by the rename in ReportCommit.
  if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);
  // A read-only report is refused here, before any temporary file is made.
  if (exists && (attributes & FILE_ATTRIBUTE_READONLY)) {
    *error = "it is read-only, and the report replaces it";
    return false;
  }
  const std::string folder = FolderOf(path);
  // The temporary file goes in the report's own folder, so the final MoveFileExW renames within
  // one volume.
  const std::string base = path.substr(folder.size());
  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD fault = ERROR_FILE_EXISTS;
  LARGE_INTEGER seed;
  QueryPerformanceCounter(&seed);
  // The counter is mixed with the process id times a constant, so processes started at the same
  // moment start from different states.
  uint32_t state = static_cast<uint32_t>(seed.QuadPart) ^
                   (GetCurrentProcessId() * 2654435761u);
  // Up to ten names are tried. Only a name that is already taken (CREATE_NEW fails with
  // ERROR_FILE_EXISTS) leads to another try; any other failure stops at once.
  for (int i = 0; i < 10 && fault == ERROR_FILE_EXISTS; ++i) {
    // A linear congruential step gives the next suffix. "%08x" pads it to eight hex digits: a
    // state of 0x1a2b gives ".out.json.00001a2b" in the report's folder.
    state = state * 1664525u + 1013904223u;
    char suffix[16];
    snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(state));
    report->temp = folder + "." + base + "." + suffix;
    // Share mode 0: nothing else opens the temporary file while the report is written.
    h = CreateFileW(Win32Wide(report->temp).c_str(), GENERIC_WRITE, 0, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    fault = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  }
  // After ten collisions the fault is still ERROR_FILE_EXISTS, and its text is reported. Clearing
  // temp means no file is deleted later.
  if (h == INVALID_HANDLE_VALUE) {
    report->temp.clear();
    *error = SysErrorText(static_cast<int>(fault));
    return false;
  }
  report->handle = ToFd(h);
  if (report->handle < 0) {
    // ToFd has already closed the handle, so the new file can be deleted.
    DeleteFileW(Win32Wide(report->temp).c_str());
    *error = "its handle cannot be used";
    return false;
  }
  // The path is set only in the replace case; ReportCommit renames temp onto it.
  report->path = path;
  return true;
}

// Expects a ReportFile whose handle ReportOpen set. Writes everything, flushes a temporary file,
// closes the descriptor, then renames. Every failure ends with errno set by SetErrno.
bool ReportCommit(ReportFile* report, const std::string& text) {
  const int fd = static_cast<int>(report->handle);
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  bool ok = true;
  DWORD fault = 0;
  // WriteFile may write less than asked, so the loop continues from done. A write of zero bytes
  // counts as a failure, so the loop cannot spin.
  for (size_t done = 0; ok && done < text.size();) {
    DWORD n = 0;
    ok = WriteFile(h, text.data() + done,
                   static_cast<DWORD>(text.size() - done), &n, nullptr) &&
         n > 0;
    done += n;
  }
  // Only the temporary file is flushed, so its bytes reach the disk before the rename makes it the
  // report.
  if (ok && !report->temp.empty()) ok = FlushFileBuffers(h) != 0;
  // The fault is taken before _close, which can change the last error.
  if (!ok) fault = GetLastError();
  // The descriptor is closed on every path, before the rename: the temporary file was opened with
  // no sharing.
  _close(fd);
  report->handle = -1;
  if (report->temp.empty()) {  // a pipe or a device
    if (!ok) SetErrno(fault);
    return ok;
  }
  const std::wstring temp = Win32Wide(report->temp);
  // Replaces any existing report and returns only when the move has reached the disk.
  if (ok && !MoveFileExW(temp.c_str(), Win32Wide(report->path).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    fault = GetLastError();
  }
  // On any failure the temporary file is removed and the previous report is left as it was.
  if (!ok) {
    DeleteFileW(temp.c_str());
    SetErrno(fault);
  }
  return ok;
}
