// dux-gtk-exit-race: ends the process from a thread that is not the UI
// thread while the UI thread is busy redrawing a dialog (a caption and a
// text that change all the time, a moving progress bar), after `ms`
// milliseconds. The exit must give status 0 every time: the libraries under
// the toolkit tear down in the exit handlers and must not do it under a
// UI thread that is still drawing.
//
//   dux-gtk-exit-race MS
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dialog.h"
#include "platform/frontend.h"
#include "platform/gtk/desktop.h"
#include "platform/thread.h"
#include "resources/dialog_ids.h"

namespace {

intptr_t Proc(PlatWindow, uint32_t message, uintptr_t, intptr_t) {
  return message == kPlatMsgInitDialog ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: dux-gtk-exit-race MS\n");
    return 2;
  }
  uint32_t ms = static_cast<uint32_t>(atoi(argv[1]));
  DesktopStart();
  PlatWindow d =
      PlatCreateDialog(PlatDefaultInstance(), kDlgWaiting, nullptr, Proc, 0);
  if (!d) return 1;
  PlatProgressSetRange(d, kIdProgress, 0, 1000);
  PlatShowWindow(d);
  uint32_t start = PlatMilliseconds();
  std::string text;
  for (int i = 0; PlatMilliseconds() - start < ms; ++i) {
    text = "Line " + std::to_string(i) + "\r\nof a text that changes " +
           std::to_string(i * 7919) + " times";
    PlatSetItemText(d, kIdWaitingText, text.c_str());
    PlatSetWindowText(d, ("Caption " + std::to_string(i)).c_str());
    PlatProgressSetPos(d, kIdProgress, i % 1000);
    PlatPumpAllMessages(d);
    if (i % 4 == 0) PlatSleep(1);
  }
  PlatExitProcess(0);
}
