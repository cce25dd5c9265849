// dux-gtk-gallery OUTDIR: opens every dialog as a window, with the texts the
// wizard puts into it, and the two message boxes, and writes a PNG picture
// of each window into OUTDIR. Needs a display (scripts/render-gtk starts a
// virtual one).
//
// dux-gtk-gallery --hold: opens the same windows one after another, but
// instead of a picture prints "shown NAME" and waits for a line on standard
// input before it goes on (the accessibility test reads each window
// meanwhile, and dismisses each message box), and the password dialog a
// second time, as after a refused password; "done" at the end.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dialog.h"
#include "platform/dialogs/pictures/pictures.h"
#include "platform/frontend.h"
#include "platform/gtk/desktop.h"
#include "platform/thread.h"
#include "resources/dialog_ids.h"

namespace {

intptr_t GalleryProc(PlatWindow, uint32_t message, uintptr_t, intptr_t) {
  return message == kPlatMsgInitDialog ? 1 : 0;
}

// Time for the window to be mapped, laid out and drawn.
void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(600)); }

bool gHold = false;

// Waits for the reader of the window that is shown now.
bool Hold(const std::string& path) {
  std::string name = path.substr(path.rfind('/') + 1);
  printf("shown %s\n", name.substr(0, name.size() - 4).c_str());
  fflush(stdout);
  int c;
  while ((c = getchar()) != EOF && c != '\n') {
  }
  return c != EOF;
}

bool Save(PlatWindow dialog, const char* box, const std::string& path) {
  if (gHold) return Hold(path);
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
    fprintf(stderr, "usage: dux-gtk-gallery OUTDIR | --hold\n");
    return 2;
  }
  std::string dir = argv[1];
  gHold = dir == "--hold";
  DesktopStart();
  bool ok = true;
  for (const DialogPicture& p : DialogPictures()) {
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
      for (const std::string& a : PictureLocalAddresses())
        PlatListAddString(d, kIdLocalAddresses, a.c_str());
      PlatListSetSelection(d, kIdLocalAddresses, 0);
    }
    if (p.barHigh > 0) {
      PlatProgressSetRange(d, kIdProgress, 0, static_cast<uint16_t>(p.barHigh));
      PlatProgressSetPos(d, kIdProgress, p.barPos);
    }
    if (p.focus != 0) PlatSetFocusItem(d, p.focus);
    PlatShowWindow(d);
    Settle();
    ok = Save(d, nullptr, dir + "/" + p.name + ".png") && ok;
    if (p.templateId == kDlgAddressAdapter) {
      ShowBox(d, "Invalid IP Address", "Error");
      Settle();
      ok = Save(nullptr, "Error", dir + "/msgbox-invalid-address.png") && ok;
    }
    // Closed before the next one opens, so that each window is read alone
    // (the reader has dismissed the error box by then; for the pictures
    // the address dialog stays under its box).
    if (gHold || p.templateId != kDlgAddressAdapter) PlatDestroyWindow(d);
  }
  if (gHold) {
    // The password dialog once more, as after a password the device
    // refused.
    PlatWindow d = PlatCreateDialog(PlatDefaultInstance(), kDlgPassword,
                                    nullptr, GalleryProc, 0);
    PlatSetItemText(d, kIdText, "Please give the device's password.");
    PlatShowWindow(d);
    Settle();
    ok = Hold("/104-password-again.png") && ok;
    PlatDestroyWindow(d);
  }
  ShowBox(nullptr, "Upgrade Failed: User Abort", "DUX Firwmare Upgrade Error");
  Settle();
  ok = Save(nullptr, "DUX Firwmare Upgrade Error",
            dir + "/msgbox-user-abort.png") &&
       ok;
  if (gHold) printf("done\n");
  fflush(stdout);
  PlatExitProcess(ok ? 0 : 1);
}
