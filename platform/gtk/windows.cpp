// Dialog windows built from the templates: every control is placed at its
// template rectangle, converted from dialog units to pixels with the dialog
// font's average character size, so the proportions hold at every font size
// and scale. User input is written back into the dialog record under the
// engine lock; button presses become commands in the owner thread's queue.
#include <gdk/x11/gdkx.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dialogs/notices.h"
#include "platform/gtk/view.h"
#include "resources/dialog_ids.h"

namespace {

constexpr char kIconName[] = "dux-upgrade";
// Entry boxes keep at most this many characters.
constexpr int kEntryLimit = 255;

// Where a control's widget sits inside the dialog, in pixels.
struct PixelRect {
  int x, y, width, height;
};

// What a signal handler needs to find its control again. Made once per
// control and kept: the window may outlive the handler's last call.
struct ControlHook {
  DialogView* view;
  int index;
};

std::string WithoutCarriageReturns(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\r') out.push_back(c);
  return out;
}

// The template's single-byte texts are Latin-1; the toolkit wants UTF-8.
std::string ToUtf8(const std::string& text) {
  std::string out;
  for (unsigned char c : WithoutCarriageReturns(text)) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xc0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
  }
  return out;
}

// Typed text back to single bytes: characters outside Latin-1 become '?'.
std::string FromUtf8(const char* text) {
  std::string out;
  for (const char* p = text; *p;) {
    gunichar u = g_utf8_get_char_validated(p, -1);
    if (u == static_cast<gunichar>(-1) || u == static_cast<gunichar>(-2)) break;
    out.push_back(u < 0x100 ? static_cast<char>(u) : '?');
    p = g_utf8_next_char(p);
  }
  return out;
}

// --- placing controls: a layout that gives each child its template rectangle

void SetRect(GtkWidget* w, const PixelRect& r) {
  PixelRect* stored = new PixelRect(r);
  g_object_set_data_full(G_OBJECT(w), "dux-rect", stored,
                         [](gpointer p) { delete static_cast<PixelRect*>(p); });
}

void MeasureClient(GtkWidget* widget, GtkOrientation orientation, int,
                   int* minimum, int* natural, int* minBaseline,
                   int* natBaseline) {
  int size = 0;
  const PixelRect* client = static_cast<const PixelRect*>(
      g_object_get_data(G_OBJECT(widget), "dux-rect"));
  if (client)
    size = orientation == GTK_ORIENTATION_HORIZONTAL ? client->width
                                                     : client->height;
  *minimum = *natural = size;
  *minBaseline = *natBaseline = -1;
}

void AllocateClient(GtkWidget* widget, int, int, int) {
  for (GtkWidget* c = gtk_widget_get_first_child(widget); c;
       c = gtk_widget_get_next_sibling(c)) {
    const PixelRect* r = static_cast<const PixelRect*>(
        g_object_get_data(G_OBJECT(c), "dux-rect"));
    if (!r) continue;
    // A control never gets less than the toolkit's minimum for it (which
    // would only draw it broken); it may get more.
    int minW = 0, natW = 0, minH = 0, natH = 0;
    gtk_widget_measure(c, GTK_ORIENTATION_HORIZONTAL, -1, &minW, &natW, nullptr,
                       nullptr);
    int width = std::max(r->width, minW);
    gtk_widget_measure(c, GTK_ORIENTATION_VERTICAL, width, &minH, &natH,
                       nullptr, nullptr);
    GtkAllocation a = {r->x, r->y, width, std::max(r->height, minH)};
    gtk_widget_size_allocate(c, &a, -1);
  }
}

// --- user input back into the record ---------------------------------------

void StoreText(ControlHook* h, const std::string& text) {
  DialogView* v = h->view;
  v->controls[h->index].shown = text;
  std::lock_guard<std::mutex> g(EngLock());
  if (v->dialog->destroyed) return;
  v->dialog->controls[h->index].text = text;
}

void OnEntryChanged(GtkEditable* e, gpointer data) {
  if (Shared().syncing) return;
  StoreText(static_cast<ControlHook*>(data),
            FromUtf8(gtk_editable_get_text(e)));
}

std::string AddressFromFields(GtkWidget* const fields[4]) {
  unsigned n[4];
  for (int i = 0; i < 4; ++i) {
    const char* t = gtk_editable_get_text(GTK_EDITABLE(fields[i]));
    n[i] = static_cast<unsigned>(std::clamp(atoi(t), 0, 255));
  }
  char out[24];
  snprintf(out, sizeof out, "%u.%u.%u.%u", n[0], n[1], n[2], n[3]);
  return out;
}

int FieldIndex(const ControlView& c, GtkWidget* field) {
  for (int i = 0; i < 4; ++i)
    if (c.fields[i] == field) return i;
  return -1;
}

bool HoldsFocus(GtkWidget* w) {
  GtkRoot* root = gtk_widget_get_root(w);
  GtkWidget* f = root ? gtk_root_get_focus(root) : nullptr;
  return f && (f == w || gtk_widget_is_ancestor(f, w));
}

void FocusField(GtkWidget* field, bool atEnd) {
  gtk_widget_grab_focus(field);
  gtk_editable_set_position(GTK_EDITABLE(field), atEnd ? -1 : 0);
}

void OnFieldChanged(GtkEditable* e, gpointer data) {
  if (Shared().syncing) return;
  ControlHook* h = static_cast<ControlHook*>(data);
  ControlView& c = h->view->controls[h->index];
  std::string t = gtk_editable_get_text(e);
  // A field holds a number up to 255: a larger one becomes 255, as the
  // platform's address control does.
  if (atoi(t.c_str()) > 255) {
    Shared().syncing = true;
    gtk_editable_set_text(e, "255");
    gtk_editable_set_position(e, -1);
    Shared().syncing = false;
    t = "255";
  }
  StoreText(h, AddressFromFields(c.fields));
  // The third digit moves on to the next field.
  int i = FieldIndex(c, GTK_WIDGET(e));
  if (t.size() >= 3 && i >= 0 && i < 3 && HoldsFocus(GTK_WIDGET(e)))
    FocusField(c.fields[i + 1], false);
}

