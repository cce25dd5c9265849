// The desktop frontend: one UI thread owns the toolkit. It keeps one window
// for each open dialog record and one for each message box, in step with the
// records; the threads that own the dialogs only wake it up (and, for a
// message box, wait until the user has dismissed it). Everything it shares
// with other threads is made once and never destroyed, so that any thread
// may end the process at any moment.
#include "platform/gtk/desktop.h"

#include <gdk/x11/gdkx.h>
#include <glib-unix.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/gtk/view.h"
#include "platform/thread.h"

extern "C" {
// The program's icon, compiled into the executable (glib-compile-resources).
GResource* dux_icon_get_resource(void);
}

namespace {

constexpr char kIconPath[] = "/org/dux/upgrade/icons";

struct PendingBox {
  std::string caption;
  std::string text;
  PlatDialogRec* owner = nullptr;
  GtkWidget* window = nullptr;  // UI thread only
  GtkWidget* ownerWindow = nullptr;
  bool done = false;
};

struct PictureRequest {
  PlatDialogRec* dialog;
  std::string boxCaption;
  std::string path;
  bool done = false;
  int ok = 0;
};

struct Ui {
  std::mutex lock;  // guards the pending lists below
  std::condition_variable done;
  std::vector<PendingBox*> boxes;  // oldest first
  std::set<PlatDialogRec*> focusRequests;
  std::atomic<bool> syncQueued{false};
  std::atomic<bool> running{false};
  std::atomic<bool> failed{false};
  std::atomic<int> screenWidth{1024}, screenHeight{768};  // dialog units
  std::thread::id uiThread;
  // Held by the UI thread whenever it is not waiting in poll; the exit
  // handler takes it for good, so that the toolkit is not used while the
  // libraries under it are torn down.
  std::timed_mutex busy;
  // UI thread only.
  std::map<PlatDialogRec*, DialogView*> views;
  std::set<PendingBox*> shownBoxes;
};

Ui& U() {
  static Ui* const u = new Ui;  // outlives every thread, exit included
  return *u;
}

gboolean Sync(gpointer);

void QueueSync() {
  // An idle source always runs on the UI thread, which holds the context.
  if (U().syncQueued.exchange(true)) return;
  g_idle_add_full(G_PRIORITY_DEFAULT, Sync, nullptr, nullptr);
}

void OnEvent(const EngEvent& e) {
  if (e.kind == kEngPumped) return;  // nothing visible changes
  if (e.kind == kEngFocus) {
    std::lock_guard<std::mutex> g(U().lock);
    U().focusRequests.insert(e.dialog);
  }
  QueueSync();
}

int OnMessageBox(PlatDialogRec* owner, const char* text, const char* caption) {
  Ui& u = U();
  if (!u.running || std::this_thread::get_id() == u.uiThread) {
    fprintf(stderr, "%s: %s\n", caption, text);
    return 1;
  }
  PendingBox box;
  box.caption = caption;
  box.text = text;
  box.owner = owner;
  {
    std::lock_guard<std::mutex> g(u.lock);
    u.boxes.push_back(&box);
  }
  QueueSync();
  std::unique_lock<std::mutex> g(u.lock);
  u.done.wait(g, [&box] { return box.done; });
  return 1;
}

void OnScreenSize(int32_t* w, int32_t* h) {
  *w = U().screenWidth;
  *h = U().screenHeight;
}

const EngFrontend kDesktop = {OnEvent, OnMessageBox, OnScreenSize,
                              kEngScreenFrameMicros};

// --- message boxes -----------------------------------------------------------

void DismissBox(PendingBox* box) {
  Ui& u = U();
  if (!u.shownBoxes.erase(box)) return;
  if (box->ownerWindow) {
    gtk_widget_set_sensitive(box->ownerWindow, TRUE);
    gtk_window_present(GTK_WINDOW(box->ownerWindow));
  }
  gtk_window_destroy(GTK_WINDOW(box->window));
  std::lock_guard<std::mutex> g(u.lock);
  for (size_t i = 0; i < u.boxes.size(); ++i)
    if (u.boxes[i] == box) u.boxes.erase(u.boxes.begin() + i);
  box->done = true;
  u.done.notify_all();
}

void OnBoxOk(GtkButton*, gpointer data) {
  DismissBox(static_cast<PendingBox*>(data));
}

gboolean OnBoxClose(GtkWindow*, gpointer data) {
  DismissBox(static_cast<PendingBox*>(data));
  return TRUE;
}

gboolean OnBoxKey(GtkEventControllerKey*, guint keyval, guint, GdkModifierType,
                  gpointer data) {
  if (keyval == GDK_KEY_Escape || keyval == GDK_KEY_Return ||
      keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_space) {
    DismissBox(static_cast<PendingBox*>(data));
    return TRUE;
  }
  return FALSE;
}

// A modal window with the caption, the text and the OK button; an owner
// dialog takes no input until it is dismissed.
void ShowBox(PendingBox* box) {
  Ui& u = U();
  GtkWidget* win =
      NewProgramWindow(box->caption.c_str(), GTK_ACCESSIBLE_ROLE_ALERT_DIALOG);
  gtk_window_set_modal(GTK_WINDOW(win), TRUE);
  auto it = box->owner ? u.views.find(box->owner) : u.views.end();
  if (it != u.views.end()) {
    box->ownerWindow = it->second->window;
    gtk_window_set_transient_for(GTK_WINDOW(win), GTK_WINDOW(box->ownerWindow));
    gtk_widget_set_sensitive(box->ownerWindow, FALSE);
  }
  const DialogFontSize& f = Shared().font;
  GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(content, "dux-box");
  int margin = UnitsToPixelsX(f, 10);
  gtk_widget_set_margin_start(content, margin);
  gtk_widget_set_margin_end(content, margin);
  gtk_widget_set_margin_top(content, UnitsToPixelsY(f, 10));
  gtk_widget_set_margin_bottom(content, UnitsToPixelsY(f, 7));
  gtk_box_set_spacing(GTK_BOX(content), UnitsToPixelsY(f, 10));
  std::string text;
  for (char c : box->text)
    if (c != '\r') text.push_back(c);
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_widget_set_size_request(label, UnitsToPixelsX(f, 100), -1);
  GtkWidget* ok = gtk_button_new_with_label("OK");
  gtk_widget_add_css_class(ok, "suggested-action");
  gtk_widget_set_halign(ok, GTK_ALIGN_CENTER);
  gtk_widget_set_size_request(ok, UnitsToPixelsX(f, 50), UnitsToPixelsY(f, 14));
  g_signal_connect(ok, "clicked", G_CALLBACK(OnBoxOk), box);
  gtk_box_append(GTK_BOX(content), label);
  gtk_box_append(GTK_BOX(content), ok);
  // What a screen reader reads when the box opens: its text.
  DescribeWindow(win, {label}, text);
  gtk_window_set_child(GTK_WINDOW(win), content);
  gtk_window_set_default_widget(GTK_WINDOW(win), ok);
  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(OnBoxKey), box);
  gtk_widget_add_controller(win, keys);
  g_signal_connect(win, "close-request", G_CALLBACK(OnBoxClose), box);
  box->window = win;
  u.shownBoxes.insert(box);
  gtk_widget_realize(win);
  // Centred on the screen, as the platform's boxes are.
  int w = 0, h = 0;
  gtk_widget_measure(win, GTK_ORIENTATION_HORIZONTAL, -1, &w, nullptr, nullptr,
                     nullptr);
  gtk_widget_measure(win, GTK_ORIENTATION_VERTICAL, w, &h, nullptr, nullptr,
                     nullptr);
  PlaceWindow(win, (u.screenWidth - PixelsToUnitsX(f, w)) / 2,
              (u.screenHeight - PixelsToUnitsY(f, h)) / 2);
  // OK has the focus before the box is shown: it enters the box there,
  // after the box's text.
  gtk_widget_grab_focus(ok);
  gtk_window_present(GTK_WINDOW(win));
  gtk_widget_grab_focus(ok);
}

