#!/bin/bash
# The text pictures of the dialogs in docs/dialogs (80 x 24) and
# docs/dialogs/100x30 are what the terminal frontend's renderer draws today:
# a change of the layout that was not drawn anew (scripts/render-dialogs)
# fails here with the difference.
#
#   check_dialog_pictures.sh RENDERER DOCS_DIALOGS
set -u
render=$1 docs=$2
out=$(mktemp -d) || exit 1
trap 'rm -rf "$out"' EXIT
mkdir -p "$out/100x30"
"$render" "$out" >/dev/null && "$render" "$out/100x30" 100x30 >/dev/null ||
  { echo "FAIL: $render did not draw the pictures"; exit 1; }
status=0
for size in "" 100x30/; do
  for drawn in "$out/$size"*.txt; do
    kept="$docs/$size$(basename "$drawn")"
    if [ ! -f "$kept" ]; then
      echo "FAIL: $kept is missing (scripts/render-dialogs draws it)"
      status=1
    elif ! diff -u "$kept" "$drawn" >"$out/diff"; then
      echo "FAIL: $kept is not what the renderer draws (scripts/render-dialogs):"
      head -n 40 "$out/diff"
      status=1
    fi
  done
  for kept in "$docs/$size"*.txt; do
    [ -f "$out/$size$(basename "$kept")" ] ||
      { echo "FAIL: $kept is drawn by nothing"; status=1; }
  done
done
((status)) || echo "ok: $(ls "$out"/*.txt "$out"/100x30/*.txt | wc -l) pictures as drawn"
exit $status