// A dotted address pasted into a field: its numbers fill that field and
// the ones after it, the focus after the last one filled. False when the
// text is not digits and dots with a dot among them.
bool PasteDotted(ControlHook* h, GtkEditable* e, const std::string& text) {
  ControlView& c = h->view->controls[h->index];
  int at = -1;
  for (int i = 0; i < 4; ++i)
    if (c.fields[i] &&
        gtk_editable_get_delegate(GTK_EDITABLE(c.fields[i])) == GTK_EDITABLE(e))
      at = i;
  size_t first = text.find_first_not_of(" \t\r\n");
  size_t last = text.find_last_not_of(" \t\r\n");
  if (at < 0 || first == std::string::npos) return false;
  std::string t = text.substr(first, last - first + 1);
  if (t.find('.') == std::string::npos ||
      t.find_first_not_of("0123456789.") != std::string::npos)
    return false;
  std::vector<std::string> parts(1);
  for (char ch : t) {
    if (ch == '.')
      parts.emplace_back();
    else
      parts.back().push_back(ch);
  }
  Shared().syncing = true;
  int filled = at;
  for (size_t k = 0; k < parts.size() && at + static_cast<int>(k) < 4; ++k) {
    std::string part = parts[k].substr(0, 3);
    if (atoi(part.c_str()) > 255) part = "255";
    filled = at + static_cast<int>(k);
    gtk_editable_set_text(GTK_EDITABLE(c.fields[filled]), part.c_str());
  }
  Shared().syncing = false;
  StoreText(h, AddressFromFields(c.fields));
  FocusField(c.fields[filled], true);
  return true;
}

// Only digits go into a field, or a whole dotted address pasted.
void OnFieldInsert(GtkEditable* e, const char* text, int length, int*,
                   gpointer data) {
  if (Shared().syncing) return;
  int n = length < 0 ? static_cast<int>(strlen(text)) : length;
  for (int i = 0; i < n; ++i)
    if (text[i] < '0' || text[i] > '9') {
      g_signal_stop_emission_by_name(e, "insert-text");
      PasteDotted(static_cast<ControlHook*>(data), e, std::string(text, n));
      return;
    }
}

// '.' (or a blank) moves from a field with something in it to the next one;
// Backspace at the start of a field goes back into the one before.
gboolean OnFieldKey(GtkEventControllerKey* k, guint keyval, guint,
                    GdkModifierType, gpointer data) {
  ControlHook* h = static_cast<ControlHook*>(data);
  ControlView& c = h->view->controls[h->index];
  GtkWidget* field = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(k));
  int i = FieldIndex(c, field);
  if (i < 0) return FALSE;
  GtkEditable* e = GTK_EDITABLE(field);
  if (keyval == GDK_KEY_period || keyval == GDK_KEY_KP_Decimal ||
      keyval == GDK_KEY_space) {
    if (i < 3 && gtk_editable_get_text(e)[0] != 0)
      FocusField(c.fields[i + 1], false);
    return TRUE;
  }
  if (keyval == GDK_KEY_BackSpace && i > 0 &&
      gtk_editable_get_position(e) == 0) {
    int start = 0, end = 0;
    if (!gtk_editable_get_selection_bounds(e, &start, &end)) {
      FocusField(c.fields[i - 1], true);
      return TRUE;
    }
  }
  return FALSE;
}

// The access key as assistive technologies read it, "Alt+C": as the key
// shortcut, for those toolkit versions that pass key shortcuts on.
std::string AccessKeyText(char key) {
  if (!key) return "";
  return std::string("Alt+") +
         static_cast<char>(key >= 'a' && key <= 'z' ? key - 32 : key);
}

void ExposeAccessKey(GtkWidget* w, char key) {
  if (!w || !key) return;
  gtk_accessible_update_property(GTK_ACCESSIBLE(w),
                                 GTK_ACCESSIBLE_PROPERTY_KEY_SHORTCUTS,
                                 AccessKeyText(key).c_str(), -1);
}

// A box's description: what it says after its name and value (a drop-down
// list's selected entry), then its access key, which this toolkit's bridge
// passes on no other way.
void DescribeBox(GtkWidget* w, const ControlView& v, const std::string& text) {
  if (!w) return;
  std::string said = text;
  if (v.labelKey)
    said += (said.empty() ? "" : ", ") + AccessKeyText(v.labelKey);
  gtk_accessible_update_property(
      GTK_ACCESSIBLE(w), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, said.c_str(), -1);
}

// The drop-down list says its selected entry with its name (the label
// beside it), and again when the selection changes.
void DescribeSelection(ControlView& v) {
  guint s = gtk_drop_down_get_selected(GTK_DROP_DOWN(v.widget));
  const char* text = s == GTK_INVALID_LIST_POSITION
                         ? ""
                         : gtk_string_list_get_string(v.items, s);
  if (!text) text = "";
  DescribeBox(v.widget, v, text);
  DescribeBox(gtk_widget_get_first_child(v.widget), v, text);
}

void OnSelected(GObject* dd, GParamSpec*, gpointer data) {
  if (Shared().syncing) return;
  ControlHook* h = static_cast<ControlHook*>(data);
  guint s = gtk_drop_down_get_selected(GTK_DROP_DOWN(dd));
  int sel = s == GTK_INVALID_LIST_POSITION ? -1 : static_cast<int>(s);
  h->view->controls[h->index].selection = sel;
  DescribeSelection(h->view->controls[h->index]);
  std::lock_guard<std::mutex> g(EngLock());
  if (!h->view->dialog->destroyed)
    h->view->dialog->controls[h->index].selection = sel;
}

void OnClicked(GtkButton*, gpointer data) {
  ControlHook* h = static_cast<ControlHook*>(data);
  EngPostCommand(h->view->dialog, h->view->dialog->controls[h->index].tmpl->id);
}

// The first time the window becomes active: the focus, chosen before the
// window was shown, enters its control again, so that assistive
// technologies hear the control after the window (the toolkit reports no
// focus given before the window was on screen).
void OnActive(GObject* win, GParamSpec*, gpointer data) {
  DialogView* v = static_cast<DialogView*>(data);
  if (v->activated || !gtk_window_is_active(GTK_WINDOW(win))) return;
  v->activated = true;
  GtkWidget* f = gtk_root_get_focus(GTK_ROOT(win));
  if (!f) return;
  gtk_window_set_focus(GTK_WINDOW(win), nullptr);
  gtk_widget_grab_focus(f);
}

// The close box is Cancel, in every dialog.
gboolean OnCloseRequest(GtkWindow*, gpointer data) {
  EngPostCommand(static_cast<DialogView*>(data)->dialog, kPlatIdCancel);
  return TRUE;  // the procedure decides; the engine closes the window
}

// --- keys that belong to the dialog rather than to a control ---------------

int ControlOfWidget(const DialogView* v, GtkWidget* w) {
  for (; w; w = gtk_widget_get_parent(w))
    for (size_t i = 0; i < v->controls.size(); ++i)
      if (v->controls[i].widget == w) return static_cast<int>(i);
  return -1;
}

void FocusControl(DialogView* v, int index) {
  ControlView& c = v->controls[index];
  if (c.fields[0]) {
    FocusField(c.fields[0], false);
    return;
  }
  if (c.focus) gtk_widget_grab_focus(c.focus);
}