// --- keeping the windows in step with the records ----------------------------

gboolean Sync(gpointer) {
  Ui& u = U();
  u.syncQueued = false;
  std::set<PlatDialogRec*> focus;
  std::vector<PendingBox*> boxes;
  {
    std::lock_guard<std::mutex> g(u.lock);
    focus.swap(u.focusRequests);
    boxes = u.boxes;
  }
  {
    std::lock_guard<std::mutex> g(EngLock());
    std::vector<PlatDialogRec*> open = EngOpenDialogsLocked();
    std::set<PlatDialogRec*> openSet(open.begin(), open.end());
    for (auto it = u.views.begin(); it != u.views.end();) {
      if (openSet.count(it->first)) {
        ++it;
        continue;
      }
      gtk_window_destroy(GTK_WINDOW(it->second->window));
      it = u.views.erase(it);  // the view itself stays: handlers may hold it
    }
    for (PlatDialogRec* d : open) {
      auto it = u.views.find(d);
      if (it == u.views.end()) {
        u.views[d] = BuildDialogWindowLocked(d);
        continue;
      }
      SyncDialogWindowLocked(it->second);
      if (focus.count(d)) ApplyFocusLocked(it->second);
    }
  }
  for (PendingBox* b : boxes)
    if (!b->window) ShowBox(b);
  return G_SOURCE_REMOVE;
}

