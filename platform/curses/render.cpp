// Drawing dialogs and message boxes into a Canvas.
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>

#include "platform/curses/view.h"

namespace {

// The program's icon: a small device with its status light.
const char* const kIcon[] = {
    ".---.",
    "|o *|",
    "'---'",
};

// Pads text to exactly width cells: a right-aligned text gets all padding on its left, a centred
// one half (rounded down), and centring wins when both flags are set. A text at least width long
// is cut to width, and a negative width gives an empty string. Example: "ab" centred in 7 gives
// two spaces, "ab", then three spaces.
std::string Aligned(const std::string& text, int width, uint8_t flags) {
  int n = static_cast<int>(text.size());
  if (n >= width) return text.substr(0, std::max(width, 0));
  int pad = 0;
  if (flags & kCtlAlignRight) pad = width - n;
  if (flags & kCtlAlignCenter) pad = (width - n) / 2;
  return std::string(pad, ' ') + text + std::string(width - n - pad, ' ');
}

// The cursor on a cell of the focused control, where a screen reader that
// follows it finds the focus; kept inside the control.
void PutCursor(Canvas* cv, const CellRect& r, int row, int col) {
  // The max(0, …) keeps each clamp's upper bound at or above its lower one, so an empty rectangle
  // still puts the cursor on its corner.
  cv->cursorRow = std::clamp(row, r.row, r.row + std::max(0, r.rows - 1));
  cv->cursorCol = std::clamp(col, r.col, r.col + std::max(0, r.cols - 1));
}

void DrawButton(Canvas* cv, const EngControl& c, const CellRect& r,
                bool focused) {
  // A default button is framed "< … >", any other "[ … ]", so the default can be told apart
  // without colour.
  bool def = c.tmpl->kind == kCtlDefaultButton;
  std::string face = (def ? "< " : "[ ") + c.text + (def ? " >" : " ]");
  int n = static_cast<int>(face.size());
  // A face wider than the rectangle starts at its left edge, and the last argument of Text limits
  // it to the rectangle's remaining cells. Example: "OK" gives the six-cell "< OK >", which in 10
  // columns starts two cells in.
  int col = r.col + std::max(0, (r.cols - n) / 2);
  cv->Text(r.row, col, face, focused ? kRoleFocus : kRoleDialog,
           r.col + r.cols - col);
  if (focused) PutCursor(cv, r, r.row, col + 2);  // the label's first letter
}

// A frame with its caption's lines: the first in the top edge, the others
// in the rows below it, where the caption's text starts.
void FramedBox(Canvas* cv, const CellRect& b,
               const std::vector<std::string>& caption) {
  // Box gets only the first caption line, and with no caption an empty string.
  cv->Box(b.row, b.col, b.rows, b.cols, kRoleFrame,
          caption.empty() ? std::string() : caption[0]);
  // The other caption lines start three cells in and leave room for the frame on the right.
  for (size_t k = 1; k < caption.size(); ++k)
    cv->Text(b.row + static_cast<int>(k), b.col + 3, caption[k], kRoleFrame,
             b.cols - 4);
}

// Marks at the right edge tell that there is more to scroll to.
void DrawScrollMarks(Canvas* cv, const CellRect& r, int first, int lines) {
  // '^' goes in the top-right cell when lines are hidden above, and 'v' in the bottom-right cell
  // when lines remain below. Example: 10 lines, 4 rows, first 6 gives 6 + 4 = 10, which is not
  // below 10, so there is no 'v'.
  if (r.rows <= 0 || r.cols <= 0) return;
  if (first > 0) cv->Put(r.row, r.col + r.cols - 1, '^', kRoleFocus);
  if (first + r.rows < lines)
    cv->Put(r.row + r.rows - 1, r.col + r.cols - 1, 'v', kRoleFocus);
}

void DrawTextArea(Canvas* cv, const EngControl& c, const ControlView& v,
                  const CellRect& r, bool focused) {
  // Lines are shifted down by vscroll and left by hscroll; a line no longer than hscroll leaves
  // its row blank.
  std::vector<std::string> lines = ShownLines(c, r);
  CellRole role = focused ? kRoleField : kRoleDialog;
  // The whole area is filled first so rows past the last line and cells past a short line show the
  // area's role.
  cv->Fill(r.row, r.col, r.rows, r.cols, ' ', role);
  for (int i = 0; i < r.rows; ++i) {
    size_t li = static_cast<size_t>(v.vscroll + i);
    if (li >= lines.size()) break;
    const std::string& l = lines[li];
    if (static_cast<int>(l.size()) > v.hscroll)
      cv->Text(r.row + i, r.col, l.substr(v.hscroll), role, r.cols);
  }
  DrawScrollMarks(cv, r, v.vscroll, static_cast<int>(lines.size()));
  if (focused) PutCursor(cv, r, r.row, r.col);
}

// A static text's words wrapped in its cells; one cut short by a low screen
// scrolls like a text area.
void DrawLabel(Canvas* cv, const EngControl& c, const ControlView& v,
               const CellRect& r) {
  std::vector<std::string> lines = ShownLines(c, r);
  int n = static_cast<int>(lines.size());
  int first = std::clamp(v.vscroll, 0, std::max(0, n - r.rows));
  for (int k = 0; k < r.rows && first + k < n; ++k)
    cv->Text(r.row + k, r.col, Aligned(lines[first + k], r.cols, c.tmpl->flags),
             kRoleDialog, r.cols);
  DrawScrollMarks(cv, r, first, n);
}

// A single-line box: brackets for the border, the visible part of `shown`
// from `start` on. A text cut at either end says so: '<' or '>' in place of
// the bracket (or in the first or last cell of a box without a border).
void DrawBox(Canvas* cv, const CellRect& r, bool border,
             const std::string& shown, int start, uint8_t flags,
             CellRole inside) {
  // A border takes the first and last cells, so the text gets cols − 2 cells starting one cell in.
  int col = r.col, cols = r.cols;
  if (border && cols >= 2) {
    cv->Put(r.row, col, '[', kRoleDialog);
    cv->Put(r.row, col + cols - 1, ']', kRoleDialog);
    ++col;
    cols -= 2;
  }
  int len = static_cast<int>(shown.size());
  start = std::max(start, 0);
  // A start at or past the end shows only padding.
  std::string part = start < len ? shown.substr(start) : "";
  cv->Text(r.row, col, Aligned(part, cols, flags), inside, cols);
  // With no cells left inside, there is no cell for a cut mark.
  if (cols <= 0) return;
  // Example: a 12-character text from start 3 in 8 cells leaves 9 characters, more than 8, so the
  // right end is marked.
  bool cutLeft = start > 0, cutRight = len - start > cols;
  // With a border the marks replace the brackets; without one they cover the first or last text
  // cell and take the focus role.
  int left = border ? col - 1 : col,
      right = border ? col + cols : col + cols - 1;
  if (cutLeft) cv->Put(r.row, left, '<', border ? kRoleDialog : kRoleFocus);
  if (cutRight) cv->Put(r.row, right, '>', border ? kRoleDialog : kRoleFocus);
}

void DrawAddress(Canvas* cv, const EngControl& c, const ControlView& v,
                 const CellRect& r, bool focused, bool active) {
  // Once the view has started, its own fields are shown as typed.
  std::array<std::string, 4> f = v.fields;
  if (!v.started) {
    // Not seen by the frontend yet: show the control's text as it is.
    f = {"", "", "", ""};
    std::string part;
    int k = 0;
    for (char ch : c.text + ".") {
      if (ch == '.') {
        if (k < 4) f[k++] = part;
        part.clear();
      } else {
        part += ch;
      }
    }
  }
  // "[ 10 .  1 .  0 . 123 ]" when there is room, else "[ 10.1.0.123 ]".
  bool wide = r.cols >= 25;
  int fieldCols = 3, sep = wide ? 3 : 1;
  // Example: wide uses 12 + 9 + 2 = 23 cells and narrow 12 + 3 = 15; at 25 columns the fields
  // start one cell after the bracket, plus the leading space.
  int used = 4 * fieldCols + 3 * sep + (wide ? 2 : 0);
  int col = r.col + 1 + std::max(0, (r.cols - 2 - used) / 2);
  cv->Put(r.row, r.col, '[', kRoleDialog);
  cv->Fill(r.row, r.col + 1, 1, std::max(0, r.cols - 2), ' ', kRoleField);
  cv->Put(r.row, r.col + r.cols - 1, ']', kRoleDialog);
  if (wide) ++col;
  for (int i = 0; i < 4; ++i) {
    bool here = focused && v.field == i;
    std::string text = Aligned(f[i], fieldCols, kCtlAlignRight);
    cv->Text(r.row, col, text, here ? kRoleFocus : kRoleField,
             r.col + r.cols - 1 - col);
    if (here && active) {
      cv->cursorRow = r.row;
      // Fields are right-aligned in three cells, so the text starts at col + 3 − size, and the
      // caret adds its offset. The result is kept in the field's last cell. Example: "12" with
      // caret 2 gives col + 3, pulled back to col + 2.
      cv->cursorCol = col + fieldCols - static_cast<int>(f[i].size()) +
                      std::clamp(v.caret, 0, static_cast<int>(f[i].size()));
      cv->cursorCol = std::min(cv->cursorCol, col + fieldCols - 1);
    }
    col += fieldCols;
    if (i < 3) {
      cv->Text(r.row, col, wide ? " . " : ".", kRoleField,
               r.col + r.cols - 1 - col);
      col += sep;
    }
  }
}

void DrawDropDown(Canvas* cv, const EngControl& c, const CellRect& r,
                  bool focused) {
  // The frame needs four cells: '[', a blank, 'v' and ']'; the entry gets the rest. Example: 10
  // columns give entry cells 1 to 6, a blank at 7, 'v' at 8 and ']' at 9.
  if (r.cols < 4) return;
  std::string shown;
  // A selection out of range shows an empty entry.
  if (c.selection >= 0 && c.selection < static_cast<int>(c.items.size()))
    shown = c.items[c.selection];
  CellRole role = focused ? kRoleFocus : kRoleField;
  cv->Put(r.row, r.col, '[', kRoleDialog);
  cv->Text(r.row, r.col + 1, Aligned(shown, r.cols - 4, 0), role, r.cols - 4);
  // An entry longer than the field says so in its last cell.
  if (static_cast<int>(shown.size()) > r.cols - 4)
    cv->Put(r.row, r.col + r.cols - 4, '>', kRoleDialog);
  cv->Put(r.row, r.col + r.cols - 3, ' ', role);
  cv->Put(r.row, r.col + r.cols - 2, 'v', kRoleDialog);
  cv->Put(r.row, r.col + r.cols - 1, ']', kRoleDialog);
  if (focused) PutCursor(cv, r, r.row, r.col + 1);
}

void DrawList(Canvas* cv, const EngControl& c, const ControlView& v,
              const CellRect& r) {
  int n = static_cast<int>(c.items.size());
  // Two rows go to the frame.
  int shown = r.rows - 2;
  // The list scrolls only as far as needed to put the hover on the bottom row; otherwise it shows
  // from the top. Example: 10 items, 4 rows, hover 6 gives first 3, showing items 3 to 6; hover 2
  // gives first 0.
  int first = std::clamp(v.hover - shown + 1, 0, std::max(0, n - shown));
  cv->Fill(r.row, r.col, r.rows, r.cols, ' ', kRoleDialog);
  cv->Box(r.row, r.col, r.rows, r.cols, kRoleFrame);
  for (int i = 0; i < shown && first + i < n; ++i) {
    int idx = first + i;
    CellRole role = idx == v.hover ? kRoleFocus : kRoleDialog;
    cv->Text(r.row + 1 + i, r.col + 1,
             Aligned(c.items[idx], std::max(0, r.cols - 2), 0), role,
             r.cols - 2);
    if (idx == v.hover) PutCursor(cv, r, r.row + 1 + i, r.col + 1);
  }
}

// A bar of '#' for the part done, with the percentage in its middle.
void DrawProgress(Canvas* cv, const EngControl& c, const CellRect& r) {
  if (r.cols < 3) return;
  int inner = r.cols - 2;
  // The range is worked out in long, so high − low and the products below are not computed in int.
  long span = static_cast<long>(c.rangeHigh) - c.rangeLow;
  long done = static_cast<long>(c.position) - c.rangeLow;
  long filled = 0, percent = 0;
  if (span > 0) {
    // Example: range 0 to 200, position 50, 8 inner cells gives 2 filled cells and 25 percent.
    filled = std::clamp(done * inner / span, 0L, static_cast<long>(inner));
    percent = std::clamp(done * 100 / span, 0L, 100L);
  }
  cv->Put(r.row, r.col, '[', kRoleDialog);
  for (int i = 0; i < inner; ++i) {
    if (i < filled)
      cv->Put(r.row, r.col + 1 + i, '#', kRoleBarFill);
    else
      cv->Put(r.row, r.col + 1 + i, ' ', kRoleField);
  }
  cv->Put(r.row, r.col + r.cols - 1, ']', kRoleDialog);
  // An empty range has no percentage to show.
  // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) about the
  // inlined copies of " " + std::to_string(...), a false alarm.
  std::string label = " ";
  label += std::to_string(percent);
  label += "% ";
  int n = static_cast<int>(label.size());
  // A label longer than the bar is left out too.
  if (span <= 0 || n > inner) return;
  // Each label cell keeps the bar's colour under it. Example: " 25% " is 5 cells; in 8 it starts
  // at 1, so its first cell lies in the 2 filled cells.
  int at = (inner - n) / 2;
  for (int i = 0; i < n; ++i)
    cv->Put(r.row, r.col + 1 + at + i, label[i],
            at + i < filled ? kRoleBarFill : kRoleField);
}

}  // namespace

