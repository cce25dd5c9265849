#!/bin/sh
# A manual page lists exactly the options of the program's --help, each
# with the same value placeholder.
#
#   check_man_options.sh PROGRAM PAGE
prog=$1 page=$2
name=$(basename "$page" .in)
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT

# "  --name VALUE   text" or "  --name   text" -> "--name VALUE" / "--name"
"$prog" --help >"$work/help.txt" || { echo "$prog --help failed"; exit 1; }
sed -nE 's/^  (--[a-z-]+)( [^ ]+)?  .*/\1\2/p' "$work/help.txt" |
  sort >"$work/help"
# The line after each .TP: ".BI \-\-name " VALUE"" or ".B \-\-name"
awk 'prev == ".TP" { print } { prev = $0 }' "$page" | sed 's/\\-/-/g' |
  sed -nE -e 's/^\.BI (--[a-z-]+) " ([^"]+)"$/\1 \2/p' \
          -e 's/^\.B (--[a-z-]+)$/\1/p' | sort >"$work/page"

[ -s "$work/help" ] || { echo "no options found in $prog --help"; exit 1; }
if ! diff -u "$work/help" "$work/page" >"$work/diff"; then
  echo "$name and $(basename "$prog") --help differ (- help, + page):"
  tail -n +3 "$work/diff"
  exit 1
fi
echo "$name: the $(wc -l <"$work/help") options of $(basename "$prog") --help"
