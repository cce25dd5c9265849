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

# Starts duxsim at 127.0.0.$1 with the options that follow; what it
# receives is saved as $work/img.$1 (and .1, .2 ... for each image).
device() {
  local n=$1
  shift
  "$sim" --address "127.0.0.$n" --flash-time 300 --save "$work/img.$n" \
    --events "$work/events.$n" "$@" >"$work/sim.$n.log" 2>&1 &
  sims+=($!)
}

# Waits until every device's web server answers.
devices_up() {
  local n i
  for n in "$@"; do
    for ((i = 0; i < 100; i++)); do
      grep -q "web server on" "$work/sim.$n.log" 2>/dev/null && break
      sleep 0.05
    done
    grep -q "web server on" "$work/sim.$n.log" ||
      fail "device 127.0.0.$n did not start: $(cat "$work/sim.$n.log")"
  done
}

same_bytes() {
  cmp -s "$1" "$2" || fail "$1 differs from $2 ($(stat -c %s "$1" 2>&1) bytes)"
}

# Runs the program with the arguments given; stdout in $work/out, stderr in
# $work/err, the status in $status.
run() {
  "$batch" "$@" >"$work/out" 2>"$work/err"
  status=$?
}
