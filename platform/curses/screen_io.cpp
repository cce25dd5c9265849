#include "platform/curses/screen_io.h"

#include <curses.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <cwctype>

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

struct Look {
  attr_t attrs;
  short pair;  // 0: the terminal's own colours
};

Look LookOf(CellRole role, bool colours) {
  if (colours) {
    switch (role) {
      case kRoleScreen:
        return {A_NORMAL, kPairScreen};
      case kRoleDialog:
        return {A_NORMAL, kPairDialog};
      case kRoleFrame:
        return {A_BOLD, kPairFrame};
      case kRoleField:
        return {A_NORMAL, kPairField};
      case kRoleFocus:
        return {A_BOLD, kPairFocus};
      case kRoleBarFill:
        return {A_NORMAL, kPairBar};
    }
  }
  switch (role) {
    case kRoleFrame:
      return {A_BOLD, 0};
    case kRoleField:
      return {A_UNDERLINE, 0};
    case kRoleFocus:
    case kRoleBarFill:
      return {A_REVERSE, 0};
    default:
      return {A_NORMAL, 0};
  }
}

chtype LineGlyph(CellLine line) {
  switch (line) {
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
    default:
      return ACS_LRCORNER;
  }
}

// Whether the terminal's locale shows the character in one cell.
bool ShowsInOneCell(wchar_t wc) {
  char bytes[MB_LEN_MAX];
  mbstate_t state;
  memset(&state, 0, sizeof state);
  return iswprint(static_cast<wint_t>(wc)) && wcwidth(wc) == 1 &&
         wcrtomb(bytes, wc, &state) != static_cast<size_t>(-1);
}

// The character each byte of a text shows as: the texts are Latin-1, whose
// characters are the first 256 of Unicode. A byte whose character the
// locale cannot show in one cell shows as U+FFFD (or '?' where even that
// cannot be shown): the C1 controls 0x80-0x9F have no picture, and some
// terminals would take them as commands.
wchar_t gShown[256];

void MakeShownTable() {
  wchar_t stand = ShowsInOneCell(0xfffd) ? 0xfffd : L'?';
  for (int b = 0; b < 256; ++b)
    gShown[b] = ShowsInOneCell(static_cast<wchar_t>(b))
                    ? static_cast<wchar_t>(b)
                    : stand;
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
  MakeShownTable();
  raw();  // Ctrl-C arrives as a key
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  meta(stdscr, TRUE);  // all eight bits of a typed byte
  nodelay(stdscr, TRUE);
  set_escdelay(40);
  // The release too, though only a press acts: curses reads on, blocking,
  // after a report it was not asked for, and the program would draw nothing
  // more until the next key.
  mousemask(BUTTON1_PRESSED | BUTTON1_RELEASED | BUTTON1_CLICKED, nullptr);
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
      const Cell& cell = cv.At(r, c);
      Look look = LookOf(cell.role, colours);
      if (cell.line != kLineNone) {
        mvaddch(r, c,
                LineGlyph(cell.line) | look.attrs | COLOR_PAIR(look.pair));
        continue;
      }
      // One character a cell, written whole: bytes written one by one
      // would be taken as pieces of a multibyte character.
      wchar_t text[2] = {gShown[static_cast<unsigned char>(cell.ch)], 0};
      cchar_t wide;
      setcchar(&wide, text, look.attrs, look.pair, nullptr);
      mvadd_wch(r, c, &wide);
    }
}

namespace {

// After an Esc that came with more bytes at once (within the Esc delay):
// the key pressed with Alt, or the rest of a sequence curses does not
// know. Reads up to the sequence's last byte, at most a few bytes.
void SkipAltKey(int first) {
  if (first != '[' && first != 'O') return;
  for (int i = 0; i < 16; ++i) {
    int ch = getch();
    if (ch == ERR || ch >= KEY_MIN) return;
    if (ch >= 0x40 && ch <= 0x7e && (first == 'O' || i > 0 || ch != '['))
      return;
  }
}

// The character whose first byte (not ASCII) was `first`, decoded in the
// locale from the bytes that came with it, or -1. The bytes are read one
// by one so that one that is no character in the locale is dropped alone:
// curses' own decoding would swallow the rest of the burst with it. A byte
// that cannot continue the character is left for the next read.
int DecodeTyped(int first) {
  char bytes[MB_LEN_MAX];
  int n = 0;
  bytes[n++] = static_cast<char>(first);
  for (;;) {
    mbstate_t state;
    memset(&state, 0, sizeof state);
    wchar_t wc = 0;
    size_t r = mbrtowc(&wc, bytes, static_cast<size_t>(n), &state);
    if (r == static_cast<size_t>(-1)) {
      if (n > 1) ungetch(static_cast<unsigned char>(bytes[n - 1]));
      return -1;
    }
    if (r != static_cast<size_t>(-2)) return static_cast<int>(wc);
    if (n == MB_LEN_MAX) return -1;
    int ch = getch();
    if (ch == ERR) return -1;
    if (ch >= KEY_MIN || ch < 0x80) {
      ungetch(ch);
      return -1;
    }
    bytes[n++] = static_cast<char>(ch);
  }
}

}  // namespace

int ReadInput(void) {
  int ch = getch();
  if (ch == ERR) return kInputNone;
  if (ch == kKeyEscape) {
    // Esc on its own, or the first byte of a key with Alt: never a cancel.
    int next = getch();
    if (next == ERR) return kKeyEscape;
    if (next < KEY_MIN) SkipAltKey(next);
    return kInputIgnored;
  }
  if (ch >= KEY_MIN || ch < 0x80) return MapKey(ch);
  // A typed character: the ones Latin-1 has are taken as that byte; the C1
  // controls and everything beyond Latin-1 mean nothing here.
  int code = DecodeTyped(ch);
  return code >= 0xa0 && code <= 0xff ? code : kInputIgnored;
}
