// The dialog engine: the platform's dialog operations on plain records.
#include "platform/dialogs/engine.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/dialogs/wake.h"
#include "platform/frontend.h"
#include "platform/net.h"

// The record behind every PlatInstance: PlatDefaultInstance hands out the single static gModule,
// and the dialog calls here ignore the instance they are given.
struct PlatModuleRec {
  int unused;
};

namespace {

// Shared by all threads: `lock` guards every record's mutable fields, `open` and `serial`, and
// `wake` is notified on each post, end and close so that modal loops check their dialog again.
struct EngState {
  std::mutex lock;
  std::condition_variable wake;
  // MakeVisible appends, PlatMoveWindowToTop moves a dialog to the back, Close removes it; so the
  // back is the dialog shown or moved last.
  std::vector<PlatDialogRec*> open;  // z-order: last is on top
  // Raised under the lock in Create; the first dialog gets serial 1.
  uint64_t serial = 0;
};

// Made on first use and never destroyed: any thread may end the process
// while others wait on `wake` in their modal loops or walk `open`, and the
// exit must not run a destructor under them (the condition variable's would
// wait for its waiters, which never come back).
EngState& E() {
  static EngState* const state = new EngState;
  return *state;
}

// Atomic so that one thread can set the frontend while others emit events. With none set, events
// are dropped, message boxes answer 1, the screen is 1024 by 768 and bars draw every 16000 µs.
std::atomic<const EngFrontend*> gFrontend{nullptr};
PlatModuleRec gModule;

// Loads the frontend once per call. Every caller here emits after releasing the lock, so the
// callback may take EngLock itself.
void Emit(EngEventKind kind, PlatDialogRec* d, int id = -1,
          const std::string& text = std::string(), int value = 0,
          int value2 = 0) {
  const EngFrontend* f = gFrontend.load();
  if (f && f->event) f->event(EngEvent{kind, d, id, text, value, value2});
}

// Null-safe, and reads the atomic flag without taking the lock.
bool Alive(PlatDialogRec* d) { return d && !d->destroyed; }

// Null when the template is missing or there is no procedure. The record starts hidden and outside
// `open`, and each control starts with its template text.
PlatDialogRec* Create(int templateId, PlatWindow owner, PlatDialogProc proc,
                      bool modal) {
  const PlatDialogTemplate* t = FindDialogTemplate(templateId);
  if (!t || !proc) return nullptr;
  PlatDialogRec* d = new PlatDialogRec;
  d->tmpl = t;
  d->proc = proc;
  d->owner = owner;
  d->thread = std::this_thread::get_id();
  d->caption = t->caption;
  d->modal = modal;
  for (int i = 0; i < t->controlCount; ++i) {
    EngControl c;
    c.tmpl = &t->controls[i];
    c.text = t->controls[i].text;
    d->controls.push_back(c);
  }
  std::lock_guard<std::mutex> g(E().lock);
  d->serial = ++E().serial;
  return d;
}

// Template order; -1 when no control has a tab stop.
int FirstTabStop(PlatDialogRec* d) {
  for (size_t i = 0; i < d->controls.size(); ++i)
    if (d->controls[i].tmpl->flags & kCtlTabStop) return static_cast<int>(i);
  return -1;
}

// The procedure runs without the lock, because it calls Plat* functions that take it. A nonzero
// answer replaces any focus the procedure set during init with the first tab stop.
void Init(PlatDialogRec* d, intptr_t param) {
  intptr_t r = d->proc(d, kPlatMsgInitDialog, 0, param);
  if (r != 0) {
    std::lock_guard<std::mutex> g(E().lock);
    d->focus = FirstTabStop(d);
  }
}

// Runs only once per dialog and never for a destroyed one, so kEngOpened is emitted at most once.
void MakeVisible(PlatDialogRec* d) {
  {
    std::lock_guard<std::mutex> g(E().lock);
    if (d->visible || d->destroyed) return;
    d->visible = true;
    E().open.push_back(d);
  }
  Emit(kEngOpened, d);
}

// A second call returns early, so kEngClosed fires once. The notify wakes a modal loop that waits
// on `destroyed`.
void Close(PlatDialogRec* d) {
  {
    std::lock_guard<std::mutex> g(E().lock);
    if (d->destroyed) return;
    d->destroyed = true;
    d->visible = false;
    std::vector<PlatDialogRec*>& open = E().open;
    open.erase(std::remove(open.begin(), open.end(), d), open.end());
  }
  E().wake.notify_all();
  Emit(kEngClosed, d);
}

// The procedure's return value is ignored. Only commands emit kEngDispatched, with the low 16 bits
// of wparam as the id: wparam 0x10002 gives id 2.
void Dispatch(PlatDialogRec* d, const EngMessage& m) {
  if (!Alive(d)) return;
  d->proc(d, m.message, m.wparam, m.lparam);
  if (m.message == kPlatMsgCommand)
    Emit(kEngDispatched, d, static_cast<int>(m.wparam & 0xffff));
}

// Leaves the queue of a destroyed dialog untouched, so pumping stops at once after a close.
bool TakeMessage(PlatDialogRec* d, EngMessage* m) {
  std::lock_guard<std::mutex> g(E().lock);
  if (d->queue.empty() || d->destroyed) return false;
  *m = d->queue.front();
  d->queue.pop_front();
  return true;
}

}  // namespace

