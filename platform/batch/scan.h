// dux-upgrade-batch --scan: finds the devices of a network. A sweep of TCP
// connects to port 80, many at once, then the --check status query for each
// address that answered; only what gave a device's status page (or refused
// the password) is listed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/batch/run.h"
#include "platform/batch/settings.h"

// The most addresses one run scans, all networks together.
constexpr uint32_t kMaxScanAddresses = 4096;
// Prefix lengths taken: /20 (4096 addresses) to /32.
constexpr int kMinScanPrefix = 20;

// Parses "A.B.C.D/N" (host bits ignored) into `network`; false with `error`
// naming the text when malformed or N is outside 20..32.
bool ParseScanNetwork(const std::string& text, ScanNetwork* network,
                      std::string* error);

// The addresses of a network that a scan probes: all of a /31 or /32, all
// but the network and broadcast addresses otherwise.
std::vector<uint32_t> ScanAddresses(const ScanNetwork& network);

// What the sweep found; filled by RunScan, read when the run ends.
struct ScanTally {
  int probed = 0;
  int answered = 0;
  double started = 0;  // monotonic seconds
};

// Runs the scan of `settings.networks` (the addresses that answered are
// checked in ascending order); returns the exit status: 0 when a
// device was listed, 1 when none.
int RunScan(const BatchSettings& settings, const std::string& program,
            ReportFile* report);

// Whether an address's check is listed: a status page with all five facts,
// or a refused password.
bool ScanListed(const DeviceRun& run);
// "ADDRESS  # PRODUCT VERSION MAC SERIAL" (or "# auth-failed"), a line the
// inventory reader takes back; no control character from the device.
std::string ScanInventoryLine(const DeviceRun& run);
// The closing "scan" event: addresses probed, answered, devices listed
// (those with a refused password counted apart too), seconds.
Json ScanEvent(const ScanTally& tally, const std::vector<DeviceRun>& runs,
               double now);
// The closing line on standard error.
std::string ScanSummaryLine(const Json& scanEvent);
