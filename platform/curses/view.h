// The terminal frontend's drawing and input logic as plain functions of the
// engine's dialog records: layout in character cells, rendering into a
// Canvas, and what a key or a mouse click does to a dialog. Nothing here
// touches the terminal, so tests and the pictures tool use it directly.
//
// Every function whose name ends in Locked expects the caller to hold
// EngLock() (or the record to be private to the caller).
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "platform/curses/canvas.h"
#include "platform/dialogs/engine.h"

// Dialog units per character cell.
constexpr int kUnitsPerCol = 4;
constexpr int kUnitsPerRow = 8;

struct CellRect {
  int row = 0, col = 0, rows = 0, cols = 0;
  bool Contains(int r, int c) const {
    return r >= row && r < row + rows && c >= col && c < col + cols;
  }
};

// Where a dialog and its controls land on a screen of that size. The box
// includes the frame; control rectangles are absolute screen cells.
struct DialogLayout {
  CellRect box;
  std::vector<CellRect> controls;  // one per control, in template order
  int screenCols = 0, screenRows = 0;
  // The caption's lines: the first in the top edge of the frame, the others
  // in the rows below it, above the controls.
  std::vector<std::string> caption;
};

// A caption wrapped at its words to the room the top edge of a frame
// `boxCols` wide has for it: one line where it fits, never a word cut where
// the words are no wider than that room.
std::vector<std::string> CaptionLines(const std::string& caption, int boxCols);

// Where the open list of a drop-down field goes (frame included): below the
// field, or above it when the screen has no room below; as wide as the
// field, or wider where its longest entry needs it and the screen has room
// (a field too narrow for its entry shows the entry whole once opened).
CellRect DropListRect(const DialogLayout& layout, int control,
                      const std::vector<std::string>& items);

// Places the dialog on the screen: dialog units to cells, rows that the
// template spaces evenly kept even, text areas widened to show their longest
// line when there is room, labels given the cells their texts need without
// touching the control beside them, read-only boxes widened to show their
// whole text where the screen has room (a longer text scrolls; entry boxes
// keep their size), and a dialog taller than the screen made to fit by giving
// its tallest texts fewer rows (they scroll) and dropping empty rows, before
// anything is clipped.
DialogLayout LayoutDialogLocked(const PlatDialogRec& d, int screenCols,
                                int screenRows);

// Fills a record that the engine does not know (for pictures and tests)
// from a template: its caption, controls and texts, the focus on the first
// tab stop, centred on a screen of that many cells as the procedures
// centre their dialogs. False when there is no such template.
bool InitDetachedDialog(PlatDialogRec* d, int templateId, int screenCols,
                        int screenRows);

// Per-control state that only the frontend keeps.
struct ControlView {
  int caret = 0;      // entry boxes: caret index into the text
  int hscroll = 0;    // first character shown (single-line boxes, text areas)
  int vscroll = 0;    // first line shown (text areas)
  bool open = false;  // drop-down list: the list is shown
  int hover = 0;      // drop-down list: the entry under the highlight
  // Address control: the four fields as typed, the field with the caret and
  // the engine text these fields were last synced to.
  std::array<std::string, 4> fields;
  int field = 0;
  std::string synced;
  bool started = false;
};

struct DialogView {
  std::vector<ControlView> controls;
};

// The first character shown of a text scrolled to `first` in `inner` cells,
// moved as little as keeps the caret inside them (inner >= 1).
int FirstShownWithCaret(int caret, int first, int inner);

// The index of the first character an entry box of `length` characters
// shows inside its brackets, at `r`: the view's scroll position, moved as
// little as keeps the caret inside the box.
int EntryFirstShown(const ControlView& view, int length, const CellRect& r);

// Creates or refreshes the view of a dialog: adopts texts the procedure set
// into the address control since the last sync.
void SyncViewLocked(const PlatDialogRec& d, DialogView* view);

