/*
 * Connects the simulated device's TFTP client and web server. Upgrade jobs pass through a queue
 * guarded by the device mutex and signalled by a condition variable. Finished downloads and
 * pending flashes are recorded under the same mutex, and a byte written to the wake descriptor
 * pulls the web server out of its poll. The global stop flag ends every loop and wait.
 */
#include "device.h"

#include <unistd.h>

#include <algorithm>
#include <thread>

#include "log.h"

namespace duxsim {

std::atomic<bool> gStopping{false};

namespace {
constexpr size_t kVersionOffset = 92;
constexpr size_t kHeaderSize = 128;

// Writes one byte. Nothing is written while no descriptor is set (-1), and a failed write is
// ignored.
void Wake(Device* device) {
  char c = 1;
  if (device->wakeWrite >= 0) {
    ssize_t ignored = write(device->wakeWrite, &c, 1);
    (void)ignored;
  }
}
}  // namespace

void RequestStop(Device* device) {
  gStopping = true;
  Wake(device);
  std::lock_guard<std::mutex> lock(device->mutex);
  // Notifying under the mutex means a waiter between its check and its wait cannot miss the stop.
  device->jobQueued.notify_all();
}

// Steps of at most 10 ms, so a stop is seen within about 10 ms. For example, 25 ms sleeps 10, 10
// and 5 ms.
bool SleepUnlessStopping(int ms) {
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!gStopping) {
    auto now = Clock::now();
    if (now >= end) return true;
    std::this_thread::sleep_for(
        std::min<Clock::duration>(end - now, std::chrono::milliseconds(10)));
  }
  return false;
}

void QueueUpgrade(Device* device, const UpgradeJob& job) {
  std::lock_guard<std::mutex> lock(device->mutex);
  device->jobs.push_back(job);
  device->jobQueued.notify_all();
}

bool NextUpgrade(Device* device, UpgradeJob* job) {
  std::unique_lock<std::mutex> lock(device->mutex);
  while (!gStopping) {
    if (!device->jobs.empty()) {
      *job = device->jobs.front();
      device->jobs.pop_front();
      return true;
    }
    // A stop by signal sets gStopping without a notification; RequestStop
    // follows it, but the wait looks again now and then all the same.
    device->jobQueued.wait_for(lock, std::chrono::milliseconds(100));
  }
  return false;
}

void EndDownload(Device* device, const std::string& name) {
  {
    std::lock_guard<std::mutex> lock(device->mutex);
    device->downloadsEnded.insert(name);
  }
  Wake(device);
}

bool DownloadEnded(Device* device, const std::string& name) {
  std::lock_guard<std::mutex> lock(device->mutex);
  return device->downloadsEnded.count(name) != 0;
}

bool ImageVersion(const std::string& image, std::string* version) {
  // For example, a 100-byte image with its first NUL after offset 92 at 97 gives the five bytes 92
  // to 96. A NUL only at 130, or none at all, gives false.
  if (image.size() <= kVersionOffset) return false;
  size_t limit = std::min(image.size(), kHeaderSize);
  size_t end = image.find('\0', kVersionOffset);
  if (end == std::string::npos || end >= limit) return false;
  *version = image.substr(kVersionOffset, end - kVersionOffset);
  return true;
}

void StartFlash(Device* device, const std::string& image) {
  std::string version;
  // A version set in the options wins, then the image's own text. Otherwise the current version is
  // kept, and it is read under the mutex.
  if (device->options.hasReportVersion) {
    version = device->options.reportVersion;
  } else if (!ImageVersion(image, &version)) {
    Log("the image carries no version text at offset 92; keeping \"%s\"",
        device->softwareVersion.c_str());
    std::lock_guard<std::mutex> lock(device->mutex);
    version = device->softwareVersion;
  }
  {
    std::lock_guard<std::mutex> lock(device->mutex);
    device->flashPending = true;
    device->flashVersion = version;
  }
  Wake(device);
}

}  // namespace duxsim