// Returns the smallest shift of a window of inner cells that keeps the caret in view. Example:
// caret 12, first 0, inner 8 gives 5, showing 5 to 12; caret 2 with first 5 gives 2.
int FirstShownWithCaret(int caret, int first, int inner) {
  if (caret < first) return caret;
  if (caret >= first + inner) return caret - inner + 1;
  return first;
}

int EntryFirstShown(const ControlView& v, int length, const CellRect& r) {
  // The window is the box less its two brackets, at least one cell, and the caret is clamped to
  // the text.
  return FirstShownWithCaret(std::clamp(v.caret, 0, length), v.hscroll,
                             std::max(1, r.cols - 2));
}

void DrawDialogLocked(Canvas* cv, const PlatDialogRec& d,
                      const DialogView& view, const DialogLayout& layout,
                      bool active) {
  const CellRect& b = layout.box;
  // The box is filled before the frame so nothing from underneath shows through.
  cv->Fill(b.row, b.col, b.rows, b.cols, ' ', kRoleDialog);
  FramedBox(cv, b, layout.caption);
  // Never destroyed: the exit may come from another thread while this one
  // draws.
  static const ControlView& kBlank = *new ControlView;
  // An open drop-down list is drawn after every control, so it covers the controls below its
  // field.
  int openList = -1;
  // Controls without a layout rectangle are not drawn.
  for (size_t i = 0; i < d.controls.size() && i < layout.controls.size(); ++i) {
    const EngControl& c = d.controls[i];
    const CellRect& r = layout.controls[i];
    // A control with no view entry is drawn from a default-constructed view.
    const ControlView& v = i < view.controls.size() ? view.controls[i] : kBlank;
    // Only the active dialog shows focus.
    bool focused = active && d.focus == static_cast<int>(i);
    if (r.rows <= 0 || r.cols <= 0) continue;
    switch (c.tmpl->kind) {
      case kCtlPushButton:
      case kCtlDefaultButton:
        DrawButton(cv, c, r, focused);
        break;
      case kCtlTextArea:
        DrawTextArea(cv, c, v, r, focused);
        break;
      case kCtlReadOnlyBox: {
        bool border = c.tmpl->flags & kCtlBorder;
        int inner = border ? r.cols - 2 : r.cols;
        // The start is clamped so the end of the text never scrolls in from the left. Example: 20
        // characters in 8 cells allow a start of at most 12.
        int most = std::max(0, static_cast<int>(c.text.size()) - inner);
        int start = std::clamp(v.hscroll, 0, most);
        DrawBox(cv, r, border, c.text, start, c.tmpl->flags,
                focused ? kRoleFocus : kRoleField);
        if (focused) {
          // On the first character shown (a centred text's, after its
          // padding).
          int shown = static_cast<int>(c.text.size()) - start;
          int pad = 0;
          // Worked out as in Aligned.
          if (shown < inner && (c.tmpl->flags & kCtlAlignRight))
            pad = inner - shown;
          if (shown < inner && (c.tmpl->flags & kCtlAlignCenter))
            pad = (inner - shown) / 2;
          PutCursor(cv, r, r.row, r.col + (border ? 1 : 0) + pad);
        }
        break;
      }
      case kCtlEntryBox:
      case kCtlPasswordBox: {
        // The mask has one '*' per character, so the caret and scroll positions stay the same as
        // for the real text.
        std::string shown = c.tmpl->kind == kCtlPasswordBox
                                ? std::string(c.text.size(), '*')
                                : c.text;
        int caret = std::clamp(v.caret, 0, static_cast<int>(shown.size()));
        int start = EntryFirstShown(v, static_cast<int>(shown.size()), r);
        DrawBox(cv, r, true, shown, start, 0,
                focused ? kRoleFocus : kRoleField);
        if (focused) {
          cv->cursorRow = r.row;
          // The cursor is caret − start cells after the opening bracket. Example: caret 12, start
          // 5 gives r.col + 8.
          cv->cursorCol = r.col + 1 + caret - start;
        }
        break;
      }
      case kCtlLabel:
        DrawLabel(cv, c, v, r);
        break;
      case kCtlIcon:
        // The icon is cut to the rectangle's rows and columns.
        for (int k = 0; k < 3 && k < r.rows; ++k)
          cv->Text(r.row + k, r.col, kIcon[k], kRoleDialog, r.cols);
        break;
      case kCtlAddress:
        DrawAddress(cv, c, v, r, focused, active);
        break;
      case kCtlDropDownList:
        DrawDropDown(cv, c, r, focused);
        if (focused && v.open) openList = static_cast<int>(i);
        break;
      case kCtlProgressBar:
        DrawProgress(cv, c, r);
        break;
    }
  }
  if (openList >= 0)
    DrawList(cv, d.controls[openList], view.controls[openList],
             DropListRect(layout, openList, d.controls[openList].items));
}

