#!/bin/bash
# dux-upgrade-batch against what goes wrong around a fleet run, with
# simulated devices at 127.0.0.x in a private network namespace (the
# program with the fast clock).
#
#   fleet_faults.sh MODE BATCH DUXSIM IMAGE
#
# nohup:   started with SIGHUP ignored (nohup), a SIGHUP to the program and
#          its devices' processes changes nothing: every device upgraded,
#          status 0; started plainly, a SIGHUP ends the run "interrupted by
#          SIGHUP".
# DUX_KEEP=1 keeps the work folder.
set -u
mode=$1 batch=$2 sim=$3 image=$4
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/sim-lib.sh"
in_private_netns DUX_BATCH_IN_NETNS "$0" "$@"

. "$here/fleet_lib.sh"

# Waits (at most 15 s) until the file $1 holds the text $2.
wait_for() {
  local i
  for ((i = 0; i < 300; i++)); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  fail "no '$2' in $1"
}

# The number of trigger requests the device at 127.0.0.$1 logged.
triggers() {
  grep -c "^upgrade " "$work/events.$1" 2>/dev/null
}

case $mode in
nohup)
  for n in 2 3 4 5; do device $n; done
  devices_up 2 3 4 5
  # As nohup leaves it: SIGHUP ignored from the start.
  (
    trap '' HUP
    exec "$batch" --json --report "$work/report" 127.0.0.2 127.0.0.3
  ) >"$work/out" 2>"$work/err" &
  pid=$!
  wait_for "$work/out" '"event":"trigger"'
  kill -HUP $pid $(ps --ppid $pid -o pid=)
  wait $pid
  status=$?
  pid=
  printf '%s\n' "127.0.0.2 upgraded" "127.0.0.3 upgraded" >"$work/expect"
  python3 "$checker" "$work/out" $status --report "$work/report" \
    --expect "$work/expect" || fail "SIGHUP ignored at the start"
  # Without nohup, SIGHUP ends the run.
  "$batch" --json --report "$work/report" 127.0.0.4 127.0.0.5 \
    >"$work/out" 2>"$work/err" &
  pid=$!
  wait_for "$work/out" '"event":"trigger"'
  kill -HUP $pid
  wait $pid
  status=$?
  pid=
  [ $status = 1 ] || fail "SIGHUP: status $status"
  grep -q '"code":"interrupted","ok":false,"changed":true,"message":"interrupted by SIGHUP' \
    "$work/out" || fail "SIGHUP: no device interrupted by SIGHUP"
  echo "PASS: SIGHUP ignored under nohup, an end otherwise"
  ;;

*)
  echo "unknown mode $mode"
  exit 2
  ;;
esac
