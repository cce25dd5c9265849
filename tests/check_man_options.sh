#!/bin/sh
# duxsim(1) lists exactly the options of `duxsim --help`, each with the same
# value placeholder.
#
#   check_man_options.sh DUXSIM PAGE
sim=$1 page=$2
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT

# "  --name VALUE   text" or "  --name   text" -> "--name VALUE" / "--name"
"$sim" --help >"$work/help.txt" || { echo "duxsim --help failed"; exit 1; }
sed -nE 's/^  (--[a-z-]+)( [^ ]+)?  .*/\1\2/p' "$work/help.txt" |
  sort >"$work/help"
# The line after each .TP: ".BI \-\-name " VALUE"" or ".B \-\-name"
awk 'prev == ".TP" { print } { prev = $0 }' "$page" | sed 's/\\-/-/g' |
  sed -nE -e 's/^\.BI (--[a-z-]+) " ([^"]+)"$/\1 \2/p' \
          -e 's/^\.B (--[a-z-]+)$/\1/p' | sort >"$work/page"

[ -s "$work/help" ] || { echo "no options found in duxsim --help"; exit 1; }
if ! diff -u "$work/help" "$work/page" >"$work/diff"; then
  echo "duxsim(1) and duxsim --help differ (- help, + page):"
  tail -n +3 "$work/diff"
  exit 1
fi
echo "duxsim(1): the $(wc -l <"$work/help") options of duxsim --help"