PlatInstance PlatDefaultInstance(void) { return &gModule; }

void EngSetFrontend(const EngFrontend* frontend) { gFrontend.store(frontend); }

std::mutex& EngLock(void) { return E().lock; }

std::vector<PlatDialogRec*> EngOpenDialogsLocked(void) { return E().open; }

// The first control with that id in template order; kPlatNoControlId never matches.
EngControl* EngFindControlLocked(PlatDialogRec* d, int controlId) {
  if (!d || controlId == kPlatNoControlId) return nullptr;
  for (EngControl& c : d->controls)
    if (c.tmpl->id == controlId) return &c;
  return nullptr;
}

bool EngIsButton(const EngControl& c) {
  return c.tmpl->kind == kCtlPushButton || c.tmpl->kind == kCtlDefaultButton;
}

// The first default button in template order wins.
int EngDefaultButtonId(const PlatDialogRec& d) {
  for (const EngControl& c : d.controls)
    if (c.tmpl->kind == kCtlDefaultButton) return c.tmpl->id;
  return 0;
}

// The id is cut to 16 bits (0x12345 posts 0x2345). The wake signal is raised under the lock, which
// orders it against the wait setting and clearing wakeSignal. The notify wakes a modal loop.
void EngPostCommand(PlatDialogRec* d, int controlId) {
  {
    std::lock_guard<std::mutex> g(E().lock);
    if (!Alive(d)) return;
    d->queue.push_back(EngMessage{
        kPlatMsgCommand, static_cast<uintptr_t>(controlId & 0xffff), 0});
    EngRaiseWake(d->wakeSignal);
  }
  E().wake.notify_all();
}

void EngNotify(const EngEvent& event) {
  const EngFrontend* f = gFrontend.load();
  if (f && f->event) f->event(event);
}

// A dialog ended during its init message is never shown but is still closed. Each message is taken
// under the lock and dispatched outside it. `ended` is checked before the queue, so messages still
// queued when the dialog ends are dropped.
intptr_t PlatDialogBox(PlatInstance instance, int templateId, PlatWindow owner,
                       PlatDialogProc proc, intptr_t param) {
  (void)instance;
  PlatDialogRec* d = Create(templateId, owner, proc, true);
  if (!d) return -1;
  Init(d, param);
  if (!d->ended) MakeVisible(d);
  for (;;) {
    EngMessage m;
    {
      std::unique_lock<std::mutex> g(E().lock);
      E().wake.wait(
          g, [d] { return d->ended || d->destroyed || !d->queue.empty(); });
      if (d->ended || d->destroyed) break;
      m = d->queue.front();
      d->queue.pop_front();
    }
    Dispatch(d, m);
  }
  intptr_t result = d->result;
  Close(d);
  return result;
}