// Sizes and centres a message box: two cells of frame and margin on each side, and rows for the
// frame, blank lines, the text and the OK button.
CellRect LayoutMessageBox(const MessageBoxView& box, int screenCols,
                          int screenRows) {
  int maxInner = std::max(1, screenCols - 6);
  int longest = 0;
  for (const std::string& l : SplitLines(box.text))
    longest = std::max(longest, static_cast<int>(l.size()));
  // As wide as its caption needs, up to the whole screen (a longer caption
  // goes on below the top edge).
  int captionInner = std::min(static_cast<int>(box.caption.size()) + 2,
                              std::max(1, screenCols - 4));
  // The width covers the longest text line or the caption plus 4, whichever is larger. It is kept
  // between 14 (or less on a narrow screen) and screen − 6, and never less than the caption needs.
  // Example: an 80-column screen, a 30-character line and a 10-character caption give 30 inside
  // and 34 columns.
  int inner = std::max(
      std::clamp(std::max(longest, static_cast<int>(box.caption.size()) + 4),
                 std::min(14, maxInner), maxInner),
      captionInner);
  int lines = static_cast<int>(WrapWords(box.text, inner).size());
  int extra = std::max(
      0, static_cast<int>(CaptionLines(box.caption, inner + 4).size()) - 1);
  CellRect r;
  r.cols = inner + 4;
  // The 5 rows are the top edge, a blank, a blank before OK, the OK row and the bottom edge; extra
  // caption lines add to them. The height is capped at the screen, but at least 6.
  r.rows = std::min(lines + 5 + extra, std::max(6, screenRows));
  r.col = std::max(0, (screenCols - r.cols) / 2);
  r.row = std::max(0, (screenRows - r.rows) / 2);
  return r;
}

