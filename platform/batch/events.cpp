/*
 * Builds the JSON events a device's process writes and maps the wizard's failure messages to
 * result codes. Each builder starts from Event, which sets `event` and `device`, then adds its own
 * members. Texts that came from the device are converted from Latin-1 to UTF-8. Status and result
 * events also carry the image fields from AddImageFields, which reads gBatchImages, so those
 * images must be described before either event is built.
 */
#include "platform/batch/events.h"

#include <cstring>

#include "app/verify.h"
#include "app/wizard.h"
#include "platform/batch/image_file.h"

// CodeIsOk, TallyResults and the queue gate compare results against these exact strings, so
// renaming one changes how runs are counted.
const char kCodeUpgraded[] = "upgraded";
const char kCodeCurrent[] = "current";
const char kCodeNeedsUpgrade[] = "needs-upgrade";
const char kCodeWrongProduct[] = "wrong-product";
const char kCodeAuthFailed[] = "auth-failed";
const char kCodeNoResponse[] = "no-response";
const char kCodeUploadIncomplete[] = "upload-incomplete";
const char kCodeVersionMismatch[] = "version-mismatch";
const char kCodeUnverified[] = "unverified";
const char kCodeFailed[] = "failed";
const char kCodeTimeout[] = "timeout";
const char kCodeCrashed[] = "crashed";
const char kCodeInterrupted[] = "interrupted";
const char kCodeBusy[] = "busy";
const char kCodeNotADevice[] = "not-a-device";
const char kCodeSkipped[] = "skipped";

namespace {

Json Event(const char* name, const std::string& device) {
  Json e;
  e["event"] = name;
  e["device"] = device;
  return e;
}

}  // namespace

// Only these three codes count as ok. Needs-upgrade is among them, so a device found on an old
// version still ends well.
bool CodeIsOk(const std::string& code) {
  return code == kCodeUpgraded || code == kCodeCurrent ||
         code == kCodeNeedsUpgrade;
}

// The first three messages must match in full. The claimed-device message is matched as a prefix,
// and any other text becomes `failed`.
const char* CodeForMessage(const char* text) {
  if (strcmp(text, kNoResponseText) == 0) return kCodeNoResponse;
  if (strcmp(text, kUploadIncompleteText) == 0) return kCodeUploadIncomplete;
  if (strcmp(text, kVersionMismatchText) == 0) return kCodeVersionMismatch;
  // Followed by the words that name the holder.
  if (strncmp(text, kDeviceClaimedText, strlen(kDeviceClaimedText)) == 0)
    return kCodeBusy;
  return kCodeFailed;
}

std::string WrongProductMessage(const std::string& reportedBytes,
                                const std::string& productName) {
  return "wrong product: the device reports " + Latin1ToUtf8(reportedBytes) +
         ", this program carries firmware for " + Latin1ToUtf8(productName);
}

Json StatusEvent(const std::string& device, const DeviceFacts& f,
                 const std::string& targetVersion, bool needsUpgrade,
                 bool productMatches) {
  Json e = Event("status", device);
  e["product"] = Latin1ToUtf8(f.product);
  e["mac"] = Latin1ToUtf8(f.mac);
  e["serial"] = Latin1ToUtf8(f.serial);
  e["software_version"] = Latin1ToUtf8(f.softwareVersion);
  e["hardware_version"] = Latin1ToUtf8(f.hardwareVersion);
  e["target_version"] = Latin1ToUtf8(targetVersion);
  e["needs_upgrade"] = needsUpgrade;
  e["product_matches"] = productMatches;
  AddImageFields(&e);
  return e;
}

Json TriggerEvent(const std::string& device, const char* stage, int port) {
  Json e = Event("trigger", device);
  e["stage"] = stage;
  e["port"] = port;
  return e;
}

Json ProgressEvent(const std::string& device, const char* stage, long bytes,
                   long total) {
  Json e = Event("progress", device);
  e["stage"] = stage;
  e["bytes"] = bytes;
  e["total"] = total;
  // The percent is an integer rounded down: 1536 of 4096 bytes gives 37. A total of 0 or less
  // gives 0 instead of dividing by zero.
  e["percent"] = total > 0 ? static_cast<int>(bytes * 100 / total) : 0;
  return e;
}

Json FlashEvent(const std::string& device, const char* stage, double seconds) {
  Json e = Event("flash", device);
  e["stage"] = stage;
  e["seconds"] = seconds;
  return e;
}

Json VerifiedEvent(const std::string& device, const char* stage,
                   const std::string& versionBytes) {
  Json e = Event("verified", device);
  e["stage"] = stage;
  e["version"] = Latin1ToUtf8(versionBytes);
  return e;
}

Json ResultEvent(const std::string& device, const DeviceVerdict& v) {
  Json e = Event("result", device);
  e["code"] = v.code;
  e["ok"] = CodeIsOk(v.code);
  e["changed"] = v.changed;
  e["message"] = v.message;
  // Values that are missing are written as JSON null rather than left out, so every result event
  // carries the same keys.
  e["version_before"] =
      v.haveFacts ? Json(Latin1ToUtf8(v.facts.softwareVersion)) : Json();
  e["version_after"] =
      v.haveVersionAfter ? Json(Latin1ToUtf8(v.versionAfter)) : Json();
  e["product"] = v.haveFacts ? Json(Latin1ToUtf8(v.facts.product)) : Json();
  AddImageFields(&e);
  return e;
}

// Returns true only when `event` is a string that starts with '_'. An event with no name, or a
// name that is not a string, counts as public.
bool IsInternalEvent(const Json& event) {
  auto it = event.find("event");
  if (it == event.end() || !it->is_string()) return false;
  const std::string& name = it->get_ref<const std::string&>();
  return !name.empty() && name[0] == '_';
}