// --- pictures for the documentation ------------------------------------------

int SaveWindowPicture(GtkWidget* win, const char* path) {
  int w = gtk_widget_get_width(win), h = gtk_widget_get_height(win);
  GskRenderer* r = gtk_native_get_renderer(GTK_NATIVE(win));
  if (w <= 0 || h <= 0 || !r) return 0;
  GdkPaintable* p = gtk_widget_paintable_new(win);
  GtkSnapshot* s = gtk_snapshot_new();
  gdk_paintable_snapshot(p, s, w, h);
  GskRenderNode* node = gtk_snapshot_free_to_node(s);
  g_object_unref(p);
  if (!node) return 0;
  graphene_rect_t view =
      GRAPHENE_RECT_INIT(0, 0, static_cast<float>(w), static_cast<float>(h));
  GdkTexture* t = gsk_renderer_render_texture(r, node, &view);
  gsk_render_node_unref(node);
  int ok = gdk_texture_save_to_png(t, path) ? 1 : 0;
  g_object_unref(t);
  return ok;
}

gboolean TakePicture(gpointer data) {
  PictureRequest* req = static_cast<PictureRequest*>(data);
  Ui& u = U();
  GtkWidget* win = nullptr;
  if (req->dialog) {
    auto it = u.views.find(req->dialog);
    if (it != u.views.end()) win = it->second->window;
  } else {
    for (PendingBox* b : u.shownBoxes)
      if (b->caption == req->boxCaption) win = b->window;
  }
  int ok = win ? SaveWindowPicture(win, req->path.c_str()) : 0;
  std::lock_guard<std::mutex> g(u.lock);
  req->ok = ok;
  req->done = true;
  u.done.notify_all();
  return G_SOURCE_REMOVE;
}

// --- the end of the process -------------------------------------------------

gboolean OnSignal(gpointer) {
  // SIGHUP, SIGTERM, SIGINT: the standard end, status 0.
  PlatExitProcess(0);
}

int OnDisplayLost(Display*) {
  // The display connection is gone (the desktop session ended): the
  // standard end, status 0, instead of the toolkit's own.
  PlatExitProcess(0);
}

void OnDisplayClosed(GdkDisplay*, gboolean, gpointer) { PlatExitProcess(0); }

// The main loop waits here, and only here lets go of the toolkit.
gint UiPoll(GPollFD* fds, guint count, gint timeout) {
  U().busy.unlock();
  gint r = g_poll(fds, count, timeout);
  U().busy.lock();
  return r;
}

// Runs first among the exit handlers (it is registered after the toolkit's
// libraries registered theirs). An end from the UI thread itself (a signal,
// the lost display) already keeps the toolkit still.
void StopUi() {
  Ui& u = U();
  if (std::this_thread::get_id() == u.uiThread) return;
  bool locked = u.busy.try_lock_for(std::chrono::milliseconds(500));
  (void)locked;  // kept for good: the toolkit is not touched again
}

const char kStyle[] =
    ".dux-dialog entry, .dux-dialog button, .dux-dialog dropdown > button {"
    "  min-height: 0; padding-top: 0; padding-bottom: 0; }"
    ".dux-dialog button { padding-left: 4px; padding-right: 4px; }"
    ".dux-dialog .dux-text-area, .dux-dialog .dux-text-area text {"
    "  background: transparent; }"
    ".dux-dialog entry.dux-read-only:not(:focus-within) {"
    "  background: alpha(currentColor, 0.04); }"
    ".dux-address { border: 1px solid alpha(currentColor, 0.3);"
    "  border-radius: 5px; background: white; color: black; }"
    ".dux-address entry { background: transparent; border: none;"
    "  box-shadow: none; padding: 0; min-width: 0; }";

// Set by the build (cmake/install.cmake): the application id, reverse-DNS
// and per model like the program's name, after which the menu entry is
// named; and the menu entry's name.
const char kDesktopAppId[] = DUX_APP_ID;
const char kDesktopAppName[] = DUX_APP_NAME;

}  // namespace

