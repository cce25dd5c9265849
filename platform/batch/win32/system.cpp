// The program's streams, its console, the password, its own file, SHA-256
// and the sweep's probes on Windows.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include "platform/batch/system.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/batch/signals.h"
#include "platform/batch/win32/win32_batch.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
// For headers that lack the flag: the console mode bit that turns on escape sequence processing.
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace {

// --- text -------------------------------------------------------------------

std::wstring Wide(const std::string& utf8) {
  // Empty input returns at once, since a zero length makes the conversion fail. The first call
  // measures the output; when it returns 0 the result is empty.
  if (utf8.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                                    static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                        &out[0], n);
  return out;
}

// The same two-call pattern as Wide, from UTF-16 to UTF-8. Empty input and failed conversions give
// an empty string.
std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(),
                                    static_cast<int>(wide.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                        &out[0], n, nullptr, nullptr);
  return out;
}

// --- the streams
// --------------------------------------------------------------

// Each stream has a thread of its own that writes what the main thread
// handed it: a reader that stops reading blocks that thread only. The
// buffer is small; the run's own queue holds the rest.
constexpr size_t kWriterBytes = 1u << 16;
// At the end of the process, what the writers still hold gets this long.
constexpr DWORD kExitFlushMs = 2000;

// A ring buffer. SysStreamWrite adds to it on the caller's thread, and WriterMain drains it on its
// own thread, both under lock. "more" wakes the writer thread when bytes are added. "less" wakes
// FlushWritersAtExit when bytes are drained. Once closed, every later write is refused with -1.
struct Writer {
  HANDLE handle = nullptr;
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE more = CONDITION_VARIABLE_INIT;
  CONDITION_VARIABLE less = CONDITION_VARIABLE_INIT;
  char buffer[kWriterBytes];
  size_t start = 0, length = 0;  // a ring
  bool writing = false;          // a WriteFile of the thread is under way
  bool closed = false;
  bool started = false;
};

// Made once, never destroyed: the process may end from any thread.
Writer* Writers() {
  // Index 0 is standard output and index 1 is standard error.
  static Writer* writers = new Writer[2];
  return writers;
}

// Auto-reset. It is set each time a writer thread drains bytes, so a wait that includes it through
// Win32OutputEvent wakes when a stream can take more.
HANDLE gOutputEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);

// Runs for the whole process. Each WriteFile covers the bytes up to the end of the ring, so
// wrapped data takes two writes. With start 65000 and length 1000, n is 536; the next pass starts
// at 0 with 464.
DWORD WINAPI WriterMain(LPVOID p) {
  Writer& w = *static_cast<Writer*>(p);
  AcquireSRWLockExclusive(&w.lock);
  for (;;) {
    while (w.length == 0)
      SleepConditionVariableSRW(&w.more, &w.lock, INFINITE, 0);
    const size_t n =
        w.start + w.length > kWriterBytes ? kWriterBytes - w.start : w.length;
    // The lock is released during the blocking write, so SysStreamWrite can keep appending.
    // "writing" tells FlushWritersAtExit that bytes are still on their way.
    w.writing = true;
    ReleaseSRWLockExclusive(&w.lock);
    DWORD done = 0;
    const BOOL ok = WriteFile(w.handle, w.buffer + w.start,
                              static_cast<DWORD>(n), &done, nullptr);
    AcquireSRWLockExclusive(&w.lock);
    w.writing = false;
    // A failed write, such as a reader that went away, drops what is held and closes the writer
    // for good.
    if (!ok) {
      w.closed = true;
      w.length = 0;
    } else {
      // Advances by the bytes actually written, which can be fewer than n.
      w.start = (w.start + done) % kWriterBytes;
      w.length -= done;
    }
    WakeAllConditionVariable(&w.less);
    SetEvent(gOutputEvent);
  }
}

HANDLE StdHandle(SysStream stream) {
  return GetStdHandle(stream == kSysStdout ? STD_OUTPUT_HANDLE
                                           : STD_ERROR_HANDLE);
}

