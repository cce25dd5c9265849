// Devices' processes on Windows: this program started again with a first
// argument of its own, the device's request on its standard input and its
// events on its standard output (anonymous pipes). Every device's process
// is in one job object that ends them all when the program's handle to it
// closes, that is when the program ends, however it ends.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "firmware/firmware.h"
#include "platform/batch/device_launch.h"
#include "platform/batch/image_file.h"
#include "platform/batch/system.h"
#include "platform/batch/win32/win32_batch.h"
#include "platform/win32/device_lock.h"
#include "platform/win32/ports.h"

namespace {

// What a reader thread hands the main thread, and when.
struct Device {
  HANDLE process = nullptr;
  HANDLE watched = nullptr;  // the reader's own handle of the process
  HANDLE reader = nullptr;   // the thread
  HANDLE events = nullptr;   // the pipe's end the thread reads
  SRWLOCK lock = SRWLOCK_INIT;
  std::string buffer;   // read, not yet taken
  bool eof = false;     // the thread read the end
  bool closed = false;  // SysReadEvents said so, or SysCloseEvents closed it
  bool reaped = false;
};

// Made once, never destroyed: reader threads outlive the records' use.
std::vector<Device*>& Devices() {
  static std::vector<Device*>* devices = new std::vector<Device*>;
  return *devices;
}

HANDLE gDeviceEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
// How long SysReap waits for a device's reader after the process's end.
constexpr DWORD kReaderEndMs = 500;
HANDLE gJob = nullptr;

// Reads until the process closes its end, then waits for its end; tells
// the main thread of both.
DWORD WINAPI ReaderMain(LPVOID p) {
  Device& d = *static_cast<Device*>(p);
  char chunk[4096];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(d.events, chunk, sizeof chunk, &n, nullptr) || n == 0) break;
    AcquireSRWLockExclusive(&d.lock);
    d.buffer.append(chunk, n);
    ReleaseSRWLockExclusive(&d.lock);
    SetEvent(gDeviceEvent);
  }
  AcquireSRWLockExclusive(&d.lock);
  d.eof = true;
  ReleaseSRWLockExclusive(&d.lock);
  SetEvent(gDeviceEvent);
  WaitForSingleObject(d.watched, INFINITE);
  CloseHandle(d.watched);
  SetEvent(gDeviceEvent);
  return 0;
}

Device* Find(long process) {
  if (process < 0 || static_cast<size_t>(process) >= Devices().size())
    return nullptr;
  return Devices()[static_cast<size_t>(process)];
}

// The job that ends every device's process with the program.
bool MakeJob(DWORD* error) {
  if (gJob) return true;
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  ZeroMemory(&limits, sizeof limits);
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!job || !SetInformationJobObject(job, JobObjectExtendedLimitInformation,
                                       &limits, sizeof limits)) {
    *error = GetLastError();
    if (job) CloseHandle(job);
    return false;
  }
  gJob = job;
  return true;
}

bool WriteAll(HANDLE h, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    DWORD n = 0;
    if (!WriteFile(h, text.data() + done,
                   static_cast<DWORD>(text.size() - done), &n, nullptr) ||
        n == 0)
      return false;
    done += n;
  }
  return true;
}

// --- in a device's process ---------------------------------------------------

HANDLE gEventsOut = nullptr;
SRWLOCK gEventsLock = SRWLOCK_INIT;

}  // namespace

HANDLE Win32DeviceEvent(void) { return gDeviceEvent; }