// Stays hidden and out of `open` until PlatShowWindow.
PlatWindow PlatCreateDialog(PlatInstance instance, int templateId,
                            PlatWindow owner, PlatDialogProc proc,
                            intptr_t param) {
  (void)instance;
  PlatDialogRec* d = Create(templateId, owner, proc, false);
  if (!d) return nullptr;
  Init(d, param);
  return d;
}

void PlatShowWindow(PlatWindow d) {
  if (Alive(d)) MakeVisible(d);
}

// 0 for null or an already destroyed dialog.
int PlatDestroyWindow(PlatWindow d) {
  if (!Alive(d)) return 0;
  Close(d);
  return 1;
}

// The modal loop wakes, sees `ended` and returns this result.
int PlatEndDialog(PlatWindow d, intptr_t result) {
  if (!Alive(d)) return 0;
  {
    std::lock_guard<std::mutex> g(E().lock);
    d->ended = true;
    d->result = result;
  }
  E().wake.notify_all();
  return 1;
}

int PlatSetWindowText(PlatWindow d, const char* text) {
  if (!Alive(d) || !text) return 0;
  {
    std::lock_guard<std::mutex> g(E().lock);
    d->caption = text;
  }
  Emit(kEngCaption, d, -1, text);
  return 1;
}

// Any control kind takes the text; an unknown id gives 0 and no event.
int PlatSetItemText(PlatWindow d, int controlId, const char* text) {
  if (!Alive(d) || !text) return 0;
  {
    std::lock_guard<std::mutex> g(E().lock);
    EngControl* c = EngFindControlLocked(d, controlId);
    if (!c) return 0;
    c->text = text;
  }
  Emit(kEngText, d, controlId, text);
  return 1;
}

// The buffer is emptied first, so every failure after the argument check leaves an empty string.
// For "hello" with capacity 4 it holds "hel" and returns 3.
uint32_t PlatGetItemText(PlatWindow d, int controlId, char* text,
                         int capacity) {
  if (!text || capacity <= 0) return 0;
  text[0] = 0;
  if (!Alive(d)) return 0;
  std::lock_guard<std::mutex> g(E().lock);
  EngControl* c = EngFindControlLocked(d, controlId);
  if (!c) return 0;
  size_t n = std::min(c->text.size(), static_cast<size_t>(capacity - 1));
  memcpy(text, c->text.data(), n);
  text[n] = 0;
  return static_cast<uint32_t>(n);
}

// Returns the appended entry's index: the third entry gives 2. Non-list controls give -1.
int PlatListAddString(PlatWindow d, int controlId, const char* text) {
  if (!Alive(d) || !text) return -1;
  int index;
  {
    std::lock_guard<std::mutex> g(E().lock);
    EngControl* c = EngFindControlLocked(d, controlId);
    if (!c || c->tmpl->kind != kCtlDropDownList) return -1;
    c->items.push_back(text);
    index = static_cast<int>(c->items.size()) - 1;
  }
  Emit(kEngListAdd, d, controlId, text, index);
  return index;
}

// Returns and emits the resulting selection, so a cleared selection reports -1.
int PlatListSetSelection(PlatWindow d, int controlId, int index) {
  if (!Alive(d)) return -1;
  {
    std::lock_guard<std::mutex> g(E().lock);
    EngControl* c = EngFindControlLocked(d, controlId);
    if (!c || c->tmpl->kind != kCtlDropDownList) return -1;
    // As the platform's list does: an index outside the list clears the
    // selection.
    if (index < 0 || index >= static_cast<int>(c->items.size())) {
      c->selection = -1;
      index = -1;
    } else {
      c->selection = index;
    }
  }
  Emit(kEngListSelect, d, controlId, std::string(), index);
  return index;
}