// The thread starts on the stream's first use. A missing handle, or a thread that cannot be
// created, leaves the writer closed, so its writes return -1. The thread's handle is closed at
// once; the thread keeps running.
Writer& WriterOf(SysStream stream) {
  Writer& w = Writers()[stream == kSysStdout ? 0 : 1];
  if (!w.started) {
    w.started = true;
    w.handle = StdHandle(stream);
    HANDLE thread = nullptr;
    if (w.handle && w.handle != INVALID_HANDLE_VALUE)
      thread = CreateThread(nullptr, 64 * 1024, WriterMain, &w,
                            STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread)
      CloseHandle(thread);
    else
      w.closed = true;
  }
  return w;
}

// At the end: what the writers hold, within a bound (a reader that stopped
// reading does not keep the program).
void FlushWritersAtExit(void) {
  // One deadline for both writers together, not kExitFlushMs each.
  const ULONGLONG end = GetTickCount64() + kExitFlushMs;
  for (int i = 0; i < 2; ++i) {
    Writer& w = Writers()[i];
    if (!w.started) continue;
    AcquireSRWLockExclusive(&w.lock);
    // Waits while bytes remain or a write is under way. A closed writer is passed over at once.
    // Each sleep is cut to the time left before the deadline.
    while (!w.closed && (w.length > 0 || w.writing)) {
      const ULONGLONG now = GetTickCount64();
      if (now >= end) break;
      SleepConditionVariableSRW(&w.less, &w.lock, static_cast<DWORD>(end - now),
                                0);
    }
    ReleaseSRWLockExclusive(&w.lock);
  }
}

// GetConsoleMode succeeds only on console handles, so a stream redirected to a file or a pipe
// gives false.
bool IsConsole(HANDLE h) {
  DWORD mode;
  return h && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

// --- the password
// -------------------------------------------------------------

HANDLE gEchoConsole = nullptr;
// The mode from before echo was turned off, so EchoBack restores exactly that mode.
DWORD gEchoMode = 0;
bool gEchoOff = false;

void EchoBack(void) {
  // Restores the mode only if it was changed. Clearing the flag means a second call does nothing.
  if (gEchoOff) SetConsoleMode(gEchoConsole, gEchoMode);
  gEchoOff = false;
}

// Writes straight to the handle, not through the ring, so the prompt is shown before the read
// starts.
void WriteStderr(const char* text) {
  DWORD done;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text,
            static_cast<DWORD>(strlen(text)), &done, nullptr);
}

