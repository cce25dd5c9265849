/*
 * Turns the --scan networks into addresses, and the finished status checks into a listing, a
 * closing event and a closing line. ParseScanNetwork fills a ScanNetwork. ScanAddresses expands it
 * into host-order addresses, and ScanAddressCount counts their union. After each check,
 * ScanClassify rewrites the code of an unlisted address that no known failure explains. ScanEvent
 * tallies the runs with the same ScanListed test, and ScanSummaryLine renders that event, so the
 * event's keys are exactly what the line reads.
 */
#include "platform/batch/scan_list.h"

#include <cstdio>
#include <set>

#include "platform/batch/address.h"
#include "platform/batch/events.h"

namespace {

bool AuthFailed(const DeviceRun& r) {
  return Str(r.result, "code") == kCodeAuthFailed;
}

// " (process 4242, user alice)" from a busy device's message, or nothing.
std::string HolderWords(const std::string& message) {
  // Takes the last " (" so that earlier parentheses in the message are not cut. "busy (process
  // 4242, user alice)" gives " (process 4242, user alice)"; a message not ending in ')' gives
  // nothing.
  const size_t open = message.rfind(" (");
  return open == std::string::npos || message.back() != ')'
             ? std::string()
             : message.substr(open);
}

bool Busy(const DeviceRun& r) { return Str(r.result, "code") == kCodeBusy; }

bool HasFacts(const DeviceRun& r) {
  // A check that gave no status page is never listed by its facts, whatever it read.
  if (!r.haveStatus) return false;
  for (const char* key :
       {"product", "software_version", "mac", "serial", "hardware_version"})
    if (Str(r.status, key).empty()) return false;
  return true;
}

}  // namespace

bool ParseScanNetwork(const std::string& text, ScanNetwork* network,
                      std::string* error) {
  *error = "--scan: bad network '" + text +
           "' (A.B.C.D/N with N from 20 to 32, such as 10.1.0.0/24)";
  // `error` was set before any test, so each false return carries it; only success clears it.
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  uint32_t address = 0;
  if (!ParseDottedQuad(text.substr(0, slash), &address)) return false;
  const std::string bits = text.substr(slash + 1);
  // One or two digits only: none or three digits is malformed. A digit string under 20, such as
  // "0", gets its own message below.
  if (bits.empty() || bits.size() > 2) return false;
  int prefix = 0;
  for (char c : bits) {
    if (c < '0' || c > '9') return false;
    prefix = prefix * 10 + (c - '0');
  }
  if (prefix > 32) return false;
  if (prefix < kMinScanPrefix) {
    *error = "--scan: network " + text + " is larger than /20 (" +
             std::to_string(kMaxScanAddresses) + " addresses)";
    return false;
  }
  // Prefix 24 gives 1 << 8 = 256 addresses, and prefix 32 gives 1. The prefix is at least 20 here,
  // so the shift never reaches 32.
  const uint32_t count = 1u << (32 - prefix);
  network->text = text;
  network->first = address & ~(count - 1);
  network->count = count;
  error->clear();
  return true;
}

std::vector<uint32_t> ScanAddresses(const ScanNetwork& n) {
  std::vector<uint32_t> out;
  const bool ends = n.count > 2;  // network and broadcast addresses
  // For a /24 (count 256), the loop takes offsets 1 to 254. A /31 or /32 keeps every address it
  // has.
  for (uint32_t i = ends ? 1 : 0; i < n.count - (ends ? 1 : 0); ++i) {
    const uint32_t a = n.first + i;
    if (a != 0) out.push_back(a);
  }
  return out;
}

size_t ScanAddressCount(const std::vector<ScanNetwork>& networks) {
  // A set, so addresses shared by overlapping networks count once, as RunScan dedupes them.
  std::set<uint32_t> all;
  for (const ScanNetwork& n : networks)
    for (uint32_t a : ScanAddresses(n)) all.insert(a);
  return all.size();
}