bool SysStartDevice(const BatchSettings& settings, const BatchDevice& device,
                    long* process, int* error) {
  DWORD fault = 0;
  if (!MakeJob(&fault)) {
    *error = static_cast<int>(fault);
    return false;
  }
  DeviceLaunch launch;
  launch.settings = settings;
  launch.settings.devices.clear();
  launch.device = device;
  launch.imageSha256 = gBatchImages.target.sha256;
  launch.transitionImageSha256 =
      gBatchImages.haveTransition ? gBatchImages.transition.sha256 : "";
  const std::string request = DeviceLaunchText(launch);

  // The process's ends of both pipes are inheritable for the time of
  // CreateProcessW only; the program starts processes from its main thread
  // alone, so no other process inherits them.
  HANDLE requestRead = nullptr, requestWrite = nullptr;
  HANDLE eventsRead = nullptr, eventsWrite = nullptr;
  HANDLE errorOut = nullptr;
  const DWORD pipeBytes = static_cast<DWORD>(request.size() + 4096);
  bool ok = CreatePipe(&requestRead, &requestWrite, nullptr, pipeBytes) &&
            CreatePipe(&eventsRead, &eventsWrite, nullptr, 1u << 16);
  if (ok) {
    SetHandleInformation(requestRead, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    SetHandleInformation(eventsWrite, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    HANDLE stderrHandle = GetStdHandle(STD_ERROR_HANDLE);
    if (stderrHandle && stderrHandle != INVALID_HANDLE_VALUE)
      DuplicateHandle(GetCurrentProcess(), stderrHandle, GetCurrentProcess(),
                      &errorOut, 0, TRUE, DUPLICATE_SAME_ACCESS);
  }
  PROCESS_INFORMATION pi;
  ZeroMemory(&pi, sizeof pi);
  if (ok) {
    std::wstring program(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, &program[0],
                                 static_cast<DWORD>(program.size()));
    program.resize(n < program.size() ? n : 0);
    std::wstring command =
        L"\"" + program + L"\" " + std::wstring(kWin32DeviceProcessArg);
    STARTUPINFOEXW si;
    ZeroMemory(&si, sizeof si);
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = requestRead;
    si.StartupInfo.hStdOutput = eventsWrite;
    si.StartupInfo.hStdError = errorOut;
    // Only these handles are inherited, not every inheritable one of the
    // program (its own standard output's pipe, say, whose reader would
    // otherwise wait for the devices' ends too).
    HANDLE inherited[3] = {requestRead, eventsWrite, errorOut};
    const DWORD inheritedCount = errorOut ? 3 : 2;
    SIZE_T listBytes = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listBytes);
    std::vector<char> list(listBytes);
    si.lpAttributeList =
        reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.data());
    DWORD flags =
        CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS;
    if (listBytes > 0 &&
        InitializeProcThreadAttributeList(si.lpAttributeList, 1, 0,
                                          &listBytes) &&
        UpdateProcThreadAttribute(
            si.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
            inheritedCount * sizeof(HANDLE), nullptr, nullptr))
      flags |= EXTENDED_STARTUPINFO_PRESENT;
    else
      si.lpAttributeList = nullptr;
    // Suspended until it is in the job: it runs no instruction outside it.
    // No console of its own and none of the program's: a Ctrl+C reaches
    // the program only, which ends its devices.
    // A program that runs in a job of its own (a scheduler's) on Windows 7
    // or older, where jobs do not nest: the process leaves that job, where
    // the job allows it, to enter the program's.
    for (int attempt = 0; attempt < 2; ++attempt) {
      ok = CreateProcessW(program.c_str(), &command[0], nullptr, nullptr, TRUE,
                          flags, nullptr, nullptr, &si.StartupInfo, &pi) != 0;
      if (!ok || AssignProcessToJobObject(gJob, pi.hProcess)) break;
      fault = GetLastError();
      TerminateProcess(pi.hProcess, 1);
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
      ok = false;
      SetLastError(fault);
      if (fault != ERROR_ACCESS_DENIED || (flags & CREATE_BREAKAWAY_FROM_JOB))
        break;
      flags |= CREATE_BREAKAWAY_FROM_JOB;
      fault = 0;
    }
    if (si.lpAttributeList) DeleteProcThreadAttributeList(si.lpAttributeList);
  }
  if (!ok && fault == 0) fault = GetLastError();
  for (HANDLE h : {requestRead, eventsWrite, errorOut})
    if (h) CloseHandle(h);
  if (!ok) {
    for (HANDLE h : {requestWrite, eventsRead})
      if (h) CloseHandle(h);
    *error = static_cast<int>(fault);
    return false;
  }
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  // The request fits the pipe's buffer: this never waits for the process.
  WriteAll(requestWrite, request);
  CloseHandle(requestWrite);

  Device* d = new Device;
  d->process = pi.hProcess;
  d->events = eventsRead;
  if (!DuplicateHandle(GetCurrentProcess(), pi.hProcess, GetCurrentProcess(),
                       &d->watched, SYNCHRONIZE, FALSE, 0))
    d->watched = nullptr;
  d->reader = CreateThread(nullptr, 64 * 1024, ReaderMain, d,
                           STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!d->reader || !d->watched) {
    fault = GetLastError();
    if (d->watched) CloseHandle(d->watched);
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hProcess);
    CloseHandle(eventsRead);
    delete d;
    *error = static_cast<int>(fault);
    return false;
  }
  Devices().push_back(d);
  *process = static_cast<long>(Devices().size() - 1);
  return true;
}

long SysReadEvents(long process, char* buffer, size_t size) {
  Device* d = Find(process);
  if (!d || d->closed) return 0;
  AcquireSRWLockExclusive(&d->lock);
  long n = -1;
  if (!d->buffer.empty()) {
    const size_t take = d->buffer.size() < size ? d->buffer.size() : size;
    d->buffer.copy(buffer, take);
    d->buffer.erase(0, take);
    n = static_cast<long>(take);
  } else if (d->eof) {
    d->closed = true;
    n = 0;
  }
  ReleaseSRWLockExclusive(&d->lock);
  return n;
}

// The reader may be in a ReadFile that another process's handle keeps
// open: that read is cancelled, and the reader ends.
void SysCloseEvents(long process) {
  Device* d = Find(process);
  if (!d) return;
  AcquireSRWLockExclusive(&d->lock);
  d->closed = true;
  d->buffer.clear();
  const bool eof = d->eof;
  ReleaseSRWLockExclusive(&d->lock);
  if (!eof) CancelSynchronousIo(d->reader);
}