// The first line of `h` (a file or a pipe), byte by byte so that nothing
// after it is taken; false when it is longer than `limit`.
bool ReadLine(HANDLE h, size_t limit, std::string* line) {
  // Reads one byte at a time until a newline, the end of input or a failed read.
  line->clear();
  bool tooLong = false;
  for (;;) {
    char c;
    DWORD n = 0;
    if (!ReadFile(h, &c, 1, &n, nullptr) || n == 0 || c == '\n') break;
    // At most limit + 1 bytes are kept; the rest of the line is read and dropped. With limit 4,
    // "abcd\r\n" keeps "abcd\r", loses the \r below and passes. "abcde\r\n" keeps "abcde" and is
    // too long.
    if (line->size() >= limit + 1) {
      tooLong = true;
      continue;
    }
    line->push_back(c);
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  if (line->size() > limit) tooLong = true;
  // A line that is too long is cleared, so none of it reaches the caller.
  if (tooLong) line->clear();
  return !tooLong;
}

// --- SHA-256
// ------------------------------------------------------------------

constexpr size_t kSha256Bytes = 32;

// --- the probes
// ----------------------------------------------------------------

struct ProbeSlot {
  SOCKET socket = INVALID_SOCKET;
};
// A probe's id indexes this vector. FreeProbes holds the ids of closed probes for reuse.
std::vector<ProbeSlot>& Probes() {
  static std::vector<ProbeSlot>* probes = new std::vector<ProbeSlot>;
  return *probes;
}
std::vector<long>& FreeProbes() {
  static std::vector<long>* free = new std::vector<long>;
  return *free;
}

bool NetStarted() {
  // WSAStartup runs once, on the first probe, and its result is kept. If it fails, every probe
  // start returns -1.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// Converts the address and port from host order to network order.
sockaddr_in SocketAddress(uint32_t address, uint16_t port) {
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(address);
  return a;
}

}  // namespace

std::wstring Win32Wide(const std::string& utf8) { return Wide(utf8); }
std::string Win32Utf8(const std::wstring& wide) { return Narrow(wide); }
HANDLE Win32OutputEvent(void) { return gOutputEvent; }

// Copies as much as the ring has room for and returns that count, which can be less than size or 0
// when the ring is full. It returns -1 when the writer is closed. The caller keeps the rest. With
// 65000 of 65536 bytes held and 1000 offered, 536 are taken.
long SysStreamWrite(SysStream stream, const char* data, size_t size) {
  Writer& w = WriterOf(stream);
  AcquireSRWLockExclusive(&w.lock);
  long taken = -1;
  if (!w.closed) {
    size_t room = kWriterBytes - w.length;
    size_t n = size < room ? size : room;
    for (size_t i = 0; i < n; ++i)
      w.buffer[(w.start + w.length + i) % kWriterBytes] = data[i];
    w.length += n;
    // The writer thread is woken only when bytes were added.
    if (n > 0) WakeConditionVariable(&w.more);
    taken = static_cast<long>(n);
  }
  ReleaseSRWLockExclusive(&w.lock);
  return taken;
}

bool SysStreamIsTerminal(SysStream stream) {
  return IsConsole(StdHandle(stream));
}

// Both streams are consoles; a process has one console at most.
bool SysStreamsShareTerminal(void) {
  return IsConsole(StdHandle(kSysStdout)) && IsConsole(StdHandle(kSysStderr));
}

// As a side effect, sets the console's output code page to UTF-8. True when escape sequences are
// already on, or when turning them on succeeds. False when stderr is not a console.
bool SysTerminalTakesEscapes(void) {
  HANDLE h = StdHandle(kSysStderr);
  DWORD mode;
  if (!h || !GetConsoleMode(h, &mode)) return false;
  SetConsoleOutputCP(CP_UTF8);
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  // Refused before Windows 10: plain lines.
  return SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

// The visible window's width, not the buffer's: Left 0 and Right 119 give 120. Returns 0 when
// stderr is not a console.
int SysTerminalColumns(void) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(StdHandle(kSysStderr), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

// The visible window's height, found the same way. Returns 0 when stderr is not a console.
int SysTerminalRows(void) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(StdHandle(kSysStderr), &info)) return 0;
  return info.srWindow.Bottom - info.srWindow.Top + 1;
}

// A console echoes only what a read takes, and the run reads nothing: there
// is no echo to turn off.
bool SysTerminalEchoOff(void) { return false; }
// Does nothing, since SysTerminalEchoOff never turns echo off.
void SysTerminalEchoOn(void) {}

// Input that is not a console (a file or a pipe) is read with ReadLine and no prompt.
bool SysReadSecretLine(size_t limit, std::string* line) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode;
  if (!in || !GetConsoleMode(in, &mode)) return ReadLine(in, limit, line);
  WriteStderr("Password: ");
  gEchoConsole = in;
  gEchoMode = mode;
  // Echo off, line input so each read returns a whole typed line, and processed input so Ctrl+C
  // still reaches the console handler.
  gEchoOff = SetConsoleMode(in, (mode & ~ENABLE_ECHO_INPUT) |
                                    ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
  // The typed line in the console's own characters, then UTF-8.
  std::wstring wide;
  bool ended = false;
  // Reading stops at the newline, or once the wide text passes its bound, or when an ending signal
  // has arrived. The limit itself is checked on the UTF-8 length below.
  while (!ended && wide.size() < 4 * limit + 4 && EndingSignal() == 0) {
    wchar_t chunk[256];
    DWORD n = 0;
    // A failed read, or one that returns nothing, ends the line as it stands.
    if (!ReadConsoleW(in, chunk, 256, &n, nullptr) || n == 0) break;
    for (DWORD i = 0; i < n && !ended; ++i) {
      if (chunk[i] == L'\n')
        ended = true;
      else if (chunk[i] != L'\r')
        wide.push_back(chunk[i]);
    }
  }
  // The console's mode is restored on every way out of the loop.
  EchoBack();
  WriteStderr("\r\n");
  *line = Narrow(wide);
  // The wide copy is wiped; the UTF-8 text in *line belongs to the caller.
  SecureZeroMemory(&wide[0], wide.size() * sizeof(wchar_t));
  // The limit counts UTF-8 bytes. A line that is too long is cleared and refused.
  if (line->size() > limit) {
    line->clear();
    return false;
  }
  return true;
}

// Fails only when the file cannot be opened or is a folder. A line that is too long still returns
// true, with *tooLong set and *line empty. *othersMayRead is always false here.
bool SysReadFirstLineOfFile(const std::string& path, size_t limit,
                            std::string* line, bool* tooLong,
                            bool* othersMayRead, std::string* error) {
  *othersMayRead = false;
  *tooLong = false;
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = SysErrorText(static_cast<int>(GetLastError()));
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  // If the file's information cannot be read, the line is read anyway.
  if (GetFileInformationByHandle(h, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    *error = "it is a folder";
    return false;
  }
  *tooLong = !ReadLine(h, limit, line);
  CloseHandle(h);
  return true;
}

FILE* SysOpenForReading(const std::string& path) {
  // The ANSI fopen would read the UTF-8 name in the system's code page.
  return _wfopen(Wide(path).c_str(), L"rb");
}

// On success, *bytes is a new[] buffer that the caller owns, and *size is its length. On failure,
// *problem says why.
bool SysReadWholeFile(const std::string& path, uint64_t limit,
                      const unsigned char** bytes, uint64_t* size,
                      SysFileProblem* problem, std::string* error) {
  // A folder opens with FILE_FLAG_BACKUP_SEMANTICS, and is refused below.
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *problem = kSysFileUnreadable;
    *error = SysErrorText(static_cast<int>(GetLastError()));
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = false;
  if (!GetFileInformationByHandle(h, &info)) {
    // A device or a pipe (NUL, CON, \\.\pipe\...) has no such record.
    *problem = GetFileType(h) == FILE_TYPE_DISK ? kSysFileUnreadable
                                                : kSysFileNotRegular;
    *error = SysErrorText(static_cast<int>(GetLastError()));
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    *problem = kSysFileIsFolder;
  } else if (GetFileType(h) != FILE_TYPE_DISK) {
    *problem = kSysFileNotRegular;
  } else {
    const uint64_t length =
        (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // The second bound keeps want + 1 within the DWORD count that ReadFile takes.
    if (length > limit || length >= 0x7fffffffu) {
      *problem = kSysFileTooLong;
      *size = length;
    } else {
      const size_t want = static_cast<size_t>(length);
      // One byte more than the size, so a file that grew shows as done > want.
      unsigned char* buffer = new unsigned char[want + 1];
      size_t done = 0;
      for (;;) {
        DWORD n = 0;
        if (!ReadFile(h, buffer + done, static_cast<DWORD>(want + 1 - done), &n,
                      nullptr)) {
          *problem = kSysFileUnreadable;
          *error = SysErrorText(static_cast<int>(GetLastError()));
          break;
        }
        // A read of zero bytes is the end of the file, the only way ok becomes true.
        if (n == 0) {
          ok = true;
          break;
        }
        done += n;
        if (done > want) break;
      }
      // Shorter or longer than the size the file system gave: it changed
      // while it was read.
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
  }
  CloseHandle(h);
  return ok;
}

std::string SysProgramPath(const std::string& fallback) {
  // The buffer holds the longest path Windows allows. A result that fills the buffer means the
  // path was cut short, so the fallback is returned.
  std::wstring path(32768, L'\0');
  DWORD n =
      GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
  if (n == 0 || n >= path.size()) return fallback;
  path.resize(n);
  return Narrow(path);
}

// Without ".exe", so that messages and --help read as on other systems.
std::string SysProgramName(const char* argv0) {
  // "C:\tools\dux-upgrade-batch.EXE" gives "dux-upgrade-batch". A null or empty argv0 gives the
  // same default.
  std::string name = argv0 ? argv0 : "";
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  if (name.size() > 4 && _stricmp(name.c_str() + name.size() - 4, ".exe") == 0)
    name.resize(name.size() - 4);
  return name.empty() ? "dux-upgrade-batch" : name;
}

void SysProgramStart(void) {
  // The C runtime's streams write bytes as given: the JSON lines end in
  // "\n" as on other systems, and UTF-8 goes to the console as UTF-8.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  if (IsConsole(StdHandle(kSysStdout)) || IsConsole(StdHandle(kSysStderr)))
    SetConsoleOutputCP(CP_UTF8);
  // On a normal exit, the writers get their bounded time to pass on what they hold.
  atexit(FlushWritersAtExit);
}

// Unknown codes end as "system error N".
std::string SysErrorText(int error) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                     FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(error), 0,
                                 reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (n > 0 && text) out = Narrow(std::wstring(text, n));
  if (text) LocalFree(text);
  // Trailing line ends, spaces and periods are trimmed, so "Access is denied.\r\n" becomes "Access
  // is denied", ready to embed in a message.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' ||
                          out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  if (out.empty()) out = "system error " + std::to_string(error);
  return out;
}

int SysLastError(void) { return static_cast<int>(GetLastError()); }

std::string SysSha256Hex(const unsigned char* bytes, size_t size) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  unsigned char digest[kSha256Bytes];
  // BCrypt calls return an NTSTATUS, and success is any value >= 0.
  bool ok = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM,
                                        nullptr, 0) >= 0 &&
            BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) >= 0;
  // BCryptHashData takes at most 4 GiB - 1 at once.
  const size_t kChunk = 1u << 30;
  // Hashed in chunks of 1 GiB, so each length fits the ULONG argument.
  for (size_t done = 0; ok && done < size; done += kChunk) {
    const size_t n = size - done < kChunk ? size - done : kChunk;
    ok = BCryptHashData(hash, const_cast<unsigned char*>(bytes + done),
                        static_cast<ULONG>(n), 0) >= 0;
  }
  ok = ok && BCryptFinishHash(hash, digest, sizeof digest, 0) >= 0;
  if (hash) BCryptDestroyHash(hash);
  if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
  // A failure at any step gives an empty string; success gives 64 hex characters.
  if (!ok) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    // Each byte becomes two lowercase hex digits, high half first: 0xa7 gives "a7".
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// No file limit stands in the way of sockets on Windows.
size_t SysProbeWindow(size_t wanted) { return wanted; }

// Starts a nonblocking TCP connect to port 80, bound to `local` when that is nonzero. Returns an
// id only for a connect still pending. It returns -1 both on failure and when the connect finished
// at once; *answered tells these apart.
long SysProbeStart(uint32_t address, uint32_t local, bool* answered) {
  *answered = false;
  if (!NetStarted()) return -1;
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET)  // WSA_FLAG_NO_HANDLE_INHERIT is Windows 7 SP1's
    s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                   WSA_FLAG_OVERLAPPED);
  if (s == INVALID_SOCKET) return -1;
  // Inheritance is cleared here too, for a socket from the fallback call, so device processes
  // started by the program do not hold it.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  u_long on = 1;
  bool ok = ioctlsocket(s, FIONBIO, &on) == 0;
  if (ok && local != 0) {
    sockaddr_in l = SocketAddress(local, 0);
    ok = bind(s, reinterpret_cast<sockaddr*>(&l), sizeof l) == 0;
  }
  if (ok) {
    sockaddr_in a = SocketAddress(address, 80);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
      *answered = true;
    else
      ok = WSAGetLastError() == WSAEWOULDBLOCK;
  }
  if (!ok || *answered) {
    closesocket(s);
    return -1;
  }
  std::vector<ProbeSlot>& probes = Probes();
  long id;
  // A freed id is reused before the vector grows, so ids stay small.
  if (!FreeProbes().empty()) {
    id = FreeProbes().back();
    FreeProbes().pop_back();
  } else {
    id = static_cast<long>(probes.size());
    probes.push_back(ProbeSlot());
  }
  probes[static_cast<size_t>(id)].socket = s;
  return id;
}

