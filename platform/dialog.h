// Dialogs, message boxes and the screen.
//
// A dialog belongs to the thread that created it: its procedure runs only on
// that thread, while that thread pumps (PlatPump*, or the modal loop of
// PlatDialogBox). Dialogs of several threads may be open at once.
#pragma once

#include <cstdint>

#include "platform/net.h"

typedef struct PlatModuleRec* PlatInstance;
typedef struct PlatDialogRec* PlatWindow;

// The two messages a dialog procedure receives.
constexpr uint32_t kPlatMsgInitDialog = 0x0110;
constexpr uint32_t kPlatMsgCommand = 0x0111;

// Command ids the platform itself sends: the affirmative button and Cancel
// (also sent for the close box and, in modal dialogs, the Esc key).
constexpr int kPlatIdOk = 1;
constexpr int kPlatIdCancel = 2;

// Returns what the message asks: for kPlatMsgInitDialog 1 lets the platform
// focus the first tab stop, 0 keeps the focus the procedure set; for
// kPlatMsgCommand 1 when the command was handled.
typedef intptr_t (*PlatDialogProc)(PlatWindow dialog, uint32_t message,
                                   uintptr_t wparam, intptr_t lparam);

// Stand-in for the window class registration: nonzero on success.
int PlatRegisterWindowClass(PlatInstance instance, const char* className);

// Registers the common control classes (progress bar, address control).
constexpr uint32_t kPlatIccProgress = 0x20;
constexpr uint32_t kPlatIccInternet = 0x800;
int PlatInitCommonControls(uint32_t classes);

// Modal: runs the dialog until its procedure calls PlatEndDialog and returns
// that value; -1 when the dialog cannot be created.
intptr_t PlatDialogBox(PlatInstance instance, int templateId, PlatWindow owner,
                       PlatDialogProc proc, intptr_t param);
// Modeless: creates the dialog hidden and returns it; null on failure.
PlatWindow PlatCreateDialog(PlatInstance instance, int templateId,
                            PlatWindow owner, PlatDialogProc proc,
                            intptr_t param);
void PlatShowWindow(PlatWindow dialog);
int PlatDestroyWindow(PlatWindow dialog);
int PlatEndDialog(PlatWindow dialog, intptr_t result);

int PlatSetWindowText(PlatWindow dialog, const char* text);
// Sets a control's text; 1 on success. On Windows a read-only multi-line
// text area shows every line it is given: where the text has more lines
// than the area holds, the area and its dialog grow (the controls below move
// down) as far as the screen allows, and past that the area scrolls.
int PlatSetItemText(PlatWindow dialog, int controlId, const char* text);
// Copies at most capacity - 1 characters and a NUL; returns the count copied.
uint32_t PlatGetItemText(PlatWindow dialog, int controlId, char* text,
                         int capacity);

// Drop-down list: add returns the new entry's index (-1 on failure);
// the selection is -1 when nothing is selected.
int PlatListAddString(PlatWindow dialog, int controlId, const char* text);
int PlatListSetSelection(PlatWindow dialog, int controlId, int index);
int PlatListGetSelection(PlatWindow dialog, int controlId);

void PlatProgressSetRange(PlatWindow dialog, int controlId, uint16_t low,
                          uint16_t high);
void PlatProgressSetPos(PlatWindow dialog, int controlId, int position);
// The shortest time, in microseconds, between two positions of a progress
// bar of the dialog that anyone can tell apart: how often the frontend draws
// it. 0: nobody sees the dialog's bars (a frontend that draws nothing), so a
// bar that only shows that the owner is alive need not be moved at all, and
// its owner need not wake for it. Does not block.
uint32_t PlatProgressFrameMicros(PlatWindow dialog);

void PlatSetFocusItem(PlatWindow dialog, int controlId);

// Takes at most one waiting message for the dialog and dispatches it;
// 1 when one was taken.
int PlatPumpOneMessage(PlatWindow dialog);
// Takes and dispatches every waiting message for the dialog.
void PlatPumpAllMessages(PlatWindow dialog);

// Waits for the socket and keeps the dialog alive meanwhile: blocks at most
// `microseconds` of real time until the socket has something to read, and
// takes and dispatches every message for the dialog that is waiting when the
// call begins and every one that arrives during the wait, as it arrives,
// however long the wait (on Windows: the socket's read event and the
// thread's message queue together; the socket is left non-blocking and with
// no event selected when the call returns; on Linux: the socket and the
// thread's wake signal, which a command posted to the dialog raises, for a
// wait longer than 20 ms; a shorter one dispatches such a command when it
// ends). Where the platform cannot have both waited for (no event or signal
// to be had), a message that arrives during the wait is taken by the next
// call. On Windows a datagram that is already waiting when the call begins
// ends it at once, before any message is taken (there a look at the socket
// costs one system call, the messages and the event four more); the
// messages then wait for the next call or pump. Call it on
// the thread that created the dialog; a null dialog only waits for the
// socket, and kPlatInvalidSocket for none: the wait then only keeps the
// dialog alive for that long. The dispatch may end the process (the dialog's
// Cancel). Borrows both handles. 1 readable, 0 timed out, -1 error.
int PlatWaitReadablePumpingMicros(PlatSocket socket, PlatWindow dialog,
                                  uint32_t microseconds);

// Waits as PlatWaitReadablePumpingMicros does, at most `microseconds`, then
// takes one datagram (0: only looks). Returns its length; 0 or -1 when none
// was taken: the time ran out, the wait ended early (the caller looks at its
// clock and calls again for the time left), an error, or a datagram longer
// than `capacity` (discarded whole). On Linux a wait of
// kPlatQuickReceiveMicros or more is only a receive that the socket layer
// ends after a coarse timeout (10 ms, ended within 30 ms by the kernel's
// ticks) and that a posted command does not cut short: a datagram that
// comes soon then costs one system call, not a wait and a receive. That
// receive leaves the socket blocking; PlatRecvFrom still never waits on
// it. Call it on the thread that created the dialog; borrows both handles.
constexpr uint32_t kPlatQuickReceiveMicros = 40000;
int PlatRecvFromPumpingMicros(PlatSocket socket, void* bytes, int capacity,
                              PlatSockAddrIn* from, PlatWindow dialog,
                              uint32_t microseconds);

// A task-modal box with the single OK button and no icon; returns when the
// user has dismissed it. A null owner means no owner window.
int PlatMessageBox(PlatWindow owner, const char* text, const char* caption);

struct PlatRect {
  int32_t left, top, right, bottom;
};
void PlatGetScreenSize(int32_t* width, int32_t* height);
// 1 on success.
int PlatGetWindowRect(PlatWindow dialog, PlatRect* rect);
// Moves the window (its size stays) and brings it to the top.
int PlatMoveWindowToTop(PlatWindow dialog, int32_t left, int32_t top);
