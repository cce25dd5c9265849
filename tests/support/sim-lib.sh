# shellcheck shell=bash
# Sourced by the tests that run a frontend against the simulated device: the
# private network namespace, the image's version and the device's process.
# The sourcing script has `work` (its directory of files, from work-lib.sh)
# before it starts the device.

# Runs the script again (the command line given) in a network namespace of
# its own unless the variable named first says it already runs there: as
# root with unshare -n, otherwise as root of a new user namespace. There it
# brings up the loopback interface.
in_private_netns() {
  local var=$1
  shift
  if [ -z "${!var:-}" ]; then
    export "$var=1"
    if [ "$(id -u)" = 0 ]; then
      exec unshare -n -- "$@"
    else
      exec unshare -rn -- "$@"
    fi
  fi
  ip link set lo up || { echo "FAIL: cannot bring up lo"; exit 1; }
}

# The version text at offset 92 of the image header.
image_version() {
  dd if="$1" bs=1 skip=92 count=36 2>/dev/null | tr '\0' '\n' | head -n 1
}

# Starts the device (the command given, duxsim or a wrapper of it) in the
# background, its output in $work/sim.log; its process id in simpid.
simpid=
start_sim() {
  "$@" >"$work/sim.log" 2>&1 &
  simpid=$!
}

# Ends the device, if it runs, and waits for it.
stop_sim() {
  [ -n "$simpid" ] && kill "$simpid" 2>/dev/null && wait "$simpid" 2>/dev/null
  simpid=
}

# Several devices: `start_device LOG COMMAND...` starts one (duxsim or a
# wrapper of it) in the background, its output in LOG, its process id added
# to simpids; `wait_device_up LOG` waits up to 10 s for its web server
# (fail, of work-lib.sh, when it does not come); `stop_devices` ends them
# all and waits for them (for on_exit).
simpids=()
start_device() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 &
  simpids+=($!)
}
wait_device_up() {
  local _
  for _ in $(seq 100); do
    grep -qF "web server on" "$1" && return 0
    sleep 0.1
  done
  fail "the device of $1 did not come up: $(tail -n 5 "$1")"
}
stop_devices() {
  local pid
  for pid in "${simpids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${simpids[@]}"; do wait "$pid" 2>/dev/null; done
}

# A device at 127.0.0.N: `device N OPTION...` starts duxsim there (flash of
# 300 ms, what it receives saved as $work/img.N and .1, .2 ... for each
# image, its events in $work/events.N, its output in $work/sim.N.log);
# `devices_up N...` waits for each one's web server.
device() {
  local n=$1
  shift
  start_device "$work/sim.$n.log" "$sim" --address "127.0.0.$n" \
    --flash-time 300 --save "$work/img.$n" --events "$work/events.$n" "$@"
}
devices_up() {
  local n
  for n in "$@"; do wait_device_up "$work/sim.$n.log"; done
}