// Waits until a probe finishes, the time runs out, an ending signal arrives, or a writer has
// drained bytes. done and answered are indexed like probes.
void SysProbeWait(const std::vector<long>& probes, int milliseconds,
                  std::vector<char>* done, std::vector<char>* answered) {
  done->assign(probes.size(), 0);
  answered->assign(probes.size(), 0);
  std::vector<WSAPOLLFD> fds(probes.size());
  for (size_t i = 0; i < probes.size(); ++i) {
    fds[i].fd = Probes()[static_cast<size_t>(probes[i])].socket;
    fds[i].events = POLLWRNORM;
    fds[i].revents = 0;
  }
  // WSAPoll takes no event: the wait is cut in slices, the ending event and
  // the streams' writers looked at between them.
  constexpr int kSliceMs = 50;
  const ULONGLONG end =
      GetTickCount64() +
      static_cast<ULONGLONG>(milliseconds < 0 ? 0 : milliseconds);
  int ready = 0;
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    const int left = now >= end ? 0 : static_cast<int>(end - now);
    const int slice = left < kSliceMs ? left : kSliceMs;
    // With no probes, the slice is slept instead of polled.
    ready = fds.empty()
                ? (Sleep(static_cast<DWORD>(slice)), 0)
                : WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), slice);
    // A WSAPoll error (ready < 0) also ends the wait, and nothing is marked.
    if (ready != 0 || left == 0 || EndingSignal() != 0) break;
    // A reader of the program's streams may take more: the caller hands it.
    if (WaitForSingleObject(gOutputEvent, 0) == WAIT_OBJECT_0) {
      // The event is auto-reset and this check consumed it, so it is set again for the caller's
      // own wait.
      SetEvent(gOutputEvent);
      break;
    }
  }
  if (ready <= 0) return;
  for (size_t i = 0; i < fds.size(); ++i) {
    const SHORT r = fds[i].revents;
    if (r == 0) continue;
    (*done)[i] = 1;
    int error = 0;
    int length = sizeof error;
    // A probe answered only when it is writable with no error or hang-up and SO_ERROR is 0. A
    // refused connection is done but not answered.
    if ((r & POLLWRNORM) && !(r & (POLLERR | POLLHUP)) &&
        getsockopt(fds[i].fd, SOL_SOCKET, SO_ERROR,
                   reinterpret_cast<char*>(&error), &length) == 0 &&
        error == 0)
      (*answered)[i] = 1;
  }
}

void SysProbeClose(long probe) {
  // Ids out of range, or already closed, are ignored, so closing twice cannot put an id on the
  // free list twice.
  if (probe < 0 || static_cast<size_t>(probe) >= Probes().size()) return;
  ProbeSlot& slot = Probes()[static_cast<size_t>(probe)];
  if (slot.socket == INVALID_SOCKET) return;
  closesocket(slot.socket);
  slot.socket = INVALID_SOCKET;
  FreeProbes().push_back(probe);
}
