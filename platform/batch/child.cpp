// The frontend of one device's process. It answers the wizard's dialogs
// from the command line, as a person at the keys would: Continue at the
// warning; the address and the local address, OK; the user and password,
// OK; at the confirmation Upgrade or Cancel by the fleet's rules (another
// product, a device already current, --check); OK in the success dialog.
// What the dialogs show becomes events: the status page's facts, the
// trigger, the upload's progress, the flash wait and the verdict.
#include "platform/batch/child.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "app/entry.h"
#include "firmware/firmware.h"
#include "firmware/product.h"
#include "platform/batch/events.h"
#include "platform/batch/fleet.h"
#include "platform/batch/system.h"
#include "platform/dialogs/engine.h"
#include "platform/frontend.h"
#include "platform/net.h"
#include "platform/thread.h"
#include "resources/dialog_ids.h"
#include "web/http.h"

namespace {

constexpr uint32_t kProgressEveryMicros = 1000000;
constexpr uint32_t kWaitEveryMicros = 1000000;
constexpr double kFlashUnitSeconds = 0.032;

struct ChildState {
  std::mutex lock;
  BatchSettings settings;
  BatchDevice device;
  int passwordDialogs = 0;
  bool resultSent = false;
  bool confirmed = false;  // Upgrade was pressed
  bool transitionBuild = false;
  // Upgrade requests started after the confirmation, and of them those
  // told as a `trigger` event. The device may answer a request only after
  // its flash, so the trigger is told as the request goes out, not when
  // its answer comes (and at the latest with the device's TFTP request,
  // the transfer or the flash).
  int triggerRequests = 0;
  int triggersTold = 0;
  DeviceVerdict verdict;  // the facts and `changed`, as they become known
  // The upload dialog.
  const char* stage = "target";
  int flashUnits = 0;
  bool flashing = false;
  bool flashSeen = false;
  bool progressSent = false;
  uint32_t progressAt = 0;
  long bytes = -1, total = 0, bytesSent = -1;
  uint32_t waitAt = 0;
};

// Made once, never destroyed: the process may end from any thread.
ChildState& C() {
  static ChildState* state = new ChildState;
  return *state;
}

void SendLocked(const Json& event) { SysWriteEvent(JsonLine(event)); }

void SendInternalLocked(const char* name, int percent = -1) {
  Json e;
  e["event"] = name;
  e["device"] = C().device.address;
  if (percent >= 0) e["percent"] = percent;
  SendLocked(e);
}

void SendResultLocked(const char* code, const std::string& message) {
  ChildState& c = C();
  if (c.resultSent) return;
  c.resultSent = true;
  c.verdict.code = code;
  c.verdict.message = message;
  SendLocked(ResultEvent(c.device.address, c.verdict));
}

std::string ControlText(PlatDialogRec* d, int controlId) {
  std::lock_guard<std::mutex> g(EngLock());
  EngControl* c = EngFindControlLocked(d, controlId);
  return c ? c->text : std::string();
}

int TemplateOf(PlatDialogRec* d) { return d && d->tmpl ? d->tmpl->id : 0; }

// The address dialog: the device's address, the local address, OK.
void AnswerAddress(PlatDialogRec* d) {
  ChildState& c = C();
  bool found = true;
  {
    std::lock_guard<std::mutex> g(EngLock());
    EngControl* address = EngFindControlLocked(d, kIdAddress);
    if (address) address->text = c.device.address;
    EngControl* list = EngFindControlLocked(d, kIdLocalAddresses);
    if (list && !c.device.localAddress.empty()) {
      found = false;
      for (size_t i = 0; i < list->items.size(); ++i) {
        if (list->items[i] == c.device.localAddress) {
          list->selection = static_cast<int>(i);
          found = true;
        }
      }
    }
  }
  if (!found) {
    SendResultLocked(kCodeFailed, "the local address " + c.device.localAddress +
                                      " is not among this computer's "
                                      "addresses");
    EngPostCommand(d, kIdCancel);
    return;
  }
  EngPostCommand(d, kIdOk);
}

void AnswerPassword(PlatDialogRec* d) {
  ChildState& c = C();
  ++c.passwordDialogs;
  if (!c.settings.havePassword) {
    SendResultLocked(kCodeAuthFailed,
                     "the device asks for a password, and none was given "
                     "(--password-file, --password-stdin or DUX_PASSWORD)");
    EngPostCommand(d, kIdCancel);
    return;
  }
  // The dialog opens again only when the device refused what was typed:
  // asking once more would only repeat the refusal.
  if (c.passwordDialogs > 1) {
    SendResultLocked(kCodeAuthFailed,
                     "the device refused the password for "
                     "the user " +
                         Latin1ToUtf8(c.settings.user));
    EngPostCommand(d, kIdCancel);
    return;
  }
  {
    std::lock_guard<std::mutex> g(EngLock());
    EngControl* user = EngFindControlLocked(d, kIdUserName);
    if (user) user->text = c.settings.user;
    EngControl* password = EngFindControlLocked(d, kIdPassword);
    if (password) password->text = c.settings.password;
  }
  EngPostCommand(d, kIdOk);
}

// The confirmation: what the device reported, and the fleet's rules.
void AnswerConfirmation(PlatDialogRec* d) {
  ChildState& c = C();
  DeviceFacts& f = c.verdict.facts;
  f.serial = ControlText(d, kIdSerialNumber);
  f.mac = ControlText(d, kIdMacAddress);
  f.softwareVersion = ControlText(d, kIdSoftwareVersion);
  f.hardwareVersion = ControlText(d, kIdHardwareVersion);
  f.product = ControlText(d, kIdProductName);
  c.verdict.haveFacts = true;
  c.transitionBuild = TemplateOf(d) == kDlgConfirmTransition;
  const std::string target = ImageVersionText(&gTargetImage);
  const bool needs = f.softwareVersion != target;
  const bool matches =
      ProductNameMatches(f.product.c_str(), &gProductProfile) == 1;
  SendLocked(StatusEvent(c.device.address, f, target, needs, matches));
  const std::string product = gProductProfile.displayName;
  const std::string runs = "the device runs " + Latin1ToUtf8(f.softwareVersion);
  const char* code = nullptr;
  std::string message;
  if (!matches && (c.settings.check || !c.settings.force)) {
    code = kCodeWrongProduct;
    message = WrongProductMessage(f.product, product);
  } else if (!needs && (c.settings.check || !c.settings.force)) {
    code = kCodeCurrent;
    message = runs + ", the firmware this program carries";
  } else if (c.settings.check) {
    code = kCodeNeedsUpgrade;
    message = runs + ", this program carries " + Latin1ToUtf8(target);
  }
  if (code) {
    // Cancel: nothing is sent to the device; the wizard's "User Abort" that
    // follows is this answer's own doing, not the verdict.
    SendResultLocked(code, message);
    EngPostCommand(d, kIdCancel);
    return;
  }
  c.confirmed = true;
  EngPostCommand(d, kIdOk);
}

// "Your DUX has been successfully\r\nupgraded ... below." -> one line that
// ends in the version.
std::string SuccessMessage(const std::string& caption, const std::string& text,
                           const std::string& version) {
  std::string title = caption;
  size_t space = title.find(' ');
  if (title.compare(0, 4, "DUX@") == 0 && space != std::string::npos)
    title = title.substr(space + 1);
  std::string body;
  for (char ch : text) {
    if (ch == '\r') continue;
    body += ch == '\n' ? ' ' : ch;
  }
  if (!body.empty() && body.back() == '.') body.back() = ':';
  return Latin1ToUtf8(title) + " " + Latin1ToUtf8(body) + " " +
         Latin1ToUtf8(version);
}

void AnswerSuccess(PlatDialogRec* d) {
  ChildState& c = C();
  const std::string version = ControlText(d, kIdSoftwareVersion);
  SendLocked(VerifiedEvent(c.device.address, "target", version));
  c.verdict.haveVersionAfter = true;
  c.verdict.versionAfter = version;
  SendResultLocked(
      kCodeUpgraded,
      SuccessMessage(d->caption, ControlText(d, kIdText), version));
  EngPostCommand(d, kIdOk);
}

// The trigger of the current request, once: from then on the device counts
// as changed.
void TellTriggerLocked() {
  ChildState& c = C();
  if (!c.confirmed || c.triggerRequests == 0 ||
      c.triggersTold >= c.triggerRequests)
    return;
  c.triggersTold = c.triggerRequests;
  const char* stage =
      c.triggerRequests == 1 && c.transitionBuild ? "transition" : "target";
  c.verdict.changed = true;
  SendLocked(TriggerEvent(c.device.address, stage, SysBoundPrivilegedPort()));
}

void SendProgressLocked(bool force) {
  ChildState& c = C();
  if (c.bytes < 0 || c.bytes == c.bytesSent) return;
  uint32_t now = PlatWaitClockMicros();
  if (!force && c.progressSent && c.bytes != c.total &&
      now - c.progressAt < kProgressEveryMicros)
    return;
  c.progressSent = true;
  c.progressAt = now;
  c.bytesSent = c.bytes;
  SendLocked(ProgressEvent(c.device.address, c.stage, c.bytes, c.total));
}

// "Uploading Target Firmware to DUX@A 1024/4054270 Bytes", "Updating
// Transition Firmware to DUX@A".
void OnUploadCaption(const std::string& caption) {
  ChildState& c = C();
  const bool uploading = caption.compare(0, 10, "Uploading ") == 0;
  const bool updating = caption.compare(0, 9, "Updating ") == 0;
  if (!uploading && !updating) return;
  TellTriggerLocked();
  const char* word = caption.c_str() + (uploading ? 10 : 9);
  const char* stage =
      strncmp(word, "Transition ", 11) == 0 ? "transition" : "target";
  if (uploading) {
    const std::string suffix = " Bytes";
    if (caption.size() <= suffix.size() ||
        caption.compare(caption.size() - suffix.size(), suffix.size(),
                        suffix) != 0)
      return;
    size_t space = caption.rfind(' ', caption.size() - suffix.size() - 1);
    if (space == std::string::npos) return;
    const char* numbers = caption.c_str() + space + 1;
    char* slash = nullptr;
    long bytes = strtol(numbers, &slash, 10);
    if (!slash || *slash != '/') return;
    long total = strtol(slash + 1, nullptr, 10);
    if (c.stage != stage) c.bytesSent = -1;
    c.stage = stage;
    c.bytes = bytes;
    c.total = total;
    SendProgressLocked(false);
    return;
  }
  SendProgressLocked(true);  // the last frame of the transfer, always
  c.stage = stage;
  c.flashing = true;
  c.flashSeen = true;
  c.waitAt = PlatWaitClockMicros();
  SendLocked(
      FlashEvent(c.device.address, stage, c.flashUnits * kFlashUnitSeconds));
}

void OnOpened(PlatDialogRec* d) {
  ChildState& c = C();
  std::lock_guard<std::mutex> g(c.lock);
  switch (TemplateOf(d)) {
    case kDlgWarning:
      EngPostCommand(d, kIdOk);
      break;
    case kDlgAddressAdapter:
    case kDlgAddressPhone:
      AnswerAddress(d);
      break;
    case kDlgPassword:
      AnswerPassword(d);
      break;
    case kDlgConfirmTarget:
    case kDlgConfirmTransition:
      AnswerConfirmation(d);
      break;
    case kDlgSuccess:
    case kDlgSuccessAlt:
      AnswerSuccess(d);
      break;
    case kDlgConnecting:
      // After the confirmation, the requests of the main thread are the
      // upgrade requests (the listener thread makes the re-reads after the
      // flash): the device may act on this one from now on.
      if (c.confirmed && PlatIsMainThread()) {
        ++c.triggerRequests;
        TellTriggerLocked();
      }
      break;
    case kDlgUpload:
      TellTriggerLocked();  // the device asked for the image
      c.bytes = -1;
      c.bytesSent = -1;
      c.progressSent = false;
      break;
    default:
      // A modal dialog that this frontend does not know is not answered
      // blindly.
      if (d->modal) EngPostCommand(d, kIdCancel);
      break;
  }
}

void OnClosed(PlatDialogRec* d) {
  ChildState& c = C();
  std::lock_guard<std::mutex> g(c.lock);
  int t = TemplateOf(d);
  if (t == kDlgUpload) {
    SendProgressLocked(true);
    if (c.flashing) {
      c.flashing = false;
      SendInternalLocked("_verify");
    }
  }
}

void OnEvent(const EngEvent& e) {
  PlatDialogRec* d = e.dialog;
  switch (e.kind) {
    case kEngOpened:
      OnOpened(d);
      break;
    case kEngClosed:
      OnClosed(d);
      break;
    case kEngCaption:
      if (TemplateOf(d) == kDlgUpload) {
        std::lock_guard<std::mutex> g(C().lock);
        OnUploadCaption(e.text);
      }
      break;
    case kEngRange:
      if (TemplateOf(d) == kDlgUpload) {
        std::lock_guard<std::mutex> g(C().lock);
        C().flashUnits = e.value2;
      }
      break;
    case kEngPosition:
      if (TemplateOf(d) == kDlgUpload) {
        ChildState& c = C();
        std::lock_guard<std::mutex> g(c.lock);
        uint32_t now = PlatWaitClockMicros();
        if (c.flashing && c.flashUnits > 0 &&
            now - c.waitAt >= kWaitEveryMicros) {
          c.waitAt = now;
          int percent =
              e.value >= c.flashUnits ? 100 : e.value * 100 / c.flashUnits;
          SendInternalLocked("_wait", percent < 0 ? 0 : percent);
        }
      }
      break;
    default:
      break;
  }
}

// Every box the wizard shows ends the device: its text is the verdict, unless
// the box follows an answer that gave the verdict already. The wizard would
// go on to the target image after a failure of the transition image; a
// fleet must not, so the process ends here.
int OnMessageBox(PlatDialogRec* owner, const char* text, const char* caption) {
  (void)owner;
  (void)caption;
  ChildState& c = C();
  {
    std::lock_guard<std::mutex> g(c.lock);
    if (c.resultSent) return 1;
    char busy[512];
    if (strcmp(text, "Upgrade Failed: Can't bind TFTP listener socket") == 0) {
      if (SysPrivilegedBindRefused()) {
        SendInternalLocked("_privilege");
      } else if (SysPrivilegedPortsBusy(busy, sizeof busy)) {
        // Every port held by another socket: the program puts the device
        // back in its queue until a port is free.
        Json e;
        e["event"] = "_ports_busy";
        e["device"] = c.device.address;
        e["ports"] = busy;
        SendLocked(e);
      }
    }
    SendResultLocked(CodeForMessage(text), Latin1ToUtf8(text));
  }
  PlatExitProcess(0);
}

void OnScreenSize(int32_t* width, int32_t* height) {
  *width = 1024;
  *height = 768;
}

// Nobody sees a bar here: the events carry the progress, each at its own
// pace.
const EngFrontend kBatchFrontend = {OnEvent, OnMessageBox, OnScreenSize, 0};

// The end without any verdict: after the flash, the wizard ends silently
// when ten re-reads of the status page got no answer.
void OnProcessEnd(void) {
  ChildState& c = C();
  std::lock_guard<std::mutex> g(c.lock);
  if (c.flashSeen)
    SendResultLocked(kCodeUnverified,
                     "no answer from the device after the flash: its status "
                     "page could not be read (10 attempts)");
  else
    SendResultLocked(kCodeFailed, "the wizard ended without a verdict");
}

}  // namespace

void RunDeviceProcess(const BatchSettings& settings,
                      const BatchDevice& device) {
  ChildState& c = C();
  c.settings = settings;
  c.settings.devices.clear();
  c.device = device;
  EngSetFrontend(&kBatchFrontend);
  SetHttpAnswerDeadline(settings.networks.empty() ? kHttpAnswerMs
                                                  : kScanAnswerMs);
  // Reading a status page conflicts with nothing: --check takes no claim,
  // and a scan lists a device that another program is upgrading as busy.
  if (settings.check)
    SysSetClaim(settings.networks.empty() ? kSysClaimNone : kSysClaimProbe);
  atexit(OnProcessEnd);
  PlatExitProcess(ProgramEntry(PlatDefaultInstance()));
}
