// The batch program's system layer on Windows (platform/batch/win32), on
// its own, under wine: devices' processes in the job object, SHA-256 by the
// system, the sweep's probes, the report's replacement and output that never
// blocks. The program is also its own devices' process and parent:
//   --device-process   what SysStartDevice starts: reads the request, tells
//                      it back as an event, then ends with status 7 (device
//                      "exit") or sleeps until it is ended;
//   --parent           starts one device, prints its process id, sleeps;
//   --write-stalled    hands 4 MiB to standard output, whose reader never
//                      reads, and says on standard error what it took;
//   --sha256 FILE...   prints each file's SHA-256 as sha256sum does.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/batch/clock.h"
#include "platform/batch/device_launch.h"
#include "platform/batch/image_file.h"
#include "platform/batch/report_file.h"
#include "platform/batch/signals.h"
#include "platform/batch/system.h"
#include "platform/batch/text.h"
#include "platform/batch/win32/win32_batch.h"

namespace {

std::wstring SelfPath() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::wstring(path, n);
}

std::string ReadAll(HANDLE h, size_t limit) {
  std::string out;
  char chunk[4096];
  DWORD n;
  while (out.size() < limit && ReadFile(h, chunk, sizeof chunk, &n, nullptr) &&
         n > 0)
    out.append(chunk, n);
  return out;
}

// --- the modes ---------------------------------------------------------------

int DeviceProcess() {
  Win32DeviceProcessStart();
  const std::string text = ReadAll(GetStdHandle(STD_INPUT_HANDLE), 1 << 20);
  DeviceLaunch launch;
  std::string error;
  Json e;
  e["event"] = "started";
  e["pid"] = GetCurrentProcessId();
  if (!ParseDeviceLaunch(text, &launch, &error)) {
    e["device"] = "";
    e["error"] = error;
  } else {
    e["device"] = launch.device.address;
    e["password"] = launch.settings.password;
    e["image_sha256"] = launch.imageSha256;
    e["timeout_seconds"] = launch.settings.timeoutSeconds;
  }
  SysWriteEvent(JsonLine(e));
  if (launch.device.address == "exit") ExitProcess(7);
  for (;;) Sleep(INFINITE);
}

BatchSettings Settings() {
  BatchSettings s;
  s.password = "pa\"ss\\w\xc3\xb6rd";
  s.havePassword = true;
  s.timeoutSeconds = 321;
  return s;
}

// Reads one device's events until its end (bounded), all of them.
std::string EventsOf(long process, double seconds) {
  std::string out;
  const double end = Now() + seconds;
  while (Now() < end) {
    SysWaitDevices({process}, 100);
    char buffer[256];
    long n;
    while ((n = SysReadEvents(process, buffer, sizeof buffer)) > 0)
      out.append(buffer, static_cast<size_t>(n));
    if (n == 0) break;
  }
  return out;
}

int Parent() {
  CatchEndingSignals();
  BatchDevice device;
  device.address = "10.9.8.7";
  long process = -1;
  int error = 0;
  if (!SysStartDevice(Settings(), device, &process, &error)) return 3;
  std::string events;
  const double end = Now() + 20;
  while (events.find('\n') == std::string::npos && Now() < end) {
    SysWaitDevices({process}, 100);
    char buffer[256];
    long n = SysReadEvents(process, buffer, sizeof buffer);
    if (n > 0) events.append(buffer, static_cast<size_t>(n));
  }
  Json e;
  if (!ParseJsonObject(events.substr(0, events.find('\n')), &e)) return 4;
  printf("%lu\n", static_cast<unsigned long>(e["pid"].get<DWORD>()));
  fflush(stdout);
  for (;;) Sleep(INFINITE);
}

int WriteStalled() {
  SysProgramStart();
  const std::string chunk(4096, 'x');
  const double start = Now();
  long taken = 0;
  for (int i = 0; i < 1024; ++i) {
    long n = SysStreamWrite(kSysStdout, chunk.data(), chunk.size());
    if (n < 0) break;
    taken += n;
  }
  fprintf(stderr, "took %ld bytes in %.3f s\n", taken, Now() - start);
  fflush(stderr);
  return 0;
}

int Sha256Files(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string bytes = s.str();
    printf("%s  %s\n",
           SysSha256Hex(reinterpret_cast<const unsigned char*>(bytes.data()),
                        bytes.size())
               .c_str(),
           argv[i]);
  }
  return 0;
}

// Starts this program with `arguments`; its standard output (and error)
// into pipes of ours, that the caller reads or not.
struct Started {
  PROCESS_INFORMATION pi = {};
  HANDLE out = nullptr, err = nullptr;
};
Started StartSelf(const std::wstring& arguments) {
  Started s;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE outWrite, errWrite;
  CreatePipe(&s.out, &outWrite, &inherit, 0);
  CreatePipe(&s.err, &errWrite, &inherit, 0);
  SetHandleInformation(s.out, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(s.err, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = outWrite;
  si.hStdError = errWrite;
  std::wstring command = L"\"" + SelfPath() + L"\" " + arguments;
  EXPECT_TRUE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0,
                             nullptr, nullptr, &si, &s.pi));
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  return s;
}

