// The start of dux-upgrade-batch.exe: the program, or, started with
// --device-process (by the program itself, never by a user), one device's
// process.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "firmware/firmware.h"
#include "firmware/product.h"
#include "platform/batch/batch.h"
#include "platform/batch/child.h"
#include "platform/batch/device_launch.h"
#include "platform/batch/events.h"
#include "platform/batch/image_file.h"
#include "platform/batch/system.h"
#include "platform/batch/win32/win32_batch.h"

namespace {

// The request is a few hundred bytes; anything past this bound is not one.
constexpr size_t kMaxRequestBytes = 1u << 20;

[[noreturn]] void Refuse(const std::string& device, const std::string& why) {
  DeviceVerdict verdict;
  verdict.code = kCodeFailed;
  verdict.message = why;
  SysWriteEvent(JsonLine(ResultEvent(device, verdict)));
  ExitProcess(1);
}

// One device's process: the request from the program on standard input,
// the images read again (a file that changed since the program read it
// is refused), then the wizard.
[[noreturn]] void DeviceProcess() {
  Win32DeviceProcessStart();
  std::string request;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  // The program hands the request through a pipe; a person who types the
  // option gets a refusal, not a wait for a request.
  if (!in || GetFileType(in) != FILE_TYPE_PIPE) {
    fprintf(stderr,
            "dux-upgrade-batch: --device-process is how the program starts "
            "a device's process, with its request on a pipe\n");
    ExitProcess(64);
  }
  char chunk[4096];
  DWORD n = 0;
  while (request.size() <= kMaxRequestBytes &&
         ReadFile(in, chunk, sizeof chunk, &n, nullptr) && n > 0)
    request.append(chunk, n);
  DeviceLaunch launch;
  std::string error;
  if (request.size() > kMaxRequestBytes ||
      !ParseDeviceLaunch(request, &launch, &error)) {
    fprintf(stderr, "dux-upgrade-batch: --device-process: %s\n", error.c_str());
    ExitProcess(64);
  }
  const BatchSettings& s = launch.settings;
  if (!s.imagePath.empty() &&
      !UseImageFiles(s.imagePath, s.transitionImagePath, s.force, &error))
    Refuse(launch.device.address, error);
  LoadFirmwareImages(InitialStage());
  IdentifyProduct(gTargetImage.header, &gProductProfile);
  DescribeImages(SysProgramPath("dux-upgrade-batch.exe"));
  if (!LaunchImagesMatch(launch, &error)) Refuse(launch.device.address, error);
  RunDeviceProcess(s, launch.device);
}

}  // namespace

int Win32BatchEntry(int argc, wchar_t** argv) {
  if (argc > 1 && wcscmp(argv[1], kWin32DeviceProcessArg) == 0) DeviceProcess();
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(Win32Utf8(argv[i]));
  std::vector<char*> pointers;
  for (std::string& a : args) pointers.push_back(&a[0]);
  pointers.push_back(nullptr);
  return BatchMain(argc, pointers.data());
}
