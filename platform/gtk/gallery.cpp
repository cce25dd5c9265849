// dux-gtk-gallery OUTDIR: opens every dialog as a window, with the texts the
// wizard puts into it, and the two message boxes, and writes a PNG picture
// of each window into OUTDIR. Needs a display (scripts/render-gtk starts a
// virtual one).
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dialog.h"
#include "platform/frontend.h"
#include "platform/gtk/desktop.h"
#include "platform/thread.h"
#include "resources/dialog_ids.h"
#include "ui/dialog_texts.h"

namespace {

const char kProduct[] = "DUXT6eM";
const char kVersion[] = "7.2.19c";
const char kDevice[] = "10.1.0.123";

struct Picture {
  int templateId;
  const char* file;
  std::string caption;  // empty: the template's
  std::vector<std::pair<int, std::string>> texts;
  int focus;  // control id; 0: the first tab stop
  int barPos, barHigh;
};

intptr_t GalleryProc(PlatWindow, uint32_t message, uintptr_t, intptr_t) {
  return message == kPlatMsgInitDialog ? 1 : 0;
}

std::vector<std::pair<int, std::string>> DeviceFields(bool transition) {
  std::string intro = kConfirmIntro;
  if (transition) {
    char text[1024];
    snprintf(text, sizeof text, kTransitionNote, kConfirmIntro, "6.9.1");
    intro = text;
  }
  return {{kIdText, intro},
          {kIdSerialNumber, "DX6E000123"},
          {kIdMacAddress, "00:0B:82:12:34:56"},
          {kIdSoftwareVersion, "7.1.4a"},
          {kIdHardwareVersion, "1.2"},
          {kIdProductName, kProduct}};
}

std::vector<Picture> Pictures() {
  std::string caption = std::string(kProduct) + " Firmware Upgrade";
  std::string confirm = std::string("Confirm Upgrade to Ver. ") + kVersion;
  std::string success = std::string("DUX@") + kDevice + " Upgrade Successful!";
  std::string version = std::string("Version ") + kVersion;
  std::vector<std::pair<int, std::string>> done = {
      {kIdText, kSuccessText}, {kIdSoftwareVersion, kVersion}};
  return {
      {kDlgWarning,
       "139-warning.png",
       caption,
       {{kIdWarningText, kWarningText}},
       kIdCancel,
       0,
       0},
      {kDlgAddressAdapter,
       "101-address-adapter.png",
       caption,
       {{kIdText, kAddressIntro},
        {kIdHelpText, kAdapterHelp},
        {kIdVersion, version},
        {kIdAddress, kDevice}},
       kIdAddress,
       0,
       0},
      {kDlgAddressPhone,
       "305-address-phone.png",
       caption,
       {{kIdText, kAddressIntro},
        {kIdHelpText, kPhoneHelp},
        {kIdVersion, version}},
       kIdAddress,
       0,
       0},
      {kDlgPassword,
       "104-password.png",
       "",
       {{kIdText, kPasswordText},
        {kIdUserName, "admin"},
        {kIdPassword, "secret"}},
       kIdPassword,
       0,
       0},
      {kDlgConfirmTarget, "103-confirm.png", confirm, DeviceFields(false), 0, 0,
       0},
      {kDlgConfirmTransition, "304-confirm-transition.png", confirm,
       DeviceFields(true), 0, 0, 0},
      {kDlgConnecting,
       "105-connecting.png",
       std::string("Connecting with DUX@") + kDevice,
       {},
       0,
       40,
       100},
      {kDlgWaiting,
       "114-waiting.png",
       "",
       {{kIdWaitingText, kWaitingHelpText}},
       0,
       300,
       1000},
      {kDlgUpload, "110-upload.png", "", {}, 0, 700, 1000},
      {kDlgSuccess, "111-success.png", success, done, 0, 0, 0},
      {kDlgSuccessAlt, "113-success.png", success, done, 0, 0, 0},
  };
}

// Time for the window to be mapped, laid out and drawn.
void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(600)); }

bool Save(PlatWindow dialog, const char* box, const std::string& path) {
  if (DesktopSavePicture(dialog, box, path.c_str())) {
    printf("%s\n", path.c_str());
    return true;
  }
  fprintf(stderr, "dux-gtk-gallery: no picture for %s\n", path.c_str());
  return false;
}

void ShowBox(PlatWindow owner, const char* text, const char* caption) {
  std::thread([owner, text, caption] {
    PlatMessageBox(owner, text, caption);
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: dux-gtk-gallery OUTDIR\n");
    return 2;
  }
  std::string dir = argv[1];
  DesktopStart();
  bool ok = true;
  for (const Picture& p : Pictures()) {
    PlatWindow d = PlatCreateDialog(PlatDefaultInstance(), p.templateId,
                                    nullptr, GalleryProc, 0);
    if (!d) {
      fprintf(stderr, "dux-gtk-gallery: no template %d\n", p.templateId);
      ok = false;
      continue;
    }
    if (!p.caption.empty()) PlatSetWindowText(d, p.caption.c_str());
    for (const auto& [id, text] : p.texts) PlatSetItemText(d, id, text.c_str());
    if (p.templateId == kDlgAddressAdapter ||
        p.templateId == kDlgAddressPhone) {
      PlatListAddString(d, kIdLocalAddresses, "10.1.0.20");
      PlatListAddString(d, kIdLocalAddresses, "192.168.1.10");
      PlatListSetSelection(d, kIdLocalAddresses, 0);
    }
    if (p.barHigh > 0) {
      PlatProgressSetRange(d, kIdProgress, 0, static_cast<uint16_t>(p.barHigh));
      PlatProgressSetPos(d, kIdProgress, p.barPos);
    }
    if (p.focus != 0) PlatSetFocusItem(d, p.focus);
    PlatShowWindow(d);
    Settle();
    ok = Save(d, nullptr, dir + "/" + p.file) && ok;
    if (p.templateId == kDlgAddressAdapter) {
      ShowBox(d, "Invalid IP Address", "Error");
      Settle();
      ok = Save(nullptr, "Error", dir + "/msgbox-invalid-address.png") && ok;
    }
    if (p.templateId != kDlgAddressAdapter) PlatDestroyWindow(d);
  }
  ShowBox(nullptr, "Upgrade Failed: User Abort", "DUX Firwmare Upgrade Error");
  Settle();
  ok = Save(nullptr, "DUX Firwmare Upgrade Error",
            dir + "/msgbox-user-abort.png") &&
       ok;
  PlatExitProcess(ok ? 0 : 1);
}