bool SysReap(long process, bool block, SysProcessEnd* end) {
  Device* d = Find(process);
  if (!d || d->reaped) return d != nullptr;
  if (WaitForSingleObject(d->process, block ? INFINITE : 0) != WAIT_OBJECT_0)
    return false;
  // What the process wrote before its end is in the reader's hands once
  // the reader has ended (it ends after the end of the pipe and of the
  // process): a short wait, for the run reads the rest right after this.
  // A pipe that another process holds open keeps the reader; the wait is
  // bounded.
  WaitForSingleObject(d->reader, kReaderEndMs);
  *end = SysProcessEnd();
  DWORD code = 0;
  GetExitCodeProcess(d->process, &code);
  end->exitStatus = static_cast<int>(code);
  FILETIME created, exited, kernel, user;
  if (GetProcessTimes(d->process, &created, &exited, &kernel, &user)) {
    auto seconds = [](const FILETIME& t) {
      return static_cast<double>(
                 (static_cast<uint64_t>(t.dwHighDateTime) << 32) |
                 t.dwLowDateTime) /
             1e7;
    };
    end->cpuSeconds = seconds(kernel) + seconds(user);
  }
  // The peak working set, from kernel32 (Windows 7) or psapi.dll (Vista),
  // whichever this system has; nothing is imported for it.
  typedef BOOL(WINAPI * MemoryInfo)(HANDLE, void*, DWORD);
  static MemoryInfo memoryInfo = [] {
    FARPROC f = GetProcAddress(GetModuleHandleW(L"kernel32.dll"),
                               "K32GetProcessMemoryInfo");
    if (!f) {
      HMODULE psapi = LoadLibraryW(L"psapi.dll");
      if (psapi) f = GetProcAddress(psapi, "GetProcessMemoryInfo");
    }
    return reinterpret_cast<MemoryInfo>(reinterpret_cast<void*>(f));
  }();
  // PROCESS_MEMORY_COUNTERS, declared here: psapi.h is not needed for it.
  struct {
    DWORD cb;
    DWORD pageFaultCount;
    SIZE_T peakWorkingSetSize, workingSetSize, quotaPeakPagedPoolUsage,
        quotaPagedPoolUsage, quotaPeakNonPagedPoolUsage, quotaNonPagedPoolUsage,
        pagefileUsage, peakPagefileUsage;
  } counters;
  ZeroMemory(&counters, sizeof counters);
  counters.cb = sizeof counters;
  if (memoryInfo && memoryInfo(d->process, &counters, sizeof counters))
    end->maxRssKb = static_cast<long>(counters.peakWorkingSetSize / 1024);
  d->reaped = true;
  CloseHandle(d->process);
  d->process = nullptr;
  return true;
}

void SysKill(long process) {
  Device* d = Find(process);
  if (d && !d->reaped) TerminateProcess(d->process, 1);
}

// A few handles, however many devices run: their readers share one event.
void SysWaitDevices(const std::vector<long>& processes, int milliseconds) {
  (void)processes;
  HANDLE handles[3];
  DWORD count = 0;
  handles[count++] = gDeviceEvent;
  handles[count++] = Win32OutputEvent();
  if (Win32EndingEvent()) handles[count++] = Win32EndingEvent();
  WaitForMultipleObjects(
      count, handles, FALSE,
      static_cast<DWORD>(milliseconds < 0 ? 0 : milliseconds));
}

// No signals end a process on Windows.
std::string SysSignalText(int signal) {
  return "signal " + std::to_string(signal);
}

// --- in a device's process
// ----------------------------------------------------

void Win32DeviceProcessStart(void) {
  // A handle of the events' own; standard output then goes nowhere, so
  // that nothing else of the process writes into the program's events.
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out && out != INVALID_HANDLE_VALUE &&
      !DuplicateHandle(GetCurrentProcess(), out, GetCurrentProcess(),
                       &gEventsOut, 0, FALSE, DUPLICATE_SAME_ACCESS))
    gEventsOut = nullptr;
  if (!freopen("NUL", "wb", stdout)) fclose(stdout);
  HANDLE null = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  SetStdHandle(STD_OUTPUT_HANDLE, null);
}

void SysWriteEvent(const std::string& line) {
  AcquireSRWLockExclusive(&gEventsLock);
  if (gEventsOut && !WriteAll(gEventsOut, line)) gEventsOut = nullptr;
  ReleaseSRWLockExclusive(&gEventsLock);
}

void SysSetClaim(SysClaim claim) {
  Win32SetClaimMode(claim == kSysClaimTake    ? kWin32ClaimTake
                    : claim == kSysClaimProbe ? kWin32ClaimProbe
                                              : kWin32ClaimNone);
}

int SysBoundPrivilegedPort(void) { return Win32BoundLowPort(); }

// No port needs a privilege on Windows.
bool SysPrivilegedBindRefused(void) { return false; }

bool SysPrivilegedPortsBusy(char* busy, size_t size) {
  return Win32LowPortsBusy(busy, static_cast<int>(size)) != 0;
}

std::string SysPrivilegeHint(void) { return std::string(); }
