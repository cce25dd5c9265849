// What the terminal frontend says to curses and hears from it: a composed
// frame copied to curses' screen, and the next key, click or resize read
// from the terminal. The UI thread calls these while it holds the terminal;
// tests call them on a curses screen of their own.
#pragma once

#include "platform/curses/canvas.h"

// Once curses has the terminal, in the locale the program runs in: sets its
// modes (raw keys, Ctrl-C among them,
// no echo, keypad sequences decoded, reads that do not wait, presses and
// releases of button 1 of the mouse reported), teaches it the key sequences
// that terminal descriptions may lack (Alt-Down, Shift-Tab) and sets up the
// colour pairs of the cell roles. Returns whether colours are used: false when
// the terminal has none or `colours` is false, and the roles are then told
// apart by bold, underline and reverse video.
bool InitScreenIo(bool colours);

// Copies every cell of the frame to curses' standard screen with the
// attributes of its role (`colours`: as InitScreenIo returned), the bottom
// right cell included (curses draws it without scrolling). A
// cell's byte is a Latin-1 character and is drawn as that character in the
// terminal's own encoding, in one cell; one the locale cannot show is drawn
// as U+FFFD (or '?'). Does not refresh the terminal.
void PaintCanvas(const Canvas& canvas, bool colours);

// What ReadInput gives besides a key of the CursesKey set.
enum ScreenInput : int {
  kInputNone = -1,     // nothing waiting
  kInputIgnored = -2,  // something that means nothing to the dialogs
  kInputMouse = -3,    // a mouse event is waiting for getmouse
  kInputResize = -4,   // the terminal changed its size
};

// The next input waiting, without blocking (the screen is in nodelay mode):
// a key as the CursesKey set has it (a typed character that Latin-1 has as
// its Latin-1 code, whatever the terminal's encoding), or one of the
// ScreenInput values. An Esc that arrives with more bytes (a key pressed
// with Alt, an unknown sequence) is ignored with those bytes, never taken as
// Esc; a byte that is no character in the locale is ignored alone.
int ReadInput(void);
