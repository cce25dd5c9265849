#!/bin/sh
# A smoke run of the fleet benchmark and its chart: two devices, every one
# upgraded and byte-exact (the benchmark's exit status); the figures it
# writes hold the wall time and CPU of the program and of the floor for
# N = 2, and the chart script draws each of its series; a broken figures
# file is refused by line, with no chart. Times nothing.
#
#   fleet_smoke.sh IN-NETNS DUX-BENCH CHART-SCRIPT
in_netns=$1 bench=$2 chart=$3
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$in_netns" "$bench" --fleet 2 --results "$work/fleet.tsv" ||
  fail "dux-bench --fleet 2 ended with status $?"
# PANEL SERIES X Y with Y > 0, for each figure the chart needs.
for want in "wall|dux-upgrade-batch" "wall|floor" \
  "wall|dux-upgrade-batch: last transfer ended" \
  "CPU|dux-upgrade-batch: device's process" \
  "CPU|dux-upgrade-batch: simulated device" "CPU|floor: a bare server"; do
  awk -F'\t' -v p="${want%%|*}" -v s="${want#*|}" \
    '$1 == p && $2 == s && $3 == "2" && $4 > 0 { found = 1 }
     END { exit !found }' "$work/fleet.tsv" ||
    fail "no figure \"$want\" for 2 devices in: $(cat "$work/fleet.tsv")"
done

/usr/bin/python3 "$chart" "$work/fleet.tsv" "$work/fleet.svg" ||
  fail "the chart script refused the figures"
# The axis and each series' legend, as whole texts.
for label in "devices at once" "dux-upgrade-batch" "floor" \
  "dux-upgrade-batch: last transfer ended" \
  "dux-upgrade-batch: simulated device" "floor: a bare server"; do
  grep -qF ">$label<" "$work/fleet.svg" || fail "no \"$label\" in the chart"
done

printf '#x\tdevices\nwall\tthis\t1\n' >"$work/broken.tsv"
if /usr/bin/python3 "$chart" "$work/broken.tsv" "$work/broken.svg" \
  2>"$work/err"; then
  fail "the chart script drew a file with a row of three fields"
fi
grep -q "broken.tsv:2:" "$work/err" || fail "refusal names no line: $(cat "$work/err")"
[ ! -e "$work/broken.svg" ] || fail "a chart was drawn from a broken file"
echo "fleet of 2: byte-exact, its figures drawn; a broken file refused"
