// Inside the desktop frontend: one window per open dialog, built from its
// template, and what the UI thread keeps about it. UI thread only, unless
// said otherwise.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "platform/dialogs/engine.h"

// The dialog font's average character size in pixels, from which dialog
// units are converted: x units are quarters of the width, y units eighths
// of the height.
struct DialogFontSize {
  int width = 7;
  int height = 16;
};
int UnitsToPixelsX(const DialogFontSize& f, int units);
int UnitsToPixelsY(const DialogFontSize& f, int units);
int PixelsToUnitsX(const DialogFontSize& f, int pixels);
int PixelsToUnitsY(const DialogFontSize& f, int pixels);

struct ControlView {
  GtkWidget* widget = nullptr;  // what the layout places
  GtkWidget* focus = nullptr;   // what takes the focus
  GtkWidget* fields[4] = {};    // address control
  GtkTextBuffer* buffer = nullptr;
  GtkStringList* items = nullptr;
  std::string shown;  // text last shown (set by the procedure or typed)
  bool started = false;
  bool labelled = false;  // a label beside it names it
  int itemCount = 0;
  int selection = -1;
  int low = 0, high = 100, position = 0;
  // A progress bar that only shows that something goes on (its position
  // cycles): it pulses and is busy to assistive technologies.
  bool busy = false;
  gint64 pulsedAt = 0;     // monotonic microseconds
  int announcedStep = -1;  // the tenth of the way last announced
  gint64 announcedAt = 0;  // monotonic microseconds
  char accessKey = 0;      // the letter of its access key (Alt+letter), or 0
  char labelKey = 0;       // that of the label beside it (a box), or 0
};

struct DialogView {
  PlatDialogRec* dialog = nullptr;
  GtkWidget* window = nullptr;
  std::string caption;
  std::string spokenCaption;   // the window's name: the caption less a count
  std::string count;           // the byte count of the caption, or empty
  GtkWidget* title = nullptr;  // the caption shown in the caption bar
  bool modal = false;
  std::vector<ControlView> controls;
  int message = -1;            // the control whose text is the dialog's message
  bool passwordAgain = false;  // a password dialog after a refused one
  bool activated = false;      // the window has been active once
};

// The window's description and described-by relation (to the widgets `by`,
// whose texts it says): what a screen reader reads when the window opens.
// `text` in UTF-8, its line breaks read as blanks.
void DescribeWindow(GtkWidget* window, const std::vector<GtkWidget*>& by,
                    const std::string& text);

// The frontend's state shared by its files (UI thread only).
struct DesktopShared {
  DialogFontSize font;
  bool syncing = false;  // true while the UI thread writes into widgets
};
DesktopShared& Shared(void);

// Builds the window of a dialog (caller holds the engine lock) and shows it.
DialogView* BuildDialogWindowLocked(PlatDialogRec* dialog);
// Brings the widgets up to date with the record. Caller holds the lock.
void SyncDialogWindowLocked(DialogView* view);
// Gives the focus to the record's focused control. Caller holds the lock.
void ApplyFocusLocked(DialogView* view);
// Moves the window to the record's position (X11 only: elsewhere the
// desktop places it).
void PlaceWindow(GtkWidget* window, int leftUnits, int topUnits);
// A window of the program: caption bar with the close box only, not
// resizable, the program's icon, and the accessible role of what it is (a
// dialog, or an alert for a message box).
GtkWidget* NewProgramWindow(const char* caption, GtkAccessibleRole role);
// Measures the dialog font for this display.
DialogFontSize MeasureDialogFont(void);
// Loads the styles and the program's icon into the display.
void InstallLook(void);