// Tab and Shift-Tab walk the tab stops in template order, as the platform's
// dialogs do (the toolkit's own order follows the geometry), and every text
// area, so that a reader's user reaches each text.
void MoveFocus(DialogView* v, bool forward) {
  const std::vector<EngControl>& cs = v->dialog->controls;
  int n = static_cast<int>(cs.size());
  int from = ControlOfWidget(v, gtk_root_get_focus(GTK_ROOT(v->window)));
  for (int step = 1; step <= n; ++step) {
    int i = from < 0 ? (forward ? step - 1 : n - step)
                     : ((from + (forward ? step : -step)) % n + n) % n;
    if ((cs[i].tmpl->flags & kCtlTabStop) || cs[i].tmpl->kind == kCtlTextArea) {
      FocusControl(v, i);
      return;
    }
  }
}

gboolean OnDialogKey(GtkEventControllerKey* k, guint keyval, guint,
                     GdkModifierType state, gpointer data) {
  DialogView* v = static_cast<DialogView*>(data);
  // Keys for a pop-up (the drop-down list's) are the pop-up's own.
  GdkEvent* ev =
      gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(k));
  if (ev && gdk_event_get_surface(ev) !=
                gtk_native_get_surface(GTK_NATIVE(v->window)))
    return FALSE;
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(v->window));
  int fi = ControlOfWidget(v, focus);
  const EngControl* fc = fi >= 0 ? &v->dialog->controls[fi] : nullptr;
  switch (keyval) {
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
    case GDK_KEY_KP_Tab:
      MoveFocus(v, !(state & GDK_SHIFT_MASK) && keyval != GDK_KEY_ISO_Left_Tab);
      return TRUE;
    case GDK_KEY_Escape:
      // Esc is Cancel in a modal dialog only.
      if (v->modal) EngPostCommand(v->dialog, kPlatIdCancel);
      return TRUE;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter: {
      if (fc && EngIsButton(*fc)) {
        EngPostCommand(v->dialog, fc->tmpl->id);
        return TRUE;
      }
      if (fc && fc->tmpl->kind == kCtlDropDownList) return FALSE;
      int id = EngDefaultButtonId(*v->dialog);
      if (id != 0) EngPostCommand(v->dialog, id);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// --- what assistive technologies hear ------------------------------------

// A screen reader speaks a control by its accessible name. A box or list
// takes it from the label beside it (a relation, so that the reader also
// knows which text labels it); a control without one gets a name of its
// own.
void SetAccessibleName(GtkWidget* w, const std::string& name) {
  gtk_accessible_update_property(
      GTK_ACCESSIBLE(w), GTK_ACCESSIBLE_PROPERTY_LABEL, name.c_str(), -1);
}

void SetLabelledBy(GtkWidget* w, GtkWidget* label) {
  GValue v = G_VALUE_INIT;
  gtk_accessible_relation_init_value(GTK_ACCESSIBLE_RELATION_LABELLED_BY, &v);
  GList* refs = g_list_append(nullptr, label);
  g_value_set_pointer(&v, refs);
  GtkAccessibleRelation r = GTK_ACCESSIBLE_RELATION_LABELLED_BY;
  gtk_accessible_update_relation_value(GTK_ACCESSIBLE(w), 1, &r, &v);
  g_value_unset(&v);
}

bool LabelledByTemplate(PlatControlKind kind) {
  return kind == kCtlReadOnlyBox || kind == kCtlEntryBox ||
         kind == kCtlPasswordBox || kind == kCtlDropDownList;
}

// The label beside a one-line control, as the templates place them: to its
// left, on the same line (the label's height within the control's), the
// nearest one. -1 without one.
int LabelBeside(const PlatDialogRec& d, int index) {
  const PlatControlTemplate& c = *d.controls[index].tmpl;
  // A drop-down list's height includes its open list.
  int top = c.y, bottom = c.y + (c.kind == kCtlDropDownList ? 14 : c.height);
  int best = -1, bestRight = -1;
  for (size_t i = 0; i < d.controls.size(); ++i) {
    const PlatControlTemplate& l = *d.controls[i].tmpl;
    if (l.kind != kCtlLabel) continue;
    int right = l.x + l.width;
    bool sameLine = l.y < bottom && l.y + l.height > top;
    if (sameLine && right <= c.x && right > bestRight) {
      best = static_cast<int>(i);
      bestRight = right;
    }
  }
  return best;
}

// Names every control from the template once the window is built.
void NameControls(DialogView* view) {
  const PlatDialogRec& d = *view->dialog;
  for (size_t i = 0; i < d.controls.size(); ++i) {
    ControlView& v = view->controls[i];
    if (!v.widget) continue;
    PlatControlKind kind = d.controls[i].tmpl->kind;
    if (LabelledByTemplate(kind)) {
      int l = LabelBeside(d, static_cast<int>(i));
      v.labelled = l >= 0;
      if (l >= 0) {
        GtkWidget* label = view->controls[l].widget;
        SetLabelledBy(v.widget, label);
        // Its access key moves the focus to the box.
        char key = view->controls[l].accessKey;
        v.labelKey = key;
        if (key && v.focus) {
          gtk_label_set_mnemonic_widget(GTK_LABEL(label), v.focus);
          ExposeAccessKey(v.focus, key);
          if (kind != kCtlDropDownList) DescribeBox(v.focus, v, "");
        }
        // The drop-down list's button takes the focus in its place.
        if (kind == kCtlDropDownList && gtk_widget_get_first_child(v.widget)) {
          SetLabelledBy(gtk_widget_get_first_child(v.widget), label);
          ExposeAccessKey(gtk_widget_get_first_child(v.widget), key);
        }
      }
    }
    if (EngIsButton(d.controls[i])) ExposeAccessKey(v.widget, v.accessKey);
    if (kind == kCtlIcon) {
      // The program's icon says nothing that the caption does not.
      gtk_accessible_update_state(GTK_ACCESSIBLE(v.widget),
                                  GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
    }
    if (kind == kCtlAddress) {
      for (int f = 0; f < 4; ++f) {
        char name[48];
        snprintf(name, sizeof name, "IP address, part %d of 4", f + 1);
        SetAccessibleName(v.fields[f], name);
      }
    }
  }
}

// Its lines as one sentence: each run of line breaks is one blank.
std::string AsSentence(const std::string& t) {
  std::string out;
  for (char ch : t) {
    if (ch != '\n')
      out.push_back(ch);
    else if (!out.empty() && out.back() != ' ')
      out.push_back(' ');
  }
  return out;
}

// The dialog's message: its largest text (a text area or a static text of
// more than one line), or -1.
int MessageControl(const PlatDialogRec& d) {
  int best = -1, bestArea = 0;
  for (size_t i = 0; i < d.controls.size(); ++i) {
    const PlatControlTemplate& t = *d.controls[i].tmpl;
    bool text =
        t.kind == kCtlTextArea || (t.kind == kCtlLabel && t.height > 12);
    int area = t.width * t.height;
    if (text && area > bestArea) {
      best = static_cast<int>(i);
      bestArea = area;
    }
  }
  return best;
}

// The letters of a dialog's access keys: for each button and each label
// that names a box, the first letter of its text not taken by one before it
// in the template; 0 for none.
void ChooseAccessKeys(const PlatDialogRec& d, std::vector<char>* keys) {
  keys->assign(d.controls.size(), 0);
  std::string taken;
  for (size_t i = 0; i < d.controls.size(); ++i) {
    const EngControl& c = d.controls[i];
    bool names = false;
    if (c.tmpl->kind == kCtlLabel)
      for (size_t j = 0; j < d.controls.size() && !names; ++j)
        names = LabelledByTemplate(d.controls[j].tmpl->kind) &&
                LabelBeside(d, static_cast<int>(j)) == static_cast<int>(i);
    if (!EngIsButton(c) && !names) continue;
    for (char ch : c.text) {
      char lower = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
      if (lower < 'a' || lower > 'z' || taken.find(lower) != std::string::npos)
        continue;
      (*keys)[i] = lower;
      taken.push_back(lower);
      break;
    }
  }
}

// The text with '_' before the first appearance of the access key (either
// case) and its own underscores doubled, as the toolkit's mnemonics want.
std::string WithAccessKey(const std::string& text, char key) {
  std::string out;
  bool marked = key == 0;
  for (char ch : text) {
    char lower = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
    if (!marked && lower == key) {
      out.push_back('_');
      marked = true;
    }
    if (ch == '_') out.push_back('_');
    out.push_back(ch);
  }
  return out;
}

// A button is named by its text, once and without the access key's mark:
// the mnemonic label inside it would add itself as a labelled-by relation,
// which the bridge reads after the name.
void NameButton(GtkWidget* button, const std::string& text) {
  gtk_accessible_reset_relation(GTK_ACCESSIBLE(button),
                                GTK_ACCESSIBLE_RELATION_LABELLED_BY);
  SetAccessibleName(button, text);
}

// After a text changed: a text area is named by its text (it reads as a
// label does); a read-only box's value is its text, read after its name,
// the label beside it; one without a label is named by its value.
void DescribeText(ControlView& v, PlatControlKind kind, const std::string& t) {
  if (kind == kCtlTextArea) {
    SetAccessibleName(v.focus, AsSentence(t));
  } else if (kind == kCtlReadOnlyBox && !v.labelled) {
    SetAccessibleName(v.widget, t);
  }
}

// What the window says when it opens: its message, and the value of each
// read-only box without a label below it (what the message calls "shown
// below"), each related to the window as describing it.
void DescribeDialog(DialogView* view) {
  const PlatDialogRec& d = *view->dialog;
  if (view->message < 0) return;
  const PlatControlTemplate& m = *d.controls[view->message].tmpl;
  const ControlView& mv = view->controls[view->message];
  std::vector<GtkWidget*> by = {mv.focus ? mv.focus : mv.widget};
  std::string text = ToUtf8(d.controls[view->message].text);
  for (size_t i = 0; i < d.controls.size(); ++i) {
    const ControlView& v = view->controls[i];
    const EngControl& c = d.controls[i];
    if (c.tmpl->kind != kCtlReadOnlyBox || v.labelled || !v.widget ||
        c.tmpl->y < m.y + m.height || c.text.empty())
      continue;
    // Appended in two steps: GCC 12 warns falsely (-Wrestrict) on
    // "\n" + string in a Release build.
    text += '\n';
    text += ToUtf8(c.text);
    by.push_back(v.widget);
  }
  DescribeWindow(view->window, by,
                 view->passwordAgain
                     ? std::string(kPasswordRefusedNotice) + " " + text
                     : text);
}

// A caption that ends with a byte count, "... 1024/4054270 Bytes": the
// rest apart from the count; otherwise the whole caption, no count.
void SplitCount(const std::string& caption, std::string* rest,
                std::string* count) {
  *rest = caption;
  count->clear();
  const std::string unit = " Bytes";
  if (caption.size() <= unit.size() ||
      caption.compare(caption.size() - unit.size(), unit.size(), unit) != 0)
    return;
  size_t end = caption.size() - unit.size();
  size_t start = caption.rfind(' ', end - 1);
  if (start == std::string::npos) return;
  std::string n = caption.substr(start + 1, end - start - 1);
  size_t slash = n.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == n.size() ||
      n.find_first_not_of("0123456789/") != std::string::npos ||
      n.find('/', slash + 1) != std::string::npos)
    return;
  *rest = caption.substr(0, start);
  *count = caption.substr(start + 1);
}

// The caption: whole in the caption bar and the window system's title; the
// window's name, which assistive technologies speak whenever it changes,
// without a byte count that changes many times a second (the progress bar
// carries it).
void ShowCaption(DialogView* view, const std::string& caption) {
  std::string rest, count;
  SplitCount(caption, &rest, &count);
  view->count = count;
  std::string shown = ToUtf8(caption);
  gtk_label_set_text(GTK_LABEL(view->title), shown.c_str());
  if (rest != view->spokenCaption) {
    view->spokenCaption = rest;
    gtk_window_set_title(GTK_WINDOW(view->window), ToUtf8(rest).c_str());
  }
  GdkSurface* s = gtk_native_get_surface(GTK_NATIVE(view->window));
  if (s && GDK_IS_TOPLEVEL(s))
    gdk_toplevel_set_title(GDK_TOPLEVEL(s), shown.c_str());
}

// Announcing a bar's progress: each tenth of the way, at most twice a
// second (a reader speaks one before the next comes), as its description,
// which the toolkit reports when it changes (it reports no change of the
// value itself); with the byte count of the caption, if any.
constexpr gint64 kAnnounceGapMicros = 500000;
// A busy bar moves a step at most this often.
constexpr gint64 kPulseMicros = 100000;

void ShowProgress(DialogView* view, ControlView& v) {
  gint64 now = g_get_monotonic_time();
  if (v.busy) {
    if (now - v.pulsedAt >= kPulseMicros) {
      v.pulsedAt = now;
      gtk_progress_bar_pulse(GTK_PROGRESS_BAR(v.widget));
    }
    return;
  }
  int span = v.high - v.low;
  double done =
      span > 0
          ? static_cast<double>(std::clamp(v.position, v.low, v.high) - v.low) /
                span
          : 0.0;
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(v.widget), done);
  int percent = static_cast<int>(done * 100);
  int step = percent / 10;
  if (step == v.announcedStep || now - v.announcedAt < kAnnounceGapMicros)
    return;
  v.announcedStep = step;
  v.announcedAt = now;
  char said[96];
  if (view->count.empty())
    snprintf(said, sizeof said, "%d %%", percent);
  else
    snprintf(said, sizeof said, "%d %%, %s", percent, view->count.c_str());
  gtk_accessible_update_property(GTK_ACCESSIBLE(v.widget),
                                 GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, said, -1);
}

// --- building ---------------------------------------------------------------

PixelRect RectOf(const PlatControlTemplate& t) {
  const DialogFontSize& f = Shared().font;
  return {UnitsToPixelsX(f, t.x), UnitsToPixelsY(f, t.y),
          UnitsToPixelsX(f, t.width), UnitsToPixelsY(f, t.height)};
}

void Align(GtkWidget* label, uint8_t flags) {
  float x = flags & kCtlAlignRight ? 1.0f : flags & kCtlAlignCenter ? 0.5f : 0;
  gtk_label_set_xalign(GTK_LABEL(label), x);
  gtk_label_set_yalign(GTK_LABEL(label), 0);
  gtk_label_set_justify(GTK_LABEL(label),
                        flags & kCtlAlignRight    ? GTK_JUSTIFY_RIGHT
                        : flags & kCtlAlignCenter ? GTK_JUSTIFY_CENTER
                                                  : GTK_JUSTIFY_LEFT);
}

// The password box's buffer. The toolkit's own buffer hands the typed text
// to anyone who asks, the accessibility bus included; this one holds one
// bullet per character where the toolkit looks and keeps the typed text to
// itself. Every edit goes through insert_text/delete_text, which mirror it
// into the secret copy and pass bullets on, so the cursor, Backspace and the
// toolkit's inserted/deleted-text signals see a text of the right length.
// The text widget's insert-text signal, which the accessibility bridge
// reports with its text, is given bullets too (OnSecretInsertText): the
// typed characters then travel beside it in `pending`.
constexpr char kBullet[] = "\u25cf";
constexpr size_t kBulletBytes = sizeof kBullet - 1;

struct SecretBuffer {
  GtkEntryBuffer parent;
  char text[kEntryLimit * 4 + 1];  // UTF-8, NUL-terminated
  size_t bytes;
  // While the box inserts the bullets for a typed or pasted text: that
  // text (UTF-8, whole characters), else null.
  const char* pending;
};
struct SecretBufferClass {
  GtkEntryBufferClass parent_class;
};

G_DEFINE_TYPE(SecretBuffer, secret_buffer, GTK_TYPE_ENTRY_BUFFER)

// The byte offset of character `chars` in the secret text (its end at most).
size_t SecretOffset(const SecretBuffer* b, guint chars) {
  const char* end = b->text + b->bytes;
  const char* p = b->text;
  for (guint i = 0; i < chars && p < end; ++i) p = g_utf8_next_char(p);
  return static_cast<size_t>(std::min(p, end) - b->text);
}

guint SecretInsert(GtkEntryBuffer* buffer, guint position, const char* chars,
                   guint n_chars) {
  SecretBuffer* b = reinterpret_cast<SecretBuffer*>(buffer);
  // The characters the bullets stand for, when the box inserts them.
  if (b->pending) chars = b->pending;
  // Whole characters that fit; the rest is dropped, as past the limit.
  const char* end = g_utf8_offset_to_pointer(chars, n_chars);
  size_t len = static_cast<size_t>(end - chars);
  size_t room = sizeof b->text - 1 - b->bytes;
  guint n = n_chars;
  while (len > room && n > 0) {
    --n;
    len = static_cast<size_t>(g_utf8_offset_to_pointer(chars, n) - chars);
  }
  size_t at = SecretOffset(b, position);
  memmove(b->text + at + len, b->text + at, b->bytes - at);
  memcpy(b->text + at, chars, len);
  b->bytes += len;
  b->text[b->bytes] = '\0';
  char bullets[64 * kBulletBytes];
  guint done = 0;
  while (done < n) {
    guint k = std::min<guint>(n - done, 64);
    for (guint i = 0; i < k; ++i)
      memcpy(bullets + i * kBulletBytes, kBullet, kBulletBytes);
    GTK_ENTRY_BUFFER_CLASS(secret_buffer_parent_class)
        ->insert_text(buffer, position + done, bullets, k);
    done += k;
  }
  return n;
}

guint SecretDelete(GtkEntryBuffer* buffer, guint position, guint n_chars) {
  SecretBuffer* b = reinterpret_cast<SecretBuffer*>(buffer);
  size_t from = SecretOffset(b, position);
  size_t to = SecretOffset(b, position + n_chars);
  memmove(b->text + from, b->text + to, b->bytes - to);
  b->bytes -= to - from;
  memset(b->text + b->bytes, 0, to - from);
  b->text[b->bytes] = '\0';
  return GTK_ENTRY_BUFFER_CLASS(secret_buffer_parent_class)
      ->delete_text(buffer, position, n_chars);
}

void SecretFinalize(GObject* object) {
  SecretBuffer* b = reinterpret_cast<SecretBuffer*>(object);
  memset(b->text, 0, sizeof b->text);
  G_OBJECT_CLASS(secret_buffer_parent_class)->finalize(object);
}

void secret_buffer_class_init(SecretBufferClass* k) {
  GTK_ENTRY_BUFFER_CLASS(k)->insert_text = SecretInsert;
  GTK_ENTRY_BUFFER_CLASS(k)->delete_text = SecretDelete;
  G_OBJECT_CLASS(k)->finalize = SecretFinalize;
}

void secret_buffer_init(SecretBuffer* b) {
  b->text[0] = '\0';
  b->bytes = 0;
  b->pending = nullptr;
}

// The typed text of a password box (ours alone to read).
const char* SecretText(GtkEditable* e) {
  GtkText* t = GTK_TEXT(gtk_editable_get_delegate(e));
  return reinterpret_cast<SecretBuffer*>(gtk_text_get_buffer(t))->text;
}

// Typed or pasted text on its way into the password box: the signal's
// handlers, the accessibility bridge's among them, would see the text
// itself. The emission stops here and the box inserts as many bullets in
// its place, the text riding beside them into the secret copy. Line breaks
// are dropped (a copied password often ends with one; the device would
// refuse it).
void OnSecretInsertText(GtkEditable* e, const char* text, int length,
                        int* position, gpointer) {
  SecretBuffer* b =
      reinterpret_cast<SecretBuffer*>(gtk_text_get_buffer(GTK_TEXT(e)));
  if (b->pending) return;  // the bullets below
  g_signal_stop_emission_by_name(e, "insert-text");
  std::string kept;
  const char* end = text + (length < 0 ? strlen(text) : length);
  for (const char* p = text; p < end && *p;) {
    const char* next = g_utf8_find_next_char(p, end);
    if (!next) next = end;
    if (*p != '\r' && *p != '\n') kept.append(p, next);
    p = next;
  }
  if (!g_utf8_validate(kept.c_str(), -1, nullptr)) return;
  glong n = g_utf8_strlen(kept.c_str(), -1);
  if (n == 0) return;
  std::string bullets;
  for (glong i = 0; i < n; ++i) bullets += kBullet;
  b->pending = kept.c_str();
  gtk_editable_insert_text(e, bullets.c_str(), -1, position);
  b->pending = nullptr;
}

void OnPasswordChanged(GtkEditable* e, gpointer data) {
  if (Shared().syncing) return;
  StoreText(static_cast<ControlHook*>(data), FromUtf8(SecretText(e)));
}

// The password box: the toolkit's password entry, whose role a screen
// reader knows (it says "password" and does not echo the keys), over a
// buffer that gives out only bullets.
GtkWidget* NewPassword(ControlHook* hook) {
  GtkWidget* e = gtk_password_entry_new();
  GtkEntryBuffer* b =
      GTK_ENTRY_BUFFER(g_object_new(secret_buffer_get_type(), nullptr));
  gtk_entry_buffer_set_max_length(b, kEntryLimit);
  GtkWidget* text = GTK_WIDGET(gtk_editable_get_delegate(GTK_EDITABLE(e)));
  gtk_text_set_buffer(GTK_TEXT(text), b);
  g_object_unref(b);
  g_signal_connect(text, "insert-text", G_CALLBACK(OnSecretInsertText),
                   nullptr);
  g_object_set(e, "activates-default", TRUE, nullptr);
  g_signal_connect(e, "changed", G_CALLBACK(OnPasswordChanged), hook);
  return e;
}

GtkWidget* NewEntry(ControlHook* hook, const EngControl& c) {
  if (c.tmpl->kind == kCtlPasswordBox) return NewPassword(hook);
  GtkWidget* e = gtk_entry_new();
  uint8_t flags = c.tmpl->flags;
  PlatControlKind kind = c.tmpl->kind;
  gtk_entry_set_has_frame(GTK_ENTRY(e),
                          kind != kCtlReadOnlyBox || (flags & kCtlBorder));
  gtk_entry_set_max_length(GTK_ENTRY(e), kEntryLimit);
  if (flags & kCtlAlignCenter) gtk_entry_set_alignment(GTK_ENTRY(e), 0.5f);
  if (flags & kCtlAlignRight) gtk_entry_set_alignment(GTK_ENTRY(e), 1.0f);
  if (kind == kCtlReadOnlyBox) {
    gtk_editable_set_editable(GTK_EDITABLE(e), FALSE);
    gtk_widget_add_css_class(e, "dux-read-only");
  } else {
    gtk_entry_set_activates_default(GTK_ENTRY(e), TRUE);
    g_signal_connect(e, "changed", G_CALLBACK(OnEntryChanged), hook);
  }
  return e;
}

// The items of an open drop-down list: each row named by its text, which a
// screen reader speaks as the focus moves (the toolkit's own rows have no
// name, only a label inside).
void OnItemSetup(GtkSignalListItemFactory*, GtkListItem* item, gpointer) {
  GtkWidget* label = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_list_item_set_child(item, label);
}

void OnItemBind(GtkSignalListItemFactory*, GtkListItem* item, gpointer) {
  GtkWidget* label = gtk_list_item_get_child(item);
  const char* text = gtk_string_object_get_string(
      GTK_STRING_OBJECT(gtk_list_item_get_item(item)));
  gtk_label_set_text(GTK_LABEL(label), text);
  // The row is the label's parent, the widget that takes the focus.
  GtkWidget* row = gtk_widget_get_parent(label);
  if (row) SetAccessibleName(row, text);
}

GtkWidget* NewAddress(ControlHook* hook, ControlView* v) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_add_css_class(box, "dux-address");
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      GtkWidget* dot = gtk_label_new(".");
      gtk_accessible_update_state(GTK_ACCESSIBLE(dot),
                                  GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
      gtk_box_append(GTK_BOX(box), dot);
    }
    GtkWidget* f = gtk_entry_new();
    gtk_entry_set_has_frame(GTK_ENTRY(f), FALSE);
    gtk_entry_set_max_length(GTK_ENTRY(f), 3);
    gtk_editable_set_width_chars(GTK_EDITABLE(f), 3);
    gtk_editable_set_max_width_chars(GTK_EDITABLE(f), 3);
    gtk_entry_set_alignment(GTK_ENTRY(f), 0.5f);
    gtk_entry_set_input_purpose(GTK_ENTRY(f), GTK_INPUT_PURPOSE_DIGITS);
    gtk_entry_set_activates_default(GTK_ENTRY(f), TRUE);
    gtk_widget_set_hexpand(f, TRUE);
    g_signal_connect(gtk_editable_get_delegate(GTK_EDITABLE(f)), "insert-text",
                     G_CALLBACK(OnFieldInsert), hook);
    g_signal_connect(f, "changed", G_CALLBACK(OnFieldChanged), hook);
    GtkEventController* k = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(k, GTK_PHASE_CAPTURE);
    g_signal_connect(k, "key-pressed", G_CALLBACK(OnFieldKey), hook);
    gtk_widget_add_controller(f, k);
    gtk_box_append(GTK_BOX(box), f);
    v->fields[i] = f;
  }
  return box;
}