// No kind check: a found control of any kind returns its selection, -1 by default.
int PlatListGetSelection(PlatWindow d, int controlId) {
  if (!Alive(d)) return -1;
  std::lock_guard<std::mutex> g(E().lock);
  EngControl* c = EngFindControlLocked(d, controlId);
  return c ? c->selection : -1;
}

void PlatProgressSetRange(PlatWindow d, int controlId, uint16_t low,
                          uint16_t high) {
  if (!Alive(d)) return;
  {
    std::lock_guard<std::mutex> g(E().lock);
    EngControl* c = EngFindControlLocked(d, controlId);
    if (!c) return;
    c->rangeLow = low;
    c->rangeHigh = high;
  }
  Emit(kEngRange, d, controlId, std::string(), low, high);
}

void PlatProgressSetPos(PlatWindow d, int controlId, int position) {
  if (!Alive(d)) return;
  {
    std::lock_guard<std::mutex> g(E().lock);
    EngControl* c = EngFindControlLocked(d, controlId);
    if (!c) return;
    c->position = position;
  }
  Emit(kEngPosition, d, controlId, std::string(), position);
}

// Without a frontend this falls back to the screen rate, kEngScreenFrameMicros.
uint32_t PlatProgressFrameMicros(PlatWindow d) {
  (void)d;  // every dialog of a frontend is drawn alike
  const EngFrontend* f = gFrontend.load();
  return f ? f->progressFrameMicros : kEngScreenFrameMicros;
}

// The last control with that id gets the focus. An unknown id leaves the focus unchanged but still
// emits kEngFocus with that id.
void PlatSetFocusItem(PlatWindow d, int controlId) {
  if (!Alive(d)) return;
  {
    std::lock_guard<std::mutex> g(E().lock);
    for (size_t i = 0; i < d->controls.size(); ++i)
      if (d->controls[i].tmpl->id == controlId) d->focus = static_cast<int>(i);
  }
  Emit(kEngFocus, d, controlId);
}

// The pump count rises and kEngPumped fires even when nothing is waiting. Returns 0 when the queue
// is empty or the dialog is destroyed.
int PlatPumpOneMessage(PlatWindow d) {
  if (!Alive(d)) return 0;
  uint64_t pumps;
  {
    std::lock_guard<std::mutex> g(E().lock);
    pumps = ++d->pumps;
  }
  Emit(kEngPumped, d, -1, std::string(), static_cast<int>(pumps));
  EngMessage m;
  if (!TakeMessage(d, &m)) return 0;
  Dispatch(d, m);
  return 1;
}

// The lock is taken again for each message, so commands posted during a dispatch run in this same
// call.
void PlatPumpAllMessages(PlatWindow d) {
  if (!Alive(d)) return;
  uint64_t pumps;
  {
    std::lock_guard<std::mutex> g(E().lock);
    pumps = ++d->pumps;
  }
  Emit(kEngPumped, d, -1, std::string(), static_cast<int>(pumps));
  EngMessage m;
  while (TakeMessage(d, &m)) Dispatch(d, m);
}

// Without a frontend box this returns 1 at once and shows nothing. Null strings are passed as
// empty.
int PlatMessageBox(PlatWindow owner, const char* text, const char* caption) {
  const EngFrontend* f = gFrontend.load();
  if (!f || !f->messageBox) return 1;
  return f->messageBox(owner, text ? text : "", caption ? caption : "");
}

// The frontend may overwrite the 1024 by 768 default; null out-pointers are skipped.
void PlatGetScreenSize(int32_t* width, int32_t* height) {
  int32_t w = 1024, h = 768;
  const EngFrontend* f = gFrontend.load();
  if (f && f->screenSize) f->screenSize(&w, &h);
  if (width) *width = w;
  if (height) *height = h;
}

