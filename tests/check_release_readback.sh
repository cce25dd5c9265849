#!/bin/bash
# The release's read-back (scripts/lib/readback.py) on crafted programs
# whose two images have the same length: a Windows program and a small
# Linux program (stripped, its symbols from the unstripped one) each pass
# with the images in their roles, and fail with the roles swapped or with a
# transition image missing.
#
#   check_release_readback.sh SOURCE BATCH MAKE_IMAGE
set -u
src=$1 batch=$2 make=$3
readback=$src/scripts/lib/readback.py
. "$src/tests/support/work-lib.sh"
"$make" --size 3000 --tag duxr400 --version 9.9.1z --seed 7 \
  --output "$work/target.bin" >/dev/null &&
  "$make" --size 3000 --tag duxr400 --version 9.9.0t --seed 8 \
    --output "$work/transition.bin" >/dev/null || fail "dux-make-image"
pe=$src/tests/batch/make_pe.py
python3 "$pe" "$work/right.exe" "$work/target.bin" "$work/transition.bin" &&
  python3 "$pe" "$work/swapped.exe" "$work/transition.bin" "$work/target.bin" &&
  python3 "$pe" "$work/alone.exe" "$work/target.bin" || fail "make_pe.py"
# A Linux program that embeds the images as the build does: 726 first,
# then 319, between their symbols.
linux() { # output first second
  cat >"$work/images.S" <<ASM
.section .rodata
.balign 16
.global dux_image_726_begin
.global dux_image_726_end
dux_image_726_begin:
.incbin "$2"
dux_image_726_end:
.balign 16
.global dux_image_319_begin
.global dux_image_319_end
dux_image_319_begin:
.incbin "$3"
dux_image_319_end:
.section .note.GNU-stack,"",@progbits
ASM
  printf 'int main(void) { return 0; }\n' >"$work/main.c"
  cc -o "$1" "$work/main.c" "$work/images.S" || fail "cc $1"
  strip -o "$1.stripped" "$1" || fail "strip $1"
}
linux "$work/right" "$work/target.bin" "$work/transition.bin"
linux "$work/swapped" "$work/transition.bin" "$work/target.bin"

# kind, program, symbols (elf), status, then the images it must carry.
while read -r kind program symbols want images; do
  if [ "$kind" = pe ]; then
    args=(pe "$batch" "$work/$program")
  else
    args=(elf "$work/$program" "$work/$symbols")
  fi
  # shellcheck disable=SC2086
  said=$(python3 "$readback" "${args[@]}" $images 2>&1)
  status=$?
  [ $status = "$want" ] ||
    fail "$kind $program ($images): status $status, not $want: $said"
  case $want:$said in
    0:"ok "* | 1:"bad "*) ;;
    *) fail "$kind $program: $said" ;;
  esac
done <<TABLE
pe right.exe - 0 $work/target.bin $work/transition.bin
pe swapped.exe - 1 $work/target.bin $work/transition.bin
pe alone.exe - 1 $work/target.bin $work/transition.bin
pe right.exe - 1 $work/target.bin
pe alone.exe - 0 $work/target.bin
elf right.stripped right 0 $work/target.bin $work/transition.bin
elf swapped.stripped swapped 1 $work/target.bin $work/transition.bin
elf right.stripped right 1 $work/target.bin
elf right right 0 $work/target.bin $work/transition.bin
TABLE
echo "PASS: each image read back in its role, Windows and Linux"
