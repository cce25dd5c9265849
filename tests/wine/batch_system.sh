#!/bin/bash
# The batch program's system layer on Windows under wine, in private
# network and mount namespaces (its probes bind port 80 of 127.0.0.1):
#  - dux_wine_batch_system_tests (tests/wine/batch_system_tests.cpp);
#  - SHA-256 by the system's CNG against sha256sum of the same files: empty,
#    "abc", 3 MiB of random bytes, and IMAGE when given.
#
#   tests/wine/batch_system.sh TESTS_EXE [IMAGE]
# $WINEPREFIX: the prefix to use (default: a new one, removed at the end).
set -euo pipefail

if [ "${1:-}" != --in-netns ]; then
  (($# == 1 || $# == 2)) || { echo "usage: $0 TESTS_EXE [IMAGE]" >&2; exit 2; }
  if [ "$(id -u)" = 0 ]; then
    exec unshare -n -m -- "$0" --in-netns "$@"
  else
    exec unshare -rn -m -- "$0" --in-netns "$@"
  fi
fi
shift
exe=$(realpath "$1") image=${2:+$(realpath "$2")}
work=$(mktemp -d /tmp/dux-wine-batch-system.XXXXXX)
source "$(dirname "$0")/wine_env.sh"
use_wine_for "$exe"
export WINEPREFIX=${WINEPREFIX:-$work/prefix} WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ip link set lo up
status=0

log=$(timeout 600 "$wine" "$exe" 2>&1 | tr -d '\r') || true
printf '%s\n' "$log" | grep -E '^\[  (FAILED|PASSED)  \]|^\[==========\]|ended .* after its parent' || true
if ! grep -q '^\[  PASSED  \]' <<<"$log" || grep -q '^\[  FAILED  \]' <<<"$log"; then
  printf '%s\n' "$log" | tail -40
  echo "$exe: FAILED"
  status=1
fi

# The same bytes through both digests.
cd "$work"
: >empty
printf abc >abc
head -c 3145728 /dev/urandom >random
files=(empty abc random)
if [ -n "$image" ]; then cp "$image" image.bin; files+=(image.bin); fi
want=$(sha256sum "${files[@]}")
got=$(timeout 120 "$wine" "$exe" --sha256 "${files[@]}" 2>&1 | tr -d '\r') || true
if [ "$got" = "$want" ]; then
  echo "SHA-256 of ${files[*]}: as sha256sum says"
else
  printf 'SHA-256 by the Windows layer:\n%s\nby sha256sum:\n%s\nFAILED\n' "$got" "$want"
  status=1
fi
exit $status
