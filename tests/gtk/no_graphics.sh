#!/bin/bash
# no_graphics.sh TERMINAL_PROGRAM DESKTOP_PROGRAM: the terminal program
# loads no graphics library at run time; the desktop one does (so that the
# pattern below is known to match what a graphics program loads).
set -u
pattern='lib(gtk|gdk|X11|xcb|wayland|cairo|pango|EGL|GL)[-.]'
if ldd "$1" | grep -E "$pattern"; then
  echo "FAIL: $1 loads the graphics libraries above"
  exit 1
fi
ldd "$2" | grep -qE "$pattern" || {
  echo "FAIL: the pattern finds no graphics library in $2"
  exit 1
}
echo "PASS: $(basename "$1") loads no graphics library"
