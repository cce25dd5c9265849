// What the Win32 implementation of the batch program's system interface
// shares among its own files (and with its test program); nothing here is
// for the rest of platform/batch.
#pragma once

#include <windows.h>

#include <string>

// A path in UTF-8 as the wide text the system's functions take, and back.
std::wstring Win32Wide(const std::string& utf8);
std::string Win32Utf8(const std::wstring& wide);

// The manual-reset event that an ending console event sets (never reset);
// made by CatchEndingSignals, null before.
HANDLE Win32EndingEvent(void);
// An auto-reset event set whenever a device's events arrive or its process
// ends, and one set whenever a stream's writer took bytes off its buffer.
HANDLE Win32DeviceEvent(void);
HANDLE Win32OutputEvent(void);

// Windows has no signals: the console's events are given numbers and names
// of their own. Ctrl+C is SIGINT's number and name; Ctrl+Break is 21
// ("SIGBREAK", as the C runtime calls it); the console closed, the user
// logging off or the system shutting down are "SIGHUP" (1), the hangup of a
// terminal.
constexpr int kWin32CtrlC = 2;
constexpr int kWin32CtrlBreak = 21;
constexpr int kWin32CtrlClose = 1;

// In a device's process: the standard output the program reads its events
// from, taken over before anything else could write there.
void Win32DeviceProcessStart(void);

// The first argument that makes this program a device's process.
constexpr wchar_t kWin32DeviceProcessArg[] = L"--device-process";

// The program's entry, from wmain: the command line as the system's wide
// text, made UTF-8 for the rest of the program.
int Win32BatchEntry(int argc, wchar_t** argv);