void DrawMessageBox(Canvas* cv, const MessageBoxView& box, bool active) {
  // The layout is worked out again from the canvas size, so it matches the screen being drawn.
  CellRect r = LayoutMessageBox(box, cv->width, cv->height);
  cv->Fill(r.row, r.col, r.rows, r.cols, ' ', kRoleDialog);
  std::vector<std::string> caption = CaptionLines(box.caption, r.cols);
  FramedBox(cv, r, caption);
  int extra = std::max(0, static_cast<int>(caption.size()) - 1);
  std::vector<std::string> lines = WrapWords(box.text, r.cols - 4);
  // Text lines that do not fit the rows left are dropped.
  int textRows = r.rows - 5 - extra;
  for (int i = 0; i < textRows && i < static_cast<int>(lines.size()); ++i)
    cv->Text(r.row + 2 + extra + i, r.col + 2, lines[i], kRoleDialog,
             r.cols - 4);
  std::string ok = "< OK >";
  // The cursor goes on the 'O' of "< OK >".
  int okCol = r.col + (r.cols - 6) / 2;
  cv->Text(r.row + r.rows - 2, okCol, ok, active ? kRoleFocus : kRoleDialog);
  if (active) {
    cv->cursorRow = r.row + r.rows - 2;
    cv->cursorCol = okCol + 2;
  }
}

