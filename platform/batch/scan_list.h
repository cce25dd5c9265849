// What a scan means, apart from the sweep itself: the networks it takes,
// the addresses it probes, which of the addresses checked are listed, and
// its closing event and line. It knows no operating system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/batch/device_run.h"
#include "platform/batch/settings.h"
#include "platform/batch/text.h"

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

// How many different addresses the networks hold together (each probed
// once).
size_t ScanAddressCount(const std::vector<ScanNetwork>& networks);

// What the sweep found; filled by RunScan, read when the run ends.
struct ScanTally {
  int addresses = 0;  // to probe
  int probed = 0;
  int answered = 0;
  double started = 0;  // monotonic seconds
};

// Whether an address's check is listed: a status page with all five facts,
// a refused password, or a device that another program of this computer is
// upgrading (busy).
bool ScanListed(const DeviceRun& run);
// The code of an address that answered on port 80 but is not listed:
// no-response and timeout as they are, anything else that gave no status
// page "not-a-device".
void ScanClassify(DeviceRun& run);
// "ADDRESS  # PRODUCT VERSION MAC SERIAL" (or "# auth-failed"), a line the
// inventory reader takes back; no control character from the device.
std::string ScanInventoryLine(const DeviceRun& run);
// The closing "scan" event: addresses to probe, probed, answered, devices
// listed (those with a refused password and the busy ones counted apart
// too), addresses that gave no status page, those left unread by an
// interruption, the signal that interrupted the scan (null: none), seconds.
Json ScanEvent(const ScanTally& tally, const std::vector<DeviceRun>& runs,
               double now, const std::string& interruptedBy);
// The closing line on standard error; it names the signal of an
// interrupted scan first.
std::string ScanSummaryLine(const Json& scanEvent);
