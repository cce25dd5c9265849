#!/bin/bash
# A build folder whose path holds '+', '(', ')', spaces and "c++": it
# configures, dux-upgrade-batch builds alone, and the synthetic image is
# labelled (package.env, --version) and refused without --test-image as in
# any other folder.
#
#   check_build_path.sh SOURCE PARENT [COMPILER_LAUNCHER]
#
# The build stays under PARENT, so that a later run builds only what
# changed.
set -u
src=$1 parent=$2 launcher=${3:-}
build="$parent/c++/dux+fix (copy 1)/build"
fail() {
  echo "FAIL: $*"
  exit 1
}
mkdir -p "$build" || fail "mkdir $build"
args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DDUX_BUILD_TESTS=OFF)
[ -n "$launcher" ] && args+=(-DCMAKE_CXX_COMPILER_LAUNCHER="$launcher"
  -DCMAKE_C_COMPILER_LAUNCHER="$launcher")
cmake -S "$src" -B "$build" "${args[@]}" >"$parent/configure.log" 2>&1 ||
  fail "configure in $build: $(tail -n 20 "$parent/configure.log")"
label="synthetic test image for the simulated device, not firmware for a real device"
grep -qxF "DUX_IMAGE_LABEL='$label'" "$build/package.env" ||
  fail "package.env: $(grep DUX_IMAGE_LABEL "$build/package.env")"
nice cmake --build "$build" -j2 --target dux-upgrade-batch \
  >"$parent/build.log" 2>&1 ||
  fail "build of dux-upgrade-batch alone: $(tail -n 20 "$parent/build.log")"
batch="$build/platform/batch/dux-upgrade-batch"
"$batch" --version | grep -qxF "firmware: 7.2.19c ($label)" ||
  fail "--version: $("$batch" --version)"
# Refused before any device (none is listening there).
"$batch" 127.0.0.2 >"$parent/out" 2>"$parent/err"
status=$?
[ $status = 64 ] || fail "without --test-image: status $status"
grep -qF "this program carries a synthetic test image" "$parent/err" ||
  fail "without --test-image: $(cat "$parent/err")"
echo "ok: $build configures and builds; the synthetic image is labelled and refused"