// Builds one line of key hints for the focused control. When it is too wide, the highest-ranked
// hints are dropped.
std::string KeyHintsLocked(const PlatDialogRec& d, const DialogView& view,
                           const DialogLayout& layout, int width) {
  int n = static_cast<int>(d.controls.size());
  int fi = d.focus;
  const EngControl* f = fi >= 0 && fi < n ? &d.controls[fi] : nullptr;
  bool hasView = f && fi < static_cast<int>(view.controls.size()) &&
                 fi < static_cast<int>(layout.controls.size());
  bool list = f && f->tmpl->kind == kCtlDropDownList;
  // An open list takes all keys, so its hint replaces the others.
  if (list && hasView && view.controls[fi].open)
    return "Up/Down: choose   Enter: pick   Esc: close list";

  // Enter presses the focused button, elsewhere the default one (but opens
  // a focused list); Esc cancels only a modal dialog, Ctrl-C any.
  const EngControl* enter = f && EngIsButton(*f) ? f : nullptr;
  std::string cancel = "close";  // a dialog without a Cancel button
  int tabStops = 0;
  for (const EngControl& c : d.controls) {
    // The default button is the Enter target only when the focus is on neither a button nor a
    // list.
    if (!enter && !list && c.tmpl->kind == kCtlDefaultButton) enter = &c;
    // The last button with the Cancel id names the cancel action.
    if (EngIsButton(c) && c.tmpl->id == kPlatIdCancel) cancel = c.text;
    if (c.tmpl->flags & kCtlTabStop) ++tabStops;
  }
  std::string cancelKey = d.modal ? "Esc" : "Ctrl-C";

  struct Part {
    int rank;  // the highest rank goes first when the line is too long
    std::string text;
  };
  std::vector<Part> parts;
  if (tabStops > 1) parts.push_back({2, "Tab: next field"});
  // When Enter would press Cancel itself, both keys go in one hint.
  if (enter && enter->tmpl->id == kPlatIdCancel) {
    parts.push_back({0, "Enter or " + cancelKey + ": " + cancel});
  } else {
    if (enter) parts.push_back({0, "Enter: " + enter->text});
    if (list) parts.push_back({1, "Enter: open list"});
    parts.push_back({0, cancelKey + ": " + cancel});
  }
  if (hasView) {
    const CellRect& r = layout.controls[fi];
    if (f->tmpl->kind == kCtlTextArea &&
        static_cast<int>(ShownLines(*f, r).size()) > r.rows)
      parts.push_back({3, "Up/Down, PgUp/PgDn: scroll"});
    // The loop condition also requires the focus to be on a button, so this hint only shows for a
    // focused button.
    for (size_t i = 0;
         EngIsButton(*f) && i < d.controls.size() && i < layout.controls.size();
         ++i)
      if (TakesNoFocusAndIsCut(d.controls[i], layout.controls[i])) {
        parts.push_back({3, "Up/Down: scroll text"});
        break;
      }
    // Only a read-only box uses this width.
    int inner = (f->tmpl->flags & kCtlBorder) ? r.cols - 2 : r.cols;
    if (f->tmpl->kind == kCtlReadOnlyBox &&
        static_cast<int>(f->text.size()) > inner)
      parts.push_back({3, "Left/Right: scroll"});
  }
  for (;;) {
    std::string line;
    for (const Part& p : parts) line += (line.empty() ? "" : "   ") + p.text;
    if (static_cast<int>(line.size()) <= width || parts.empty()) return line;
    // max_element returns the first of equal ranks, so among equal ranks the earliest added is
    // dropped first. Example: "Tab: next field   Enter: OK   Esc: Cancel" is 41 cells; at width 40
    // the Tab hint goes. Hints of rank 0 go too if needed, down to an empty line.
    auto drop = std::max_element(
        parts.begin(), parts.end(),
        [](const Part& a, const Part& b) { return a.rank < b.rank; });
    parts.erase(drop);
  }
}