void BuildControl(DialogView* view, int index, GtkWidget* client,
                  GtkWidget** defaultButton) {
  const EngControl& c = view->dialog->controls[index];
  ControlView& v = view->controls[index];
  ControlHook* hook = new ControlHook{view, index};
  bool tab = c.tmpl->flags & kCtlTabStop;
  PixelRect r = RectOf(*c.tmpl);
  GtkWidget* w = nullptr;
  switch (c.tmpl->kind) {
    case kCtlPushButton:
    case kCtlDefaultButton:
      w = gtk_button_new_with_mnemonic(
          WithAccessKey(ToUtf8(c.text), v.accessKey).c_str());
      NameButton(w, ToUtf8(c.text));
      g_signal_connect(w, "clicked", G_CALLBACK(OnClicked), hook);
      if (c.tmpl->kind == kCtlDefaultButton) {
        // Marked as the desktop marks the button that Enter presses; the
        // toolkit has no state for it that a screen reader hears.
        gtk_widget_add_css_class(w, "suggested-action");
        *defaultButton = w;
      }
      {
        // Said after the name: the default button as such, and the access
        // key (this toolkit's bridge passes on neither its key shortcuts
        // nor its mnemonics: its key binding is always the Space bar).
        std::string said =
            c.tmpl->kind == kCtlDefaultButton ? "default button" : "";
        if (v.accessKey)
          said += (said.empty() ? "" : ", ") + AccessKeyText(v.accessKey);
        if (!said.empty())
          gtk_accessible_update_property(GTK_ACCESSIBLE(w),
                                         GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                         said.c_str(), -1);
      }
      v.focus = w;
      break;
    case kCtlTextArea: {
      GtkWidget* tv = gtk_text_view_new();
      gtk_text_view_set_editable(GTK_TEXT_VIEW(tv), FALSE);
      // A caret, shown while the text has the focus, that the arrow keys
      // move line by line (without one they only scroll), and which
      // assistive technologies follow to read the line it enters.
      gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(tv), TRUE);
      gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(tv), GTK_WRAP_NONE);
      gtk_widget_add_css_class(tv, "dux-text-area");
      v.buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(tv));
      // Lines that do not fit scroll, without scroll bars.
      w = gtk_scrolled_window_new();
      gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(w),
                                     GTK_POLICY_EXTERNAL, GTK_POLICY_EXTERNAL);
      gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(w), tv);
      // The text takes the focus, not the frame around it; every text area
      // does, so that its text can be read from the keyboard.
      gtk_widget_set_focusable(w, FALSE);
      gtk_widget_set_focusable(tv, TRUE);
      v.focus = tv;
      break;
    }
    case kCtlReadOnlyBox:
    case kCtlEntryBox:
    case kCtlPasswordBox:
      w = NewEntry(hook, c);
      v.focus = w;
      break;
    case kCtlLabel:
      w = gtk_label_new("");
      gtk_label_set_wrap(GTK_LABEL(w), TRUE);
      gtk_label_set_wrap_mode(GTK_LABEL(w), PANGO_WRAP_WORD);
      Align(w, c.tmpl->flags);
      break;
    case kCtlIcon: {
      w = gtk_image_new_from_icon_name(kIconName);
      gtk_image_set_pixel_size(GTK_IMAGE(w), std::min(r.width, r.height));
      gtk_widget_set_halign(w, GTK_ALIGN_START);
      gtk_widget_set_valign(w, GTK_ALIGN_START);
      break;
    }
    case kCtlAddress:
      w = NewAddress(hook, &v);
      v.focus = v.fields[0];
      break;
    case kCtlDropDownList: {
      v.items = gtk_string_list_new(nullptr);
      w = gtk_drop_down_new(G_LIST_MODEL(v.items), nullptr);
      GtkListItemFactory* f = gtk_signal_list_item_factory_new();
      g_signal_connect(f, "setup", G_CALLBACK(OnItemSetup), nullptr);
      g_signal_connect(f, "bind", G_CALLBACK(OnItemBind), nullptr);
      gtk_drop_down_set_list_factory(GTK_DROP_DOWN(w), f);
      g_object_unref(f);
      g_signal_connect(w, "notify::selected", G_CALLBACK(OnSelected), hook);
      // The template's height is that of the open list; closed, the box is
      // as high as an entry box.
      r.height = UnitsToPixelsY(Shared().font, 14);
      v.focus = w;
      break;
    }
    case kCtlProgressBar:
      // The toolkit's bar: a screen reader reads its role and value. The
      // connecting and waiting dialogs' bars cycle while the device is
      // awaited: they pulse, busy, without a value.
      w = gtk_progress_bar_new();
      gtk_widget_set_valign(w, GTK_ALIGN_CENTER);
      SetAccessibleName(w, "Progress");
      v.busy = view->dialog->tmpl->id == kDlgConnecting ||
               view->dialog->tmpl->id == kDlgWaiting;
      if (v.busy) {
        gtk_accessible_update_state(GTK_ACCESSIBLE(w),
                                    GTK_ACCESSIBLE_STATE_BUSY, TRUE, -1);
        gtk_accessible_reset_property(GTK_ACCESSIBLE(w),
                                      GTK_ACCESSIBLE_PROPERTY_VALUE_NOW);
      }
      break;
  }
  if (!w) return;
  if (v.focus && c.tmpl->kind != kCtlAddress && c.tmpl->kind != kCtlTextArea)
    gtk_widget_set_focusable(v.focus, tab);
  gtk_widget_set_overflow(w, GTK_OVERFLOW_HIDDEN);
  v.widget = w;
  SetRect(w, r);
  gtk_widget_set_parent(w, client);
}

}  // namespace

