# Which wine runs a Windows executable. Sourced by scripts/test-wine and
# tests/wine/gui_upgrade.sh.
#
#   pe_format FILE     prints PE32 (32-bit x86), PE32+ (x86-64) or nothing,
#                      read from the file's own PE header
#   use_wine_for FILE  sets $wine to the loader that runs FILE (wine32's for
#                      PE32, wine64's for PE32+) and exports WINEARCH for
#                      the prefixes made from then on (win32: a 32-bit
#                      Windows; win64); fails for anything else

pe_format() {
  local offset signature magic
  # The PE header's offset at 0x3c; there "PE\0\0", the machine, and 20
  # bytes on the optional header's magic: 0x10b or 0x20b.
  offset=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
  [ -n "$offset" ] || return 0
  signature=$(od -An -tx1 -j"$offset" -N4 "$1" 2>/dev/null | tr -d ' ')
  [ "$signature" = 50450000 ] || return 0
  magic=$(od -An -tx2 -j$((offset + 24)) -N2 "$1" 2>/dev/null | tr -d ' ')
  case $magic in
    010b) echo PE32 ;;
    020b) echo PE32+ ;;
  esac
}

use_wine_for() {
  case $(pe_format "$1") in
    PE32) wine=/usr/lib/wine/wine; export WINEARCH=win32 ;;
    PE32+) wine=/usr/lib/wine/wine64; export WINEARCH=win64 ;;
    *) echo "$1: not a Windows executable" >&2; return 1 ;;
  esac
}