// --- devices' processes
// ----------------------------------------------------------

// The request reaches the device's process whole (a password with quotes,
// a backslash and UTF-8), its events come back, its exit status too.
TEST(Win32BatchDevices, RequestGoesEventsAndStatusComeBack) {
  BatchDevice device;
  device.address = "exit";
  long process = -1;
  int error = 0;
  ASSERT_TRUE(SysStartDevice(Settings(), device, &process, &error)) << error;
  Json e;
  const std::string events = EventsOf(process, 20);
  ASSERT_TRUE(ParseJsonObject(events.substr(0, events.find('\n')), &e))
      << events;
  EXPECT_EQ(Str(e, "device"), "exit");
  EXPECT_EQ(Str(e, "password"), Settings().password);
  EXPECT_EQ(e["timeout_seconds"], 321);
  SysProcessEnd end;
  ASSERT_TRUE(SysReap(process, true, &end));
  EXPECT_EQ(end.exitStatus, 7);
  EXPECT_EQ(end.signal, 0);
}

// More devices than one wait could take handles (64): each one's events
// and end come through the few handles the wait takes.
TEST(Win32BatchDevices, ManyDevicesAtOnce) {
  constexpr int kDevices = 70;
  std::vector<long> processes;
  for (int i = 0; i < kDevices; ++i) {
    BatchDevice device;
    device.address = "exit";
    long process = -1;
    int error = 0;
    ASSERT_TRUE(SysStartDevice(Settings(), device, &process, &error)) << error;
    processes.push_back(process);
  }
  std::vector<std::string> events(kDevices);
  std::vector<bool> ended(kDevices, false);
  int left = kDevices;
  const double end = Now() + 120;
  while (left > 0 && Now() < end) {
    SysWaitDevices(processes, 250);
    for (int i = 0; i < kDevices; ++i) {
      char buffer[256];
      long n;
      while ((n = SysReadEvents(processes[i], buffer, sizeof buffer)) > 0)
        events[i].append(buffer, static_cast<size_t>(n));
      SysProcessEnd e;
      if (!ended[i] && n == 0 && SysReap(processes[i], false, &e)) {
        ended[i] = true;
        --left;
        EXPECT_EQ(e.exitStatus, 7);
      }
    }
  }
  EXPECT_EQ(left, 0);
  for (int i = 0; i < kDevices; ++i)
    EXPECT_NE(events[i].find("\"started\""), std::string::npos) << i;
}

