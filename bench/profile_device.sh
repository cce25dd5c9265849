#!/bin/sh
# The profile of one device's process of dux-upgrade-batch, phase by phase,
# twice: the fast-clock build upgrades one simulated device (Digest on)
# first under callgrind, whose counts do not depend on the machine's load (a
# count is dumped as each phase begins, so each dump is one phase:
# user-space instructions (Ir) and system calls; under valgrind every clock
# read is a system call, natively it is not, so those are counted apart),
# then natively, its CPU time per phase (bench/phase_cpu.py). Under
# valgrind the program runs some 50 times slower than the device, so its
# counts of waits and receives differ from a native run's. Not a test.
#   bench/profile_device.sh BATCH-FASTCLOCK DUXSIM [OUT-DIR]
# (OUT-DIR, default /tmp/dux-profile: the callgrind files, for
# callgrind_annotate, and what the device and the program wrote)
# Runs itself in a network namespace of its own (tests/support/in-netns).
set -eu
batch=$1 sim=$2 out=${3:-${TMPDIR:-/tmp}/dux-profile}
here=$(cd "$(dirname "$0")" && pwd)
if [ "${DUX_PROFILE_INSIDE:-}" != 1 ]; then
  mkdir -p "$out"
  DUX_PROFILE_INSIDE=1 exec "$here/../tests/support/in-netns" "$0" \
    "$(realpath "$batch")" "$(realpath "$sim")" "$(realpath "$out")"
fi
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 2; }
rm -f "$out"/cg.*
ip addr add 127.0.1.1/8 dev lo 2>/dev/null || true
simpid=
trap 'kill $simpid 2>/dev/null' EXIT
# A fresh device for each run (an upgraded one runs the image already).
start_device() {
  [ -z "$simpid" ] || { kill "$simpid"; wait "$simpid" 2>/dev/null || true; }
  "$sim" --address 127.0.1.1 --password secret --save "$out/device.bin" \
    >"$out/sim.log" 2>&1 &
  simpid=$!
  sleep 0.5
}
start_device
# The device's process begins in RunDeviceProcess (after the fork); the
# phases begin at the status request, the trigger, the transfer, the flash
# wait and the verification.
echo secret | DUX_CLOCK_FACTOR=20 timeout 300 valgrind --tool=callgrind \
  --collect-systime=nsec --callgrind-out-file="$out/cg.%p" \
  --zero-before='RunDeviceProcess*' --dump-before='RunDeviceRequest*' \
  --dump-before='RunUpgradeTrigger*' --dump-before='RunTftpTransfer*' \
  --dump-before='WaitForFlash*' --dump-before='VerifyUpgrade*' \
  "$batch" --test-image --local-address 127.0.0.1 --jobs 1 --json \
  --password-stdin 127.0.1.1 >"$out/events.json" 2>"$out/valgrind.err"
grep -q '"code":"upgraded"' "$out/events.json" ||
  { echo "the device was not upgraded: $out/events.json" >&2; exit 1; }
# The device's process: the profile whose first dump is RunDeviceProcess's.
child=
for f in "$out"/cg.*.1; do
  grep -q 'RunDeviceProcess' "$f" && child=${f%.1}
done
[ -n "$child" ] || { echo "no profile of the device's process" >&2; exit 1; }
# Each dump is a phase (the last file, without a number, is what followed
# the last dump); per phase: user-space instructions, system calls, of them
# clock reads, and the instructions of the events written to the parent
# (inclusive: the JSON and the write).
files="$(ls "$child".* | sed 's/.*\.//' | sort -n | sed "s|^|$child.|") $child"
awk '
  function name(s,   id) {  # "(12) Name" defines, "(12)" refers
    if (match(s, /^\([0-9]+\)/)) {
      id = substr(s, 1, RLENGTH); s = substr(s, RLENGTH + 2)
      if (s != "") names[id] = s; else s = names[id]
    }
    return s
  }
  FNR == 1 { file++; fn = ""; call = 0 }
  /^totals:/ { ir[file] = $2; sys[file] = $3 }
  /^fn=/ { fn = name(substr($0, 4)); clock = fn ~ /clock_gettime/ }
  /^cfn=/ { cfn = name(substr($0, 5)) }
  /^calls=/ { call = 1; next }
  /^[0-9+*-]/ {
    if (call) { if (cfn ~ /SendLocked/ && fn !~ /SendLocked/) send[file] += $2; call = 0 }
    else if (clock) clocks[file] += $3
  }
  END {
    split("fork and start|status page and Digest|trigger, listener waiting|trigger, listener waiting|transfer|flash wait", label, "|")
    for (f = 1; f <= file; ++f) {
      p = f in label ? label[f] : "verification and the end"
      if (!(p in seen)) { seen[p] = 1; order[++k] = p }
      I[p] += ir[f]; S[p] += sys[f] - clocks[f]; C[p] += clocks[f]; E[p] += send[f]
    }
    printf "%-28s %12s %9s %9s %12s\n", "phase", "Ir", "syscalls", "+clock", "events Ir"
    for (i = 1; i <= k; ++i) {
      p = order[i]; tI += I[p]; tS += S[p]; tC += C[p]; tE += E[p]
      printf "%-28s %12d %9d %9d %12d\n", p, I[p], S[p], C[p], E[p]
    }
    printf "%-28s %12d %9d %9d %12d\n", "the whole process", tI, tS, tC, tE
  }' $files
echo
start_device
echo secret | DUX_CLOCK_FACTOR=20 /usr/bin/python3 "$here/phase_cpu.py" \
  "$batch" 127.0.1.1 --test-image --local-address 127.0.0.1 --jobs 1 \
  --password-stdin