// A text's lines at its CR LF (or LF) breaks.
std::vector<std::string> SplitLines(const std::string& text);
// A static text's lines: its own breaks, then words wrapped at `width`
// (a word longer than the width is cut).
std::vector<std::string> WrapWords(const std::string& text, int width);

// The lines a static text or text area shows in its cells `r`: a static
// text's words wrapped (WrapWords), a text area's lines (TextAreaLines), at
// the width of `r`, or two cells narrower when they need more rows than `r`
// has (the last column then holds the scroll marks, apart from the text).
std::vector<std::string> ShownLines(const EngControl& c, const CellRect& r);

// Whether a static text or a text area without a tab stop shows fewer rows
// than it has lines in its cells `r`: such a text scrolls with Up and Down
// while a button has the focus.
bool TakesNoFocusAndIsCut(const EngControl& c, const CellRect& r);

// A text area's lines at `width` cells: its own breaks, and a line longer
// than the width wrapped at its words (a line that fits keeps its spaces).
std::vector<std::string> TextAreaLines(const std::string& text, int width);

// The smallest terminal the dialogs are laid out for. Below it the screen
// shows only a notice that asks for this size, and the frontend ignores
// every key and click (they would act on a dialog the user cannot see)
// until a resize makes the terminal large enough again.
constexpr int kMinScreenCols = 32;
constexpr int kMinScreenRows = 10;

// The notice of a screen below the smallest size, as the lines it shows
// from the top left: the longest of its wordings whose words all fit the
// width and whose lines fit the rows, wrapped at words (never a word cut;
// on a screen too small for any, a single "!").
std::vector<std::string> TooSmallNotice(int screenCols, int screenRows);

// The dotted form of an address control's fields (blank fields count 0).
std::string AddressText(const std::array<std::string, 4>& fields);

// Renders one dialog; `active` shows the focus and the caret.
void DrawDialogLocked(Canvas* canvas, const PlatDialogRec& d,
                      const DialogView& view, const DialogLayout& layout,
                      bool active);

struct MessageBoxView {
  std::string caption, text;
};
CellRect LayoutMessageBox(const MessageBoxView& box, int screenCols,
                          int screenRows);
void DrawMessageBox(Canvas* canvas, const MessageBoxView& box, bool active);

// The keys that do something in the dialog as its focus stands, for the
// line at the bottom of the screen, at most `width` characters (the least
// needed hints left out first).
std::string KeyHintsLocked(const PlatDialogRec& d, const DialogView& view,
                           const DialogLayout& layout, int width);

// A whole frame: the background, the key hints of what is on top, the open
// dialogs oldest first (the last one active unless a message box is open),
// then the message boxes (the last one active). Creates and refreshes the
// views of the dialogs.
void DrawScreenLocked(Canvas* canvas, const std::vector<PlatDialogRec*>& open,
                      std::map<const PlatDialogRec*, DialogView>* views,
                      const std::vector<MessageBoxView>& boxes);

// Keys as the frontend passes them in (printable characters as themselves).
enum CursesKey : int {
  kKeyCtrlC = 3,
  kKeyBackspace = 8,
  kKeyTab = 9,
  kKeyEnter = 10,
  kKeyEscape = 27,
  kKeyLeft = 0x1000,
  kKeyRight,
  kKeyUp,
  kKeyDown,
  kKeyHome,
  kKeyEnd,
  kKeyPageUp,
  kKeyPageDown,
  kKeyDelete,
  kKeyBackTab,
  kKeyAltDown,
};

// What a key or click asks the caller to do once it has dropped the lock.
struct InputOutcome {
  int command = 0;       // post this button command to the dialog (0: none)
  bool changed = false;  // something visible changed
};

InputOutcome HandleKeyLocked(PlatDialogRec* d, DialogView* view,
                             const DialogLayout& layout, int key);
InputOutcome HandleClickLocked(PlatDialogRec* d, DialogView* view,
                               const DialogLayout& layout, int row, int col);

// The control a Tab (forward) or Shift-Tab moves the focus to, or -1.
int NextTabStopLocked(const PlatDialogRec& d, int from, bool forward);
