// The POSIX side of system.h: the program's streams and terminal, the
// password, the program itself, whole files and SHA-256.
#include "platform/batch/system.h"

#include <fcntl.h>
#include <limits.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/batch/posix/posix_backend.h"
#include "platform/batch/posix/posix_signals.h"
#include "platform/batch/signals.h"

namespace {

struct StreamState {
  int fd;
  size_t chunk = 0;      // bytes a write may take; 0: not looked at yet
  bool wanting = false;  // the reader took less than it was offered
};

// Made once, never destroyed: the process may end from any thread.
StreamState* Streams() {
  static StreamState* streams =
      new StreamState[2]{{STDOUT_FILENO, 0, false}, {STDERR_FILENO, 0, false}};
  return streams;
}

StreamState& Of(SysStream stream) {
  return Streams()[stream == kSysStderr ? 1 : 0];
}

// A write into a pipe, socket or terminal after POLLOUT does not block
// when it takes at most PIPE_BUF bytes; a regular file takes more at once.
size_t Chunk(StreamState& s) {
  if (s.chunk == 0) {
    struct stat st;
    const bool file = fstat(s.fd, &st) == 0 && S_ISREG(st.st_mode);
    s.chunk = file ? 1u << 16 : PIPE_BUF;
  }
  return s.chunk;
}

// The terminal's settings while its echo is off (the view, the prompt).
termios gEchoSaved;
bool gEchoOff = false;

}  // namespace

long SysStreamWrite(SysStream stream, const char* data, size_t size) {
  StreamState& s = Of(stream);
  size_t done = 0;
  while (done < size) {
    pollfd p = {s.fd, POLLOUT, 0};
    if (poll(&p, 1, 0) <= 0) break;
    if (p.revents & (POLLERR | POLLNVAL)) return -1;
    const size_t left = size - done;
    ssize_t n = write(s.fd, data + done, left < Chunk(s) ? left : Chunk(s));
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
      break;  // later, after a wait
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  s.wanting = done < size;
  return static_cast<long>(done);
}

void PosixAddWantingStreams(std::vector<pollfd>* fds) {
  for (int i = 0; i < 2; ++i)
    if (Streams()[i].wanting)
      fds->push_back(pollfd{Streams()[i].fd, POLLOUT, 0});
}

bool SysStreamIsTerminal(SysStream stream) {
  return isatty(Of(stream).fd) == 1;
}

bool SysStreamsShareTerminal(void) {
  struct stat out, err;
  return isatty(STDOUT_FILENO) && isatty(STDERR_FILENO) &&
         fstat(STDOUT_FILENO, &out) == 0 && fstat(STDERR_FILENO, &err) == 0 &&
         out.st_rdev == err.st_rdev;
}

bool SysTerminalTakesEscapes(void) { return isatty(STDERR_FILENO) == 1; }

int SysTerminalColumns(void) {
  winsize w = {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &w) != 0) return 0;
  return w.ws_col;
}

int SysTerminalRows(void) {
  winsize w = {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &w) != 0 || w.ws_col == 0) return 0;
  return w.ws_row;
}

// Only in the foreground, where changing the terminal stops nobody.
bool SysTerminalEchoOff(void) {
  if (gEchoOff) return true;
  if (!isatty(STDIN_FILENO) || tcgetpgrp(STDIN_FILENO) != getpgrp() ||
      tcgetattr(STDIN_FILENO, &gEchoSaved) != 0)
    return false;
  termios quiet = gEchoSaved;
  quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
  gEchoOff = tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
  return gEchoOff;
}

void SysTerminalEchoOn(void) {
  if (!gEchoOff) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &gEchoSaved);
  gEchoOff = false;
}