// Tries the wordings from longest to shortest and returns the first whose every word fits the
// width and whose wrapped lines fit the rows. It returns no lines when even "!" does not fit.
std::vector<std::string> TooSmallNotice(int screenCols, int screenRows) {
  std::string size =
      std::to_string(kMinScreenCols) + "x" + std::to_string(kMinScreenRows);
  const std::string wordings[] = {"Terminal too small: needs " + size,
                                  "Too small: needs " + size, "Needs " + size,
                                  size, "!"};
  for (const std::string& w : wordings) {
    bool wordsFit = true;
    size_t start = 0;
    // The `<=` also visits the empty word after the last space, or at the end of the text; the
    // loop stops once start passes the end.
    while (start <= w.size()) {
      size_t end = std::min(w.find(' ', start), w.size());
      wordsFit = wordsFit && static_cast<int>(end - start) <= screenCols;
      start = end + 1;
    }
    std::vector<std::string> lines = WrapWords(w, screenCols);
    if (wordsFit && static_cast<int>(lines.size()) <= screenRows) return lines;
  }
  return {};
}

void DrawScreenLocked(Canvas* cv, const std::vector<PlatDialogRec*>& open,
                      std::map<const PlatDialogRec*, DialogView>* views,
                      const std::vector<MessageBoxView>& boxes) {
  cv->Fill(0, 0, cv->height, cv->width, ' ', kRoleScreen);
  // A cursor of −1 is set to a cell only by a focused control or message box drawn below.
  cv->cursorRow = cv->cursorCol = -1;
  if (cv->width < kMinScreenCols || cv->height < kMinScreenRows) {
    std::vector<std::string> notice = TooSmallNotice(cv->width, cv->height);
    for (size_t i = 0; i < notice.size(); ++i)
      cv->Text(static_cast<int>(i), 0, notice[i], kRoleScreen, cv->width);
    return;
  }
  std::vector<DialogLayout> layouts;
  // The hint line uses the bottom row, so it is shown only if the screen has more than one row and
  // no dialog box reaches that row.
  bool hintFree = cv->height > 1;
  for (const PlatDialogRec* d : open) {
    layouts.push_back(LayoutDialogLocked(*d, cv->width, cv->height));
    const CellRect& b = layouts.back().box;
    if (b.row + b.rows >= cv->height) hintFree = false;
    // operator[] creates a view the first time a dialog is seen.
    SyncViewLocked(*d, &(*views)[d]);
  }
  // The keys of what is on top, at the bottom where no dialog covers them.
  std::string hints;
  if (!boxes.empty())
    hints = "Enter: OK";
  else if (!open.empty())
    hints = KeyHintsLocked(*open.back(), (*views)[open.back()], layouts.back(),
                           cv->width - 2);
  if (hintFree) cv->Text(cv->height - 1, 1, hints, kRoleScreen, cv->width - 2);
  for (size_t i = 0; i < open.size(); ++i) {
    const PlatDialogRec& d = *open[i];
    // Only the top dialog is active, and none is while a message box is up.
    bool active = i + 1 == open.size() && boxes.empty();
    DrawDialogLocked(cv, d, (*views)[&d], layouts[i], active);
  }
  // The cursor a dialog has set is cleared, so only the top message box places it.
  if (!boxes.empty()) cv->cursorRow = cv->cursorCol = -1;
  for (size_t i = 0; i < boxes.size(); ++i)
    DrawMessageBox(cv, boxes[i], i + 1 == boxes.size());
  // Forget the views of dialogs that have gone.
  for (auto it = views->begin(); it != views->end();) {
    bool still = false;
    for (const PlatDialogRec* d : open) still = still || d == it->first;
    // Views of dialogs no longer open are erased.
    it = still ? std::next(it) : views->erase(it);
  }
}
