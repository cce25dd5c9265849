// The process ends from one thread while another waits in a dialog's modal
// loop: the end is prompt and its status is 0.
#include <unistd.h>

#include <thread>

#include "app/wizard.h"
#include "platform/dialogs/engine.h"
#include "platform/scripted/scripted.h"
#include "platform/thread.h"
#include "process/state.h"
#include "resources/dialog_ids.h"
#include "tests/net/device_fixture.h"

namespace {

using ProcessEndTest = DeviceTest;

// The open dialog of that template, or null.
PlatDialogRec* OpenDialog(int templateId) {
  std::lock_guard<std::mutex> g(EngLock());
  for (PlatDialogRec* d : EngOpenDialogsLocked())
    if (d->tmpl->id == templateId) return d;
  return nullptr;
}

// Plays a user who, with the trigger's password dialog open on the main
// thread, cancels the waiting dialog of the listener thread; then keeps
// watch: a process still alive 2 s after the Cancel ends with status 3.
void CancelWaitingWhilePasswordIsOpen() {
  PlatDialogRec* waiting = nullptr;
  for (int i = 0; i < 10000; ++i) {
    waiting = OpenDialog(kDlgWaiting);
    if (waiting && !ScriptedLines("open 104 ").empty()) break;
    waiting = nullptr;
    PlatSleep(1);
  }
  if (!waiting) {
    fprintf(stderr, "the two dialogs were never open together\n");
    _exit(4);
  }
  fprintf(stderr, "cancel\n");
  EngPostCommand(waiting, kIdCancel);
  PlatSleep(2000);
  fprintf(stderr, "still running 2 s after the Cancel\n");
  _exit(3);
}

TEST_F(ProcessEndTest, CancelOnTheListenerThreadWhileTheMainThreadIsModal) {
  // The device asks for a password and never fetches the image; no password
  // is known yet, so the trigger's request opens the password dialog at once.
  StartDevice({"--password", "pw", "--tftp-delay", "20000"});
  EXPECT_EXIT(
      {
        ScriptedEcho(true);
        SetTftpFileName("/dux1234.bi1");
        // Typed but never confirmed: the dialog stays open.
        ScriptAnswer(kDlgPassword, {ScriptType(kIdPassword, "pw")});
        std::thread(CancelWaitingWhilePasswordIsOpen).detach();
        RunUpgradeTrigger();
      },
      testing::ExitedWithCode(0),
      "open 104 Enter Password Information\n.*cancel\n.*close 114\n.*"
      "msgbox DUX Firwmare Upgrade Error \\| Upgrade Failed: User Abort\n$");
}

}  // namespace