void DescribeWindow(GtkWidget* window, const std::vector<GtkWidget*>& by,
                    const std::string& text) {
  gtk_accessible_update_property(GTK_ACCESSIBLE(window),
                                 GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                 AsSentence(text).c_str(), -1);
  if (by.empty()) return;
  GList* list = nullptr;
  for (GtkWidget* w : by) list = g_list_append(list, w);
  GValue v = G_VALUE_INIT;
  gtk_accessible_relation_init_value(GTK_ACCESSIBLE_RELATION_DESCRIBED_BY, &v);
  g_value_set_pointer(&v, list);
  GtkAccessibleRelation r = GTK_ACCESSIBLE_RELATION_DESCRIBED_BY;
  gtk_accessible_update_relation_value(GTK_ACCESSIBLE(window), 1, &r, &v);
  g_value_unset(&v);
}

int UnitsToPixelsX(const DialogFontSize& f, int units) {
  return (units * f.width + 2) / 4;
}
int UnitsToPixelsY(const DialogFontSize& f, int units) {
  return (units * f.height + 4) / 8;
}
int PixelsToUnitsX(const DialogFontSize& f, int pixels) {
  return f.width > 0 ? pixels * 4 / f.width : 0;
}
int PixelsToUnitsY(const DialogFontSize& f, int pixels) {
  return f.height > 0 ? pixels * 8 / f.height : 0;
}

