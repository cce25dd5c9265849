// Dialogs, message boxes and the screen on the Windows user interface: every
// dialog is a real dialog made from the resource template of its id.
#include "platform/dialog.h"

// winsock2.h (for the wait on a socket) must come before windows.h, and
// windows.h before the other system headers, which build on it.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <new>

#include "resources/dialog_ids.h"

namespace {

HWND Hwnd(PlatWindow w) { return reinterpret_cast<HWND>(w); }
PlatWindow Wrap(HWND h) { return reinterpret_cast<PlatWindow>(h); }
HINSTANCE Module(PlatInstance i) { return reinterpret_cast<HINSTANCE>(i); }

// What the trampoline needs to reach the procedure of the program.
struct DialogBinding {
  PlatDialogProc proc;
  intptr_t param;
  bool modeless;
};

// A modeless binding not yet taken over by its window: freed by its creator
// when the window never came to exist.
thread_local DialogBinding* tPendingBinding = nullptr;

DialogBinding* BindingOf(HWND dialog) {
  return reinterpret_cast<DialogBinding*>(GetWindowLongPtrA(dialog, DWLP_USER));
}

// The program's icon at the sizes of the caption (small) and of the task
// switcher (big), loaded once for the process and never released: every
// dialog of either thread shares them.
struct ProgramIcons {
  HICON big;
  HICON small;
};

ProgramIcons LoadProgramIcons(HINSTANCE module) {
  ProgramIcons icons;
  icons.big = static_cast<HICON>(
      LoadImageA(module, MAKEINTRESOURCEA(kProgramIconId), IMAGE_ICON,
                 GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
  icons.small = static_cast<HICON>(LoadImageA(
      module, MAKEINTRESOURCEA(kProgramIconId), IMAGE_ICON,
      GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  return icons;
}

// Gives the dialog the program's icon, so that its caption, the taskbar and
// the task switcher show it.
void SetProgramIcon(HWND dialog) {
  static const ProgramIcons icons = LoadProgramIcons(
      reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(dialog, GWLP_HINSTANCE)));
  if (icons.big)
    SendMessageA(dialog, WM_SETICON, ICON_BIG,
                 reinterpret_cast<LPARAM>(icons.big));
  if (icons.small)
    SendMessageA(dialog, WM_SETICON, ICON_SMALL,
                 reinterpret_cast<LPARAM>(icons.small));
}

INT_PTR CALLBACK DialogTrampoline(HWND dialog, UINT message, WPARAM wparam,
                                  LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      DialogBinding* b = reinterpret_cast<DialogBinding*>(lparam);
      SetWindowLongPtrA(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(b));
      if (tPendingBinding == b) tPendingBinding = nullptr;
      SetProgramIcon(dialog);
      return b->proc(Wrap(dialog), kPlatMsgInitDialog, wparam, b->param);
    }
    case WM_COMMAND: {
      DialogBinding* b = BindingOf(dialog);
      if (!b) return FALSE;
      // The procedure may destroy its own window; nothing of the binding is
      // read after the call.
      PlatDialogProc proc = b->proc;
      return proc(Wrap(dialog), kPlatMsgCommand, wparam, lparam);
    }
    case WM_NCDESTROY: {
      DialogBinding* b = BindingOf(dialog);
      SetWindowLongPtrA(dialog, DWLP_USER, 0);
      if (b && b->modeless) delete b;
      return FALSE;
    }
    default:
      return FALSE;
  }
}

// The rectangle of `control` in the client coordinates of its dialog.
RECT RectInDialog(HWND dialog, HWND control) {
  RECT r = {};
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// The lines that text area `area` shows whole, and the height in pixels of
// one line of its font.
int WholeLinesShown(HWND area, int* lineHeight) {
  HDC dc = GetDC(area);
  HGDIOBJ old = SelectObject(
      dc, reinterpret_cast<HFONT>(SendMessageA(area, WM_GETFONT, 0, 0)));
  TEXTMETRICA metrics = {};
  GetTextMetricsA(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(area, dc);
  *lineHeight = metrics.tmHeight > 0 ? metrics.tmHeight : 1;
  RECT format = {};
  SendMessageA(area, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&format));
  return (format.bottom - format.top) / *lineHeight;
}

// A read-only multi-line text area given more lines than it shows grows
// downwards by what is missing, and the dialog with it: every control below
// the area moves down as far, so the layout keeps its gaps. The dialog never
// grows taller than the work area; what still does not fit there scrolls (a
// vertical scroll bar, and the area becomes a tab stop so that the keys
// reach it). A text that fits changes nothing.
void FitTextArea(HWND dialog, HWND area, const char* text) {
  char kind[8] = {};
  GetClassNameA(area, kind, sizeof kind);
  LONG style = GetWindowLongA(area, GWL_STYLE);
  if (lstrcmpiA(kind, "Edit") != 0 || (style & ES_MULTILINE) == 0 ||
      (style & ES_READONLY) == 0)
    return;
  int lineHeight = 1;
  int lines = static_cast<int>(SendMessageA(area, EM_GETLINECOUNT, 0, 0));
  int shown = WholeLinesShown(area, &lineHeight);
  if (lines <= shown) return;

  RECT client = {}, format = {}, window = {}, work = {};
  GetClientRect(area, &client);
  SendMessageA(area, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&format));
  int missing = format.top + lines * lineHeight - client.bottom;
  GetWindowRect(dialog, &window);
  if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0))
    GetClientRect(GetDesktopWindow(), &work);
  int room = (work.bottom - work.top) - (window.bottom - window.top);
  int grow = missing < room ? missing : (room > 0 ? room : 0);
  RECT bounds = RectInDialog(dialog, area);
  if (grow > 0) {
    for (HWND c = GetWindow(dialog, GW_CHILD); c;
         c = GetWindow(c, GW_HWNDNEXT)) {
      RECT r = RectInDialog(dialog, c);
      if (c != area && r.top >= bounds.bottom)
        SetWindowPos(c, nullptr, r.left, r.top + grow, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    SetWindowPos(area, nullptr, 0, 0, bounds.right - bounds.left,
                 bounds.bottom - bounds.top + grow,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(dialog, nullptr, 0, 0, window.right - window.left,
                 window.bottom - window.top + grow,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (lines <= WholeLinesShown(area, &lineHeight)) return;
  // An edit control takes its scroll bar only when it is made: the area is
  // made again with one, in the same place, tab order and font, with the
  // same text, and the old one goes.
  bounds = RectInDialog(dialog, area);
  HWND scrolled = CreateWindowExA(
      static_cast<DWORD>(GetWindowLongA(area, GWL_EXSTYLE)), "EDIT", text,
      static_cast<DWORD>(style | WS_VSCROLL | WS_TABSTOP), bounds.left,
      bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top,
      dialog, reinterpret_cast<HMENU>(static_cast<INT_PTR>(GetDlgCtrlID(area))),
      reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(dialog, GWLP_HINSTANCE)),
      nullptr);
  if (!scrolled) return;
  SendMessageA(scrolled, WM_SETFONT, SendMessageA(area, WM_GETFONT, 0, 0),
               FALSE);
  SetWindowPos(scrolled, area, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  DestroyWindow(area);
}

}  // namespace

intptr_t PlatDialogBox(PlatInstance instance, int templateId, PlatWindow owner,
                       PlatDialogProc proc, intptr_t param) {
  // The modal loop runs inside this call: the binding can live on its stack.
  DialogBinding binding = {proc, param, false};
  return DialogBoxParamA(Module(instance), MAKEINTRESOURCEA(templateId),
                         Hwnd(owner), DialogTrampoline,
                         reinterpret_cast<LPARAM>(&binding));
}

PlatWindow PlatCreateDialog(PlatInstance instance, int templateId,
                            PlatWindow owner, PlatDialogProc proc,
                            intptr_t param) {
  DialogBinding* binding = new (std::nothrow) DialogBinding{proc, param, true};
  if (!binding) return nullptr;
  tPendingBinding = binding;
  HWND dialog = CreateDialogParamA(
      Module(instance), MAKEINTRESOURCEA(templateId), Hwnd(owner),
      DialogTrampoline, reinterpret_cast<LPARAM>(binding));
  if (tPendingBinding == binding) {
    tPendingBinding = nullptr;
    delete binding;
  }
  return Wrap(dialog);
}

void PlatShowWindow(PlatWindow dialog) { ShowWindow(Hwnd(dialog), SW_SHOW); }

int PlatDestroyWindow(PlatWindow dialog) {
  return DestroyWindow(Hwnd(dialog)) ? 1 : 0;
}

int PlatEndDialog(PlatWindow dialog, intptr_t result) {
  return EndDialog(Hwnd(dialog), result) ? 1 : 0;
}

int PlatSetWindowText(PlatWindow dialog, const char* text) {
  return SetWindowTextA(Hwnd(dialog), text) ? 1 : 0;
}

int PlatSetItemText(PlatWindow dialog, int controlId, const char* text) {
  if (!SetDlgItemTextA(Hwnd(dialog), controlId, text)) return 0;
  FitTextArea(Hwnd(dialog), GetDlgItem(Hwnd(dialog), controlId), text);
  return 1;
}

uint32_t PlatGetItemText(PlatWindow dialog, int controlId, char* text,
                         int capacity) {
  if (capacity <= 0) return 0;
  text[0] = 0;
  return GetDlgItemTextA(Hwnd(dialog), controlId, text, capacity);
}

int PlatListAddString(PlatWindow dialog, int controlId, const char* text) {
  LRESULT r = SendDlgItemMessageA(Hwnd(dialog), controlId, CB_ADDSTRING, 0,
                                  reinterpret_cast<LPARAM>(text));
  return r < 0 ? -1 : static_cast<int>(r);
}

int PlatListSetSelection(PlatWindow dialog, int controlId, int index) {
  LRESULT r = SendDlgItemMessageA(Hwnd(dialog), controlId, CB_SETCURSEL,
                                  static_cast<WPARAM>(index), 0);
  return r < 0 ? -1 : static_cast<int>(r);
}

int PlatListGetSelection(PlatWindow dialog, int controlId) {
  LRESULT r = SendDlgItemMessageA(Hwnd(dialog), controlId, CB_GETCURSEL, 0, 0);
  return r < 0 ? -1 : static_cast<int>(r);
}

void PlatProgressSetRange(PlatWindow dialog, int controlId, uint16_t low,
                          uint16_t high) {
  SendDlgItemMessageA(Hwnd(dialog), controlId, PBM_SETRANGE, 0,
                      MAKELPARAM(low, high));
}

void PlatProgressSetPos(PlatWindow dialog, int controlId, int position) {
  SendDlgItemMessageA(Hwnd(dialog), controlId, PBM_SETPOS,
                      static_cast<WPARAM>(position), 0);
}

void PlatSetFocusItem(PlatWindow dialog, int controlId) {
  SetFocus(GetDlgItem(Hwnd(dialog), controlId));
}

uint32_t PlatProgressFrameMicros(PlatWindow dialog) {
  (void)dialog;
  // The common control's bar is on the screen: about sixty frames a second.
  return 16000;
}

int PlatPumpOneMessage(PlatWindow dialog) {
  MSG msg;
  if (!PeekMessageA(&msg, Hwnd(dialog), 0, 0, PM_REMOVE)) return 0;
  TranslateMessage(&msg);
  DispatchMessageA(&msg);
  return 1;
}

void PlatPumpAllMessages(PlatWindow dialog) {
  MSG msg;
  while (PeekMessageA(&msg, Hwnd(dialog), 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

int PlatWaitReadablePumpingMicros(PlatSocket socket, PlatWindow dialog,
                                  uint32_t microseconds) {
  if (!dialog) return PlatWaitReadableMicros(socket, microseconds);
  // A datagram already waiting ends the wait at once, its messages left for
  // the next wait or pump: the look at the socket's queue is one system
  // call, where taking the messages and selecting the socket's event are
  // four calls to the system, each a round trip to the wine server under
  // wine. (A transfer waits right after each block it sends; on a LAN its
  // ACK is often there already when it looks.)
  u_long waiting = 0;
  if (ioctlsocket(static_cast<SOCKET>(socket), FIONREAD, &waiting) == 0 &&
      waiting > 0)
    return 1;
  PlatPumpAllMessages(dialog);
  // One auto-reset event per thread, made once and never closed. A signal
  // left over from an earlier wait only ends this one early: the caller
  // receives, finds nothing and waits again.
  static thread_local HANDLE readable =
      CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // Without a socket only the thread's messages are waited for.
  const DWORD handles = socket == kPlatInvalidSocket ? 0 : 1;
  if (handles) {
    if (!readable) return PlatWaitReadableMicros(socket, microseconds);
    // Selecting FD_READ signals the event at once when a datagram is
    // already waiting, and whenever one arrives after the last receive.
    if (WSAEventSelect(static_cast<SOCKET>(socket), readable, FD_READ) != 0)
      return PlatWaitReadableMicros(socket, microseconds);
  }
  uint32_t start = PlatWaitClockMicros();
  int result = 0;
  for (;;) {
    uint32_t elapsed = PlatWaitClockMicros() - start;
    if (elapsed >= microseconds) break;
    // Whole milliseconds, rounded up, so that a short rest still waits.
    DWORD limit = (microseconds - elapsed + 999u) / 1000u;
    DWORD r = MsgWaitForMultipleObjects(handles, &readable, FALSE, limit,
                                        QS_ALLINPUT);
    if (handles && r == WAIT_OBJECT_0) {
      result = 1;
      break;
    }
    if (r == WAIT_OBJECT_0 + handles) {
      // New messages: the dialog's are dispatched here; any others of the
      // thread are marked seen by the look and no longer wake the wait.
      PlatPumpAllMessages(dialog);
      continue;
    }
    if (r == WAIT_FAILED) result = -1;
    break;
  }
  // The listener's socket is shared by the listener's waits and the
  // session's: no event stays selected (the socket stays non-blocking).
  if (handles) WSAEventSelect(static_cast<SOCKET>(socket), nullptr, 0);
  return result;
}

int PlatRecvFromPumpingMicros(PlatSocket socket, void* bytes, int capacity,
                              PlatSockAddrIn* from, PlatWindow dialog,
                              uint32_t microseconds) {
  if (microseconds) {
    int r = PlatWaitReadablePumpingMicros(socket, dialog, microseconds);
    if (r <= 0) return r;
  }
  return PlatRecvFrom(socket, bytes, capacity, from);
}

int PlatMessageBox(PlatWindow owner, const char* text, const char* caption) {
  return MessageBoxA(Hwnd(owner), text, caption, MB_OK | MB_TASKMODAL);
}

void PlatGetScreenSize(int32_t* width, int32_t* height) {
  *width = GetSystemMetrics(SM_CXSCREEN);
  *height = GetSystemMetrics(SM_CYSCREEN);
}

int PlatGetWindowRect(PlatWindow dialog, PlatRect* rect) {
  RECT r;
  if (!GetWindowRect(Hwnd(dialog), &r)) return 0;
  rect->left = r.left;
  rect->top = r.top;
  rect->right = r.right;
  rect->bottom = r.bottom;
  return 1;
}

int PlatMoveWindowToTop(PlatWindow dialog, int32_t left, int32_t top) {
  return SetWindowPos(Hwnd(dialog), HWND_TOP, left, top, 0, 0, SWP_NOSIZE) ? 1
                                                                           : 0;
}
