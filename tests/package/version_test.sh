#!/bin/bash
# The packages' versions (scripts/lib/package-version.sh) against dpkg:
# each is a valid Debian version; of two firmware versions of one release,
# the package of the later one sorts after the other's (the firmware's
# order being dpkg's own); a later release sorts after any firmware of an
# earlier one; every one after the release's version alone.
set -u
fail() { echo "FAIL: $*"; exit 1; }
. "$(dirname "$0")/../../scripts/lib/package-version.sh"
count=0
while read -r older newer; do
  a=$(package_version 1.0.0 "$older") b=$(package_version 1.0.0 "$newer")
  for v in "$a" "$b"; do
    dpkg --validate-version "$v" 2>/dev/null || fail "invalid version '$v'"
  done
  dpkg --compare-versions "$a" lt "$b" ||
    fail "firmware $older then $newer: $a does not sort before $b"
  dpkg --compare-versions "$(package_version 1.0.1 "$older")" gt "$b" ||
    fail "release 1.0.1 with $older does not sort after $b"
  dpkg --compare-versions 1.0.0 lt "$a" || fail "1.0.0 does not sort before $a"
  count=$((count + 1))
done <<'PAIRS'
9.9.1z 9.9.2z
7.2.9c 7.2.19c
9.9.0t 9.9.1z
1.0~rc1 1.0
1.0 1.0a
1.0z 1.0.1
9.9_1a 9.9_2a
3.1b 3.1c
PAIRS
# Characters a Debian version cannot hold.
for text in '9:1' '9-1' "9'1" '9 1' '9/1'; do
  v=$(package_version 1.0.0 "$text")
  dpkg --validate-version "$v" 2>/dev/null ||
    fail "firmware '$text' gives an invalid version '$v'"
done
[ "$(package_version 1.0.0 '')" = 1.0.0 ] || fail "no firmware version"
[ "$(package_version 1.0.0 9.9.1z)" = 1.0.0+fw9.9.1z ] ||
  fail "9.9.1z: $(package_version 1.0.0 9.9.1z)"
echo "PASS: $count pairs of firmware versions sort as dpkg sorts them"
