#!/bin/sh
# The core reaches the platform only through platform/*.h: it may include
# its own headers, the layer's interface and the C++ standard library, and
# never tests the platform with the preprocessor.
# Its floors, from the top: app/ -> tftp/ -> ui/ -> web/ -> firmware/ ->
# process/. A floor includes its own headers and those of the floors after
# it, never one before it; tftp/ also leaves out web/ (the transfer knows no
# HTTP: what follows a transfer comes from app/). resources/ (the dialog
# templates and their ids) may be included by every floor and stands on the
# layer only.
cd "$1" || exit 2
floors="app tftp ui web firmware process"
# The position of floor $1 in $floors (1 = the top), or 0.
rank() {
  i=1
  for floor in $floors; do
    [ "$floor" = "$1" ] && { echo $i; return; }
    i=$((i + 1))
  done
  echo 0
}
status=0
for f in $(find app process ui firmware web tftp resources -name '*.h' -o -name '*.cpp'); do
  from=${f%%/*}
  grep -n '^[[:space:]]*#[[:space:]]*include' "$f" | while IFS= read -r line; do
    inc=$(printf '%s' "$line" | sed -n 's/.*#[[:space:]]*include[[:space:]]*\([<"][^>"]*[>"]\).*/\1/p')
    case "$inc" in
      \"app/*|\"process/*|\"ui/*|\"firmware/*|\"web/*|\"tftp/*|\"resources/*)
        to=${inc#\"}
        to=${to%%/*}
        if [ "$from" = resources ]; then
          [ "$to" = resources ] ||
            { echo "$f: $line: resources/ stands on the platform layer only"; exit 1; }
        elif [ "$to" != resources ] && [ "$to" != "$from" ]; then
          if [ "$(rank "$to")" -lt "$(rank "$from")" ]; then
            echo "$f: $line: $from/ may not include $to/, a floor above it ($floors)"
            exit 1
          fi
          if [ "$from" = tftp ] && [ "$to" = web ]; then
            echo "$f: $line: tftp/ knows no HTTP (the step after a transfer comes from app/)"
            exit 1
          fi
        fi ;;
      \"platform/*/*) echo "$f: $line: a backend header"; exit 1 ;;
      \"platform/*) ;;
      \<*.h\>|\<*/*\>) echo "$f: $line: not a C++ standard header"; exit 1 ;;
      \<*\>) ;;
      *) echo "$f: $line: unexpected include"; exit 1 ;;
    esac
  done || status=1
  if grep -nE '^[[:space:]]*#[[:space:]]*if(def|ndef)?[[:space:]].*(_WIN32|__linux__|__unix__|_MSC_VER|__APPLE__|__MINGW)' "$f"; then
    echo "$f: tests the platform"; status=1
  fi
done
[ $status -eq 0 ] && echo "core includes: clean"
exit $status