DialogFontSize MeasureDialogFont(void) {
  // The average width of the 52 letters, rounded as the platform does, and
  // the height of a line of the font.
  GtkWidget* probe = gtk_label_new("");
  g_object_ref_sink(probe);
  PangoLayout* l = gtk_widget_create_pango_layout(
      probe, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  int w = 0, h = 0;
  pango_layout_get_pixel_size(l, &w, &h);
  g_object_unref(l);
  g_object_unref(probe);
  DialogFontSize f;
  if (w > 0 && h > 0) {
    f.width = (w / 26 + 1) / 2;
    f.height = h;
  }
  return f;
}

GtkWidget* NewProgramWindow(const char* caption, GtkAccessibleRole role) {
  // The role is the toolkit's to set once, when the window is made.
  GtkWidget* win = GTK_WIDGET(
      g_object_new(GTK_TYPE_WINDOW, "accessible-role", role, nullptr));
  GtkWidget* bar = gtk_header_bar_new();
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(bar), ":close");
  gtk_window_set_titlebar(GTK_WINDOW(win), bar);
  gtk_window_set_title(GTK_WINDOW(win), caption);
  gtk_window_set_resizable(GTK_WINDOW(win), FALSE);
  gtk_window_set_icon_name(GTK_WINDOW(win), kIconName);
  gtk_widget_add_css_class(win, "dux-dialog");
  return win;
}