namespace {

// One byte of `fd`; waits for it, and for an ending signal, which the
// caller is told of (false, `signal` set) before anything else is read.
// false without a signal at the end of the input or on an error.
bool ReadByte(int fd, char* c, int* signal) {
  *signal = 0;
  for (;;) {
    if (EndingSignal() != 0) {
      *signal = EndingSignal();
      return false;
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {EndingSignalFd(), POLLIN, 0}};
    // Without the signal's pipe (-1, left out by poll) the wait is bounded
    // and the signal looked at after it.
    if (poll(fds, 2, EndingSignalFd() >= 0 ? -1 : 250) < 0 && errno != EINTR)
      return false;
    if (EndingSignal() != 0) continue;
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
    ssize_t n = read(fd, c, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return n == 1;
  }
}

// The first line of `fd` up to `limit` bytes, without its line end; false
// when it is longer. Ends at a signal with `signal` set.
bool ReadLine(int fd, size_t limit, std::string* line, int* signal) {
  line->clear();
  char c;
  while (ReadByte(fd, &c, signal) && c != '\n') {
    if (line->size() == limit) return false;
    *line += c;
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

void WriteText(const char* text) {
  ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
  (void)ignored;
}

}  // namespace

bool SysReadSecretLine(size_t limit, std::string* line) {
  // From a terminal: a prompt, and what is typed is not shown.
  termios saved;
  const bool terminal =
      isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
  CatchEndingSignals();
  if (terminal) {
    CatchQuitSignal(true);
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    WriteText("Password: ");
  }
  int signal = 0;
  const bool ok = ReadLine(STDIN_FILENO, limit, line, &signal);
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    WriteText("\n");
    CatchQuitSignal(false);
  }
  if (signal != 0) {
    // The program ends by the signal, as it would have without the prompt.
    line->clear();
    ::signal(signal, SIG_DFL);
    raise(signal);
    _exit(128 + signal);
  }
  return ok;
}

bool SysReadFirstLineOfFile(const std::string& path, size_t limit,
                            std::string* line, bool* tooLong,
                            bool* othersMayRead, std::string* error) {
  *tooLong = *othersMayRead = false;
  line->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = strerror(errno);
    return false;
  }
  struct stat st;
  *othersMayRead = fstat(fd, &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH));
  char c;
  for (;;) {
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    if (line->size() == limit) {
      *tooLong = true;
      break;
    }
    *line += c;
  }
  close(fd);
  if (!*tooLong && !line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

std::string SysProgramPath(const std::string& fallback) {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return fallback;
  path[n] = 0;
  return path;
}

std::string SysProgramName(const char* argv0) {
  if (!argv0) return std::string();
  const char* slash = strrchr(argv0, '/');
  return slash ? slash + 1 : argv0;
}

void SysProgramStart(void) {
  // A reader of standard output that goes away is no reason to stop.
  signal(SIGPIPE, SIG_IGN);
}

std::string SysErrorText(int error) { return strerror(error); }

int SysLastError(void) { return errno; }

FILE* SysOpenForReading(const std::string& path) {
  return fopen(path.c_str(), "rbe");
}

bool SysReadWholeFile(const std::string& path, uint64_t limit,
                      const unsigned char** bytes, uint64_t* size,
                      SysFileProblem* problem, std::string* error) {
  // Not blocking on a FIFO or a device; a directory opens, and is refused
  // below.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *problem = kSysFileUnreadable;
    *error = strerror(errno);
    return false;
  }
  struct stat st;
  bool ok = false;
  if (fstat(fd, &st) != 0) {
    *problem = kSysFileUnreadable;
    *error = strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    *problem = kSysFileIsFolder;
  } else if (!S_ISREG(st.st_mode)) {
    *problem = kSysFileNotRegular;
  } else if (static_cast<uint64_t>(st.st_size) > limit) {
    *problem = kSysFileTooLong;
    *size = static_cast<uint64_t>(st.st_size);
  } else {
    const size_t want = static_cast<size_t>(st.st_size);
    unsigned char* buffer = new unsigned char[want + 1];
    size_t done = 0;
    for (;;) {
      ssize_t n = read(fd, buffer + done, want + 1 - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *problem = kSysFileUnreadable;
        *error = strerror(errno);
        break;
      }
      if (n == 0) {
        ok = true;
        break;
      }
      done += static_cast<size_t>(n);
      if (done > want) break;
    }
    // Shorter or longer than the size the file system gave (a file that
    // changes, or one whose size is not known before it is read).
    if (done != want && (ok || done > want)) {
      ok = false;
      *problem = kSysFileChanged;
      *size = want;
    }
    if (ok) {
      *bytes = buffer;
      *size = done;
    } else {
      delete[] buffer;
    }
  }
  close(fd);
  return ok;
}

std::string SysSha256Hex(const unsigned char* bytes, size_t size) {
  // The library's clean-up at exit is left out: it would run again in every
  // device's process (a fork of this one) as it ends, some 0.7 million
  // instructions each, for memory that the end of the process frees anyway.
  static const int initialised =
      OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  (void)initialised;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes, size, digest, &length, EVP_sha256(), nullptr) != 1)
    return std::string();
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 15];
  }
  return out;
}
