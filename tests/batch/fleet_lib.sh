# shellcheck shell=bash
# Sourced by the scripts that run dux-upgrade-batch against simulated
# devices (fleet_test.sh, fleet_faults.sh): the work folder, the devices,
# the run and the failure report. The sourcing script sets batch, sim,
# image and here, and runs in its private network namespace.
. "$here/../support/work-lib.sh"
sims=()
fleet_cleanup() {
  [ -n "${pid:-}" ] && kill -KILL "$pid" 2>/dev/null
  for p in "${sims[@]}"; do kill "$p" 2>/dev/null; done
  stop_devices
  wait 2>/dev/null
  [ -n "${sock:-}" ] && tmux -S "$sock" kill-server 2>/dev/null
}
on_exit fleet_cleanup
fail_context() {
  for f in "$work"/err "$work"/out; do
    [ -s "$f" ] && { echo "--- $(basename "$f") ---"; tail -n 30 "$f"; }
  done
}
version=$(image_version "$image")
checker=$here/check_events.py

same_bytes() {
  cmp -s "$1" "$2" || fail "$1 differs from $2 ($(stat -c %s "$1" 2>&1) bytes)"
}

# Runs the program with the arguments given; stdout in $work/out, stderr in
# $work/err, the status in $status.
run() {
  "$batch" "$@" >"$work/out" 2>"$work/err"
  status=$?
}