void PlaceWindow(GtkWidget* window, int leftUnits, int topUnits) {
  GdkSurface* s = gtk_native_get_surface(GTK_NATIVE(window));
  if (!s || !GDK_IS_X11_SURFACE(s)) return;
  const DialogFontSize& f = Shared().font;
  Display* dpy = gdk_x11_display_get_xdisplay(gdk_surface_get_display(s));
  XMoveWindow(dpy, gdk_x11_surface_get_xid(s), UnitsToPixelsX(f, leftUnits),
              UnitsToPixelsY(f, topUnits));
}

DialogView* BuildDialogWindowLocked(PlatDialogRec* d) {
  DialogView* view = new DialogView;
  view->dialog = d;
  view->modal = d->modal;
  view->controls.resize(d->controls.size());
  view->caption = d->caption;
  GtkWidget* win =
      NewProgramWindow(ToUtf8(d->caption).c_str(), GTK_ACCESSIBLE_ROLE_DIALOG);
  view->window = win;
  // The caption bar shows the whole caption, the window's name may be
  // shorter (ShowCaption). The window's name says it already.
  view->title = gtk_label_new(nullptr);
  gtk_widget_add_css_class(view->title, "title");
  gtk_label_set_single_line_mode(GTK_LABEL(view->title), TRUE);
  gtk_label_set_ellipsize(GTK_LABEL(view->title), PANGO_ELLIPSIZE_END);
  gtk_accessible_update_state(GTK_ACCESSIBLE(view->title),
                              GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
  gtk_header_bar_set_title_widget(
      GTK_HEADER_BAR(gtk_window_get_titlebar(GTK_WINDOW(win))), view->title);
  ShowCaption(view, d->caption);
  GtkWidget* client = gtk_fixed_new();
  gtk_widget_set_layout_manager(
      client, gtk_custom_layout_new(nullptr, MeasureClient, AllocateClient));
  const DialogFontSize& f = Shared().font;
  SetRect(client, {0, 0, UnitsToPixelsX(f, d->tmpl->width),
                   UnitsToPixelsY(f, d->tmpl->height)});
  GtkWidget* def = nullptr;
  std::vector<char> accessKeys;
  ChooseAccessKeys(*d, &accessKeys);
  for (size_t i = 0; i < d->controls.size(); ++i) {
    view->controls[i].accessKey = accessKeys[i];
    BuildControl(view, static_cast<int>(i), client, &def);
  }
  gtk_window_set_child(GTK_WINDOW(win), client);
  NameControls(view);
  view->message = MessageControl(*d);
  // The password dialog asked for again: the device refused the last one
  // (the wizard asks again only then). Said first when the window opens.
  static int passwordDialogs = 0;
  view->passwordAgain = d->tmpl->id == kDlgPassword && ++passwordDialogs > 1;
  if (def) gtk_window_set_default_widget(GTK_WINDOW(win), def);
  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(OnDialogKey), view);
  gtk_widget_add_controller(win, keys);
  g_signal_connect(win, "close-request", G_CALLBACK(OnCloseRequest), view);
  g_signal_connect(win, "notify::is-active", G_CALLBACK(OnActive), view);
  SyncDialogWindowLocked(view);
  gtk_widget_realize(win);
  // The window system's title: the whole caption (realizing set the name).
  if (GdkSurface* s = gtk_native_get_surface(GTK_NATIVE(win)))
    gdk_toplevel_set_title(GDK_TOPLEVEL(s), ToUtf8(view->caption).c_str());
  PlaceWindow(win, d->left, d->top);
  // The focus is chosen before the window is shown, its name and
  // description set: it enters the window on its control, and a reader
  // speaks the window before it, and no other control first.
  ApplyFocusLocked(view);
  gtk_window_present(GTK_WINDOW(win));
  ApplyFocusLocked(view);
  return view;
}