// The parent ended by force: its device's process is gone within a second
// (the job object's handle closes with the parent).
TEST(Win32BatchDevices, DeviceEndsWithItsParent) {
  Started parent = StartSelf(L"--parent");
  std::string line;
  char c;
  DWORD n;
  while (line.size() < 32 && ReadFile(parent.out, &c, 1, &n, nullptr) &&
         n == 1 && c != '\n')
    line += c;
  const DWORD pid = static_cast<DWORD>(strtoul(line.c_str(), nullptr, 10));
  ASSERT_NE(pid, 0u) << "the parent said: " << line;
  HANDLE device = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(WaitForSingleObject(device, 200), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the device's process ended before its parent";
  TerminateProcess(parent.pi.hProcess, 9);
  const double killed = Now();
  EXPECT_EQ(WaitForSingleObject(device, 1000), WAIT_OBJECT_0)
      << "the device's process outlived its parent";
  printf("the device's process ended %.3f s after its parent\n",
         Now() - killed);
  TerminateProcess(device, 1);
  CloseHandle(device);
}

// --- the program's streams
// ---------------------------------------------------------

// A reader of standard output that never reads: the writes return at once,
// taking what the writer's buffer holds, and the program still ends.
TEST(Win32BatchStreams, StalledReaderNeverBlocks) {
  Started child = StartSelf(L"--write-stalled");
  const DWORD waited = WaitForSingleObject(child.pi.hProcess, 10000);
  if (waited != WAIT_OBJECT_0) TerminateProcess(child.pi.hProcess, 1);
  const std::string said = ReadAll(child.err, 4096);
  EXPECT_EQ(waited, WAIT_OBJECT_0) << "it did not end: " << said;
  long taken = -1;
  double seconds = -1;
  ASSERT_EQ(sscanf(said.c_str(), "took %ld bytes in %lf s", &taken, &seconds),
            2)
      << said;
  EXPECT_GE(taken, 4096);
  EXPECT_LT(taken, 4l << 20);
  EXPECT_LT(seconds, 1.0);
}

// --- SHA-256
// -------------------------------------------------------------------

TEST(Win32BatchSha256, KnownVectors) {
  struct Case {
    std::string bytes;
    const char* hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(
        SysSha256Hex(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                     c.bytes.size()),
        c.hex)
        << c.bytes.size() << " bytes";
}

// --- the sweep's probes
// -----------------------------------------------------------

// Port 80 of 127.0.0.1 listens, 300 other loopback addresses refuse: more
// probes than select's 64 in one wait. Needs a bind to port 80 (root of a
// user namespace, as scripts/test-wine runs it).
TEST(Win32BatchProbes, ListeningAndClosedPorts) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(80);
  a.sin_addr.s_addr = htonl(0x7f000001);
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    GTEST_SKIP() << "port 80 of 127.0.0.1 cannot be bound here (error "
                 << WSAGetLastError() << ")";
  ASSERT_EQ(listen(listener, 16), 0);
  std::vector<uint32_t> addresses = {0x7f000001};
  for (uint32_t i = 0; i < 300; ++i) addresses.push_back(0x7f000101 + i);
  std::vector<long> probes;
  std::vector<uint32_t> probed;
  std::vector<uint32_t> answered;
  for (uint32_t address : addresses) {
    bool atOnce = false;
    long p = SysProbeStart(address, 0, &atOnce);
    if (atOnce) answered.push_back(address);
    if (p >= 0) {
      probes.push_back(p);
      probed.push_back(address);
    }
  }
  const double end = Now() + 3;
  size_t done = 0;
  while (!probes.empty() && Now() < end) {
    std::vector<char> ended, ok;
    SysProbeWait(probes, 500, &ended, &ok);
    for (size_t i = probes.size(); i-- > 0;) {
      if (!ended[i]) continue;
      if (ok[i]) answered.push_back(probed[i]);
      SysProbeClose(probes[i]);
      probes.erase(probes.begin() + static_cast<long>(i));
      probed.erase(probed.begin() + static_cast<long>(i));
      ++done;
    }
  }
  EXPECT_EQ(answered, std::vector<uint32_t>{0x7f000001});
  EXPECT_TRUE(probes.empty()) << probes.size() << " probes never ended";
  closesocket(listener);
}

// --- the report
// --------------------------------------------------------------------

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> FolderFiles(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    if (strcmp(found.cFileName, ".") != 0 && strcmp(found.cFileName, "..") != 0)
      names.push_back(found.cFileName);
  } while (FindNextFileA(h, &found));
  FindClose(h);
  return names;
}

std::string NewFolder() {
  char base[MAX_PATH];
  GetTempPathA(MAX_PATH, base);
  std::string folder = std::string(base) + "dux-report-" +
                       std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string(GetTickCount64());
  CreateDirectoryA(folder.c_str(), nullptr);
  return folder;
}

// The previous report stays whole until the new one takes its name, in one
// step; nothing else is left in the folder.
TEST(Win32BatchReport, ReplacedWhole) {
  const std::string folder = NewFolder();
  const std::string path = folder + "\\report.json";
  { std::ofstream(path, std::ios::binary) << "previous report\n"; }
  ReportFile report;
  std::string error;
  ASSERT_TRUE(ReportOpen(path, &report, &error)) << error;
  EXPECT_EQ(FileText(path), "previous report\n");
  EXPECT_EQ(FolderFiles(folder).size(), 2u) << "no file beside the report";
  ASSERT_TRUE(ReportCommit(&report, "{\"new\": true}\n"));
  EXPECT_EQ(FileText(path), "{\"new\": true}\n");
  EXPECT_EQ(FolderFiles(folder), std::vector<std::string>{"report.json"});
}

// A name that cannot be replaced is refused before any device starts, and
// leaves nothing behind.
TEST(Win32BatchReport, RefusedAtOnce) {
  const std::string folder = NewFolder();
  const std::string locked = folder + "\\locked.json";
  { std::ofstream(locked, std::ios::binary) << "kept\n"; }
  SetFileAttributesA(locked.c_str(), FILE_ATTRIBUTE_READONLY);
  struct Case {
    std::string path;
    const char* words;
  } cases[] = {
      {locked, "read-only"},
      {folder, "folder"},
      {folder + "\\missing\\report.json", ""},
  };
  for (const Case& c : cases) {
    ReportFile report;
    std::string error;
    EXPECT_FALSE(ReportOpen(c.path, &report, &error)) << c.path;
    EXPECT_NE(error.find(c.words), std::string::npos)
        << c.path << ": " << error;
    EXPECT_FALSE(error.empty()) << c.path;
  }
  EXPECT_EQ(FolderFiles(folder), std::vector<std::string>{"locked.json"});
  EXPECT_EQ(FileText(locked), "kept\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "--device-process") == 0)
    return DeviceProcess();
  if (argc > 1 && strcmp(argv[1], "--parent") == 0) return Parent();
  if (argc > 1 && strcmp(argv[1], "--write-stalled") == 0)
    return WriteStalled();
  if (argc > 1 && strcmp(argv[1], "--sha256") == 0)
    return Sha256Files(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
