#include "platform/curses/screen_io.h"

#include <curses.h>

#include <algorithm>

#include "platform/curses/view.h"

namespace {

// Key codes of our own for sequences the terminal description may lack.
constexpr int kCodeAltDown = KEY_MAX + 1;

enum Pair : short {
  kPairScreen = 1,
  kPairDialog,
  kPairFrame,
  kPairField,
  kPairFocus,
  kPairBar,
};

chtype Attr(CellRole role, bool colours) {
  if (colours) {
    switch (role) {
      case kRoleScreen:
        return COLOR_PAIR(kPairScreen);
      case kRoleDialog:
        return COLOR_PAIR(kPairDialog);
      case kRoleFrame:
        return COLOR_PAIR(kPairFrame) | A_BOLD;
      case kRoleField:
        return COLOR_PAIR(kPairField);
      case kRoleFocus:
        return COLOR_PAIR(kPairFocus) | A_BOLD;
      case kRoleBarFill:
        return COLOR_PAIR(kPairBar);
    }
  }
  switch (role) {
    case kRoleFrame:
      return A_BOLD;
    case kRoleField:
      return A_UNDERLINE;
    case kRoleFocus:
    case kRoleBarFill:
      return A_REVERSE;
    default:
      return A_NORMAL;
  }
}

chtype Glyph(const Cell& c) {
  switch (c.line) {
    case kLineHorizontal:
      return ACS_HLINE;
    case kLineVertical:
      return ACS_VLINE;
    case kLineUpperLeft:
      return ACS_ULCORNER;
    case kLineUpperRight:
      return ACS_URCORNER;
    case kLineLowerLeft:
      return ACS_LLCORNER;
    case kLineLowerRight:
      return ACS_LRCORNER;
    default:
      return static_cast<unsigned char>(c.ch);
  }
}

int MapKey(int ch) {
  switch (ch) {
    case KEY_LEFT:
      return kKeyLeft;
    case KEY_RIGHT:
      return kKeyRight;
    case KEY_UP:
      return kKeyUp;
    case KEY_DOWN:
      return kKeyDown;
    case KEY_HOME:
      return kKeyHome;
    case KEY_END:
      return kKeyEnd;
    case KEY_PPAGE:
      return kKeyPageUp;
    case KEY_NPAGE:
      return kKeyPageDown;
    case KEY_DC:
      return kKeyDelete;
    case KEY_BTAB:
      return kKeyBackTab;
    case KEY_BACKSPACE:
    case 8:
    case 127:
      return kKeyBackspace;
    case KEY_ENTER:
    case '\r':
    case '\n':
      return kKeyEnter;
    case kCodeAltDown:
      return kKeyAltDown;
    case KEY_MOUSE:
      return kInputMouse;
    case KEY_RESIZE:
      return kInputResize;
    default:
      return ch >= 0 && ch < 0x80 ? ch : kInputIgnored;
  }
}

}  // namespace

bool InitScreenIo(bool colours) {
  raw();  // Ctrl-C arrives as a key
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  set_escdelay(40);
  mousemask(BUTTON1_PRESSED | BUTTON1_CLICKED, nullptr);
  mouseinterval(0);
  define_key("\033[1;3B", kCodeAltDown);
  define_key("\033\033[B", kCodeAltDown);
  define_key("\033[Z", KEY_BTAB);
  if (!colours || !has_colors()) return false;
  start_color();
  init_pair(kPairScreen, COLOR_WHITE, COLOR_BLUE);
  init_pair(kPairDialog, COLOR_BLACK, COLOR_WHITE);
  init_pair(kPairFrame, COLOR_BLUE, COLOR_WHITE);
  init_pair(kPairField, COLOR_BLACK, COLOR_CYAN);
  init_pair(kPairFocus, COLOR_WHITE, COLOR_BLACK);
  init_pair(kPairBar, COLOR_WHITE, COLOR_BLUE);
  return true;
}

void PaintCanvas(const Canvas& cv, bool colours) {
  int rows = std::min(cv.height, LINES), cols = std::min(cv.width, COLS);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      if (r == LINES - 1 && c == COLS - 1) continue;
      const Cell& cell = cv.At(r, c);
      mvaddch(r, c, Glyph(cell) | Attr(cell.role, colours));
    }
}

int ReadInput(void) {
  int ch = getch();
  if (ch == ERR) return kInputNone;
  return MapKey(ch);
}