void SyncDialogWindowLocked(DialogView* view) {
  PlatDialogRec* d = view->dialog;
  Shared().syncing = true;
  if (d->caption != view->caption) {
    view->caption = d->caption;
    ShowCaption(view, d->caption);
  }
  bool describe = false;
  for (size_t i = 0; i < d->controls.size(); ++i) {
    const EngControl& c = d->controls[i];
    ControlView& v = view->controls[i];
    if (!v.widget) continue;
    switch (c.tmpl->kind) {
      case kCtlProgressBar:
        if (v.low != c.rangeLow || v.high != c.rangeHigh ||
            v.position != c.position) {
          v.low = c.rangeLow;
          v.high = c.rangeHigh;
          v.position = c.position;
          ShowProgress(view, v);
        }
        continue;
      case kCtlDropDownList:
        if (v.itemCount != static_cast<int>(c.items.size())) {
          for (size_t k = v.itemCount; k < c.items.size(); ++k)
            gtk_string_list_append(v.items, ToUtf8(c.items[k]).c_str());
          v.itemCount = static_cast<int>(c.items.size());
          v.selection = -2;
        }
        if (v.selection != c.selection) {
          v.selection = c.selection;
          gtk_drop_down_set_selected(GTK_DROP_DOWN(v.widget),
                                     c.selection < 0
                                         ? GTK_INVALID_LIST_POSITION
                                         : static_cast<guint>(c.selection));
          DescribeSelection(v);
        }
        continue;
      default:
        break;
    }
    if (v.started && c.text == v.shown) continue;
    v.started = true;  // the first sync sets every text
    v.shown = c.text;
    std::string t = ToUtf8(c.text);
    DescribeText(v, c.tmpl->kind, t);
    if (static_cast<int>(i) == view->message || c.tmpl->kind == kCtlReadOnlyBox)
      describe = true;
    switch (c.tmpl->kind) {
      case kCtlPushButton:
      case kCtlDefaultButton:
        gtk_button_set_label(GTK_BUTTON(v.widget),
                             WithAccessKey(t, v.accessKey).c_str());
        NameButton(v.widget, t);
        break;
      case kCtlTextArea: {
        // Read from its start, line by line: the caret at the start.
        gtk_text_buffer_set_text(v.buffer, t.c_str(), -1);
        GtkTextIter start;
        gtk_text_buffer_get_start_iter(v.buffer, &start);
        gtk_text_buffer_place_cursor(v.buffer, &start);
        break;
      }
      case kCtlReadOnlyBox:
      case kCtlEntryBox:
      case kCtlPasswordBox:
        gtk_editable_set_text(GTK_EDITABLE(v.widget), t.c_str());
        break;
      case kCtlLabel:
        // Words wrap; a text of one word stays on its line, as the
        // platform's static text does.
        gtk_label_set_wrap(GTK_LABEL(v.widget),
                           t.find(' ') != std::string::npos);
        if (v.accessKey)
          gtk_label_set_text_with_mnemonic(
              GTK_LABEL(v.widget), WithAccessKey(t, v.accessKey).c_str());
        else
          gtk_label_set_text(GTK_LABEL(v.widget), t.c_str());
        break;
      case kCtlAddress: {
        // A text set by the procedure: its numbers into the four fields.
        std::string part[4];
        int k = 0;
        for (char ch : c.text) {
          if (ch == '.' && k < 3)
            ++k;
          else if (ch >= '0' && ch <= '9' && part[k].size() < 3)
            part[k].push_back(ch);
        }
        for (int j = 0; j < 4; ++j)
          gtk_editable_set_text(GTK_EDITABLE(v.fields[j]), part[j].c_str());
        break;
      }
      default:
        break;
    }
  }
  if (describe) DescribeDialog(view);
  Shared().syncing = false;
}

void ApplyFocusLocked(DialogView* view) {
  int f = view->dialog->focus;
  if (f < 0 || f >= static_cast<int>(view->controls.size())) return;
  FocusControl(view, f);
}