DesktopShared& Shared(void) {
  static DesktopShared* const s = new DesktopShared;
  return *s;
}

void InstallLook(void) {
  GdkDisplay* display = gdk_display_get_default();
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kStyle, -1);
  gtk_style_context_add_provider_for_display(
      display, GTK_STYLE_PROVIDER(css),
      GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_resources_register(dux_icon_get_resource());
  gtk_icon_theme_add_resource_path(gtk_icon_theme_get_for_display(display),
                                   kIconPath);
  gtk_window_set_default_icon_name("dux-upgrade");
}

namespace {

void UiThread(std::mutex* readyLock, std::condition_variable* ready,
              bool* started) {
  Ui& u = U();
  // This thread owns the default context for good: sources of other
  // threads' requests are always dispatched here.
  g_main_context_acquire(nullptr);
  u.busy.lock();
  // The desktop knows the program's windows by the application id, which
  // the toolkit takes from the program name: Wayland's app_id and X11's
  // WM_CLASS then match the menu entry. Assistive technologies call the
  // program by that name too, and by the application name after it.
  g_set_prgname(kDesktopAppId);
  g_set_application_name(kDesktopAppName);
  bool ok = gtk_init_check();
  if (ok) {
    GdkDisplay* display = gdk_display_get_default();
    if (GDK_IS_X11_DISPLAY(display)) {
      XSetIOErrorHandler(OnDisplayLost);
      // On X11 the class of WM_CLASS alone names the program to the desktop
      // (the menu entry's StartupWMClass), so the program name, which is
      // what a screen reader says, can be the menu entry's name.
      gdk_x11_display_set_program_class(display, kDesktopAppId);
      g_set_prgname(kDesktopAppName);
    }
    g_signal_connect(display, "closed", G_CALLBACK(OnDisplayClosed), nullptr);
    InstallLook();
    Shared().font = MeasureDialogFont();
    GListModel* monitors = gdk_display_get_monitors(display);
    GdkMonitor* m =
        GDK_MONITOR(g_list_model_get_item(monitors, 0));  // the primary one
    if (m) {
      GdkRectangle geo;
      gdk_monitor_get_geometry(m, &geo);
      u.screenWidth = PixelsToUnitsX(Shared().font, geo.width);
      u.screenHeight = PixelsToUnitsY(Shared().font, geo.height);
      g_object_unref(m);
    }
    atexit(StopUi);
  }
  {
    std::lock_guard<std::mutex> g(*readyLock);
    u.failed = !ok;
    u.running = ok;
    *started = true;
    ready->notify_all();
  }
  if (!ok) return;
  g_main_context_set_poll_func(nullptr, UiPoll);
  for (;;) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace

void DesktopStart(void) {
  Ui& u = U();
  // Signals are caught before anything else runs; the UI thread ends the
  // process when it sees one.
  g_unix_signal_add(SIGTERM, OnSignal, nullptr);
  g_unix_signal_add(SIGHUP, OnSignal, nullptr);
  g_unix_signal_add(SIGINT, OnSignal, nullptr);
  // Made once and kept: the start-up wait lives as long as the process.
  static std::mutex* const readyLock = new std::mutex;
  static std::condition_variable* const ready = new std::condition_variable;
  static bool started = false;
  std::thread ui(UiThread, readyLock, ready, &started);
  u.uiThread = ui.get_id();
  ui.detach();
  {
    std::unique_lock<std::mutex> g(*readyLock);
    ready->wait(g, [] { return started; });
  }
  if (u.failed) {
    fprintf(stderr, "dux-upgrade-gtk: cannot open the display\n");
    PlatExitProcess(0);
  }
  EngSetFrontend(&kDesktop);
}

int DesktopSavePicture(PlatWindow dialog, const char* boxCaption,
                       const char* path) {
  Ui& u = U();
  if (!u.running || std::this_thread::get_id() == u.uiThread) return 0;
  PictureRequest* req = new PictureRequest{dialog, boxCaption ? boxCaption : "",
                                           path ? path : "", false, 0};
  g_idle_add_full(G_PRIORITY_DEFAULT, TakePicture, req, nullptr);
  std::unique_lock<std::mutex> g(u.lock);
  u.done.wait(g, [req] { return req->done; });
  int ok = req->ok;
  g.unlock();
  delete req;
  return ok;
}