bool ScanListed(const DeviceRun& r) {
  return AuthFailed(r) || Busy(r) || HasFacts(r);
}

void ScanClassify(DeviceRun& r) {
  // Listed runs keep their codes, auth-failed and busy included.
  if (ScanListed(r)) return;
  const std::string code = Str(r.result, "code");
  // What the program knows for itself stays as it is.
  if (code == kCodeNoResponse || code == kCodeTimeout ||
      code == kCodeInterrupted || code == kCodeCrashed)
    return;
  // Any other code, or none, becomes not-a-device.
  r.result["code"] = std::string(kCodeNotADevice);
  r.result["message"] = "answered on port 80 but gave no device's status page";
}

std::string ScanInventoryLine(const DeviceRun& r) {
  // An auth-failed or busy code wins over any status the run also holds.
  std::string facts =
      AuthFailed(r) ? std::string(kCodeAuthFailed)
      : Busy(r)
          ? std::string(kCodeBusy) +
                ": another program on this computer is "
                "upgrading it" +
                HolderWords(Str(r.result, "message"))
          : Str(r.status, "product") + " " + Str(r.status, "software_version") +
                " " + Str(r.status, "mac") + " " + Str(r.status, "serial");
  return TerminalSafe(r.device.address + "  # " + facts) + "\n";
}

Json ScanEvent(const ScanTally& tally, const std::vector<DeviceRun>& runs,
               double now, const std::string& interruptedBy) {
  int devices = 0, refused = 0, busy = 0, unread = 0, unknown = 0;
  for (const DeviceRun& r : runs) {
    // Interrupted runs are counted before the listing test, so they never count as devices or as
    // giving no status page.
    if (Str(r.result, "code") == kCodeInterrupted) {
      ++unknown;
      continue;
    }
    if (!ScanListed(r)) {
      ++unread;
      continue;
    }
    ++devices;
    // A bool adds 0 or 1. Refused and busy runs are counted among the devices too.
    refused += AuthFailed(r);
    busy += Busy(r);
  }
  Json e;
  e["event"] = "scan";
  e["addresses"] = tally.addresses;
  e["probed"] = tally.probed;
  e["answered"] = tally.answered;
  e["devices"] = devices;
  e["auth_failed"] = refused;
  e["busy"] = busy;
  e["no_status_page"] = unread;
  e["unchecked"] = unknown;
  // JSON null when not interrupted; ScanSummaryLine tells the two apart with is_string.
  e["interrupted"] = interruptedBy.empty() ? Json() : Json(interruptedBy);
  // Truncates to milliseconds: 2.34567 s becomes 2345 ms, then 2.345.
  e["seconds"] =
      static_cast<double>(static_cast<long>((now - tally.started) * 1000)) /
      1000;
  return e;
}

std::string ScanSummaryLine(const Json& e) {
  auto n = [&e](const char* key) { return std::to_string(e[key].get<int>()); };
  char seconds[32];
  snprintf(seconds, sizeof seconds, "%.1f", e["seconds"].get<double>());
  std::string line;
  if (e["interrupted"].is_string()) {
    // If fewer addresses were probed than there were, the signal came during the sweep. With 4094
    // addresses and 1200 probed, the line says so; otherwise it came during the status reads.
    const bool sweep = e["probed"].get<int>() < e["addresses"].get<int>();
    line = "interrupted by " + e["interrupted"].get<std::string>() +
           (sweep ? " during the sweep (" + n("probed") + " of " +
                        n("addresses") + " addresses probed, none checked): "
                  : " during the status reads (" + n("unchecked") +
                        " not read): ");
  }
  line +=
      n("devices") + " found (" + n("auth_failed") + " refused the password";
  // The busy count is shown only when nonzero.
  if (e["busy"].get<int>() > 0) line += ", " + n("busy") + " busy";
  line += "), " + n("no_status_page") + " answered but gave no status page, " +
          n("answered") + " of " + n("probed") +
          " addresses answered on port 80, " + seconds + " s";
  return line;
}