// The position plus the template's size, all in dialog units.
int PlatGetWindowRect(PlatWindow d, PlatRect* rect) {
  if (!Alive(d) || !rect) return 0;
  std::lock_guard<std::mutex> g(E().lock);
  rect->left = d->left;
  rect->top = d->top;
  rect->right = d->left + d->tmpl->width;
  rect->bottom = d->top + d->tmpl->height;
  return 1;
}

// The position is stored even for a hidden dialog; only an open one is raised.
int PlatMoveWindowToTop(PlatWindow d, int32_t left, int32_t top) {
  if (!Alive(d)) return 0;
  {
    std::lock_guard<std::mutex> g(E().lock);
    d->left = left;
    d->top = top;
    std::vector<PlatDialogRec*>& open = E().open;
    auto it = std::find(open.begin(), open.end(), d);
    if (it != open.end()) {
      open.erase(it);
      open.push_back(d);
    }
  }
  Emit(kEngMoved, d, -1, std::string(), left, top);
  return 1;
}

// For waits of kPlatQuickReceiveMicros or more, any result but -2 from the quick receive is
// returned as it is. A -2 falls through to the waiting path with the full time. A time of 0 skips
// the wait and only looks.
int PlatRecvFromPumpingMicros(PlatSocket socket, void* bytes, int capacity,
                              PlatSockAddrIn* from, PlatWindow d,
                              uint32_t microseconds) {
  if (microseconds >= kPlatQuickReceiveMicros) {
    if (d) PlatPumpAllMessages(d);
    // With nothing within the quick receive, the wait ends early: the
    // caller looks at its clock and waits again.
    int n = EngRecvFromQuickly(socket, bytes, capacity, from);
    if (n != -2) return n;
  }
  if (microseconds) {
    int r = PlatWaitReadablePumpingMicros(socket, d, microseconds);
    if (r <= 0) return r;
  }
  return PlatRecvFrom(socket, bytes, capacity, from);
}

// A command posted during a wait of at most this long is dispatched when the
// wait ends: there the wake signal would cost more than it saves (the
// waiting listener waits sixty times a second, 16 ms each), and nobody can
// tell 20 ms from at once.
constexpr uint32_t kWokenWaitsOverMicros = 20000;

int PlatWaitReadablePumpingMicros(PlatSocket socket, PlatWindow d,
                                  uint32_t microseconds) {
  // The signal is only worth its cost on long waits: a 16000 µs wait pumps once and waits plainly.
  int signal = Alive(d) && microseconds > kWokenWaitsOverMicros
                   ? EngThreadWakeSignal()
                   : -1;
  if (signal < 0) {
    if (d) PlatPumpAllMessages(d);
    return PlatWaitReadableMicros(socket, microseconds);
  }
  // A command posted from here on raises the signal (EngPostCommand, under
  // the lock) and is dispatched during the wait; those already queued are
  // dispatched first.
  {
    std::lock_guard<std::mutex> g(E().lock);
    // Set before the first pump, so a command posted between that pump and the wait raises the
    // signal instead of waiting for the next call.
    d->wakeSignal = signal;
  }
  uint32_t start = PlatWaitClockMicros();
  PlatPumpAllMessages(d);
  int result = 0;
  for (;;) {
    // Unsigned subtraction keeps the elapsed time right across a wrap of the 32-bit clock.
    uint32_t elapsed = PlatWaitClockMicros() - start;
    if (elapsed >= microseconds) break;
    // A result of 2 is the wake signal, answered by pumping and waiting for the time left. Any
    // other result ends the wait; if the time runs out first, the result is 0.
    int r = EngWaitReadableOrWakeMicros(socket, signal, microseconds - elapsed);
    if (r != 2) {
      result = r;
      break;
    }
    PlatPumpAllMessages(d);
  }
  {
    std::lock_guard<std::mutex> g(E().lock);
    // Cleared so that later posts do not raise the signal for a wait that is over.
    d->wakeSignal = -1;
  }
  return result;
}
