#!/bin/bash
# Runs dux-upgrade in a real terminal (tmux, 80 x 24) on the test network of
# tests/support/test_network.h: the device (the simulated one) at 10.77.0.2
# in a namespace of its own behind a veth link, the PC with a bridge, a
# second wired interface and a tunnel made before its LAN interface. The address dialog must
# preselect 10.77.0.1; the device must see every HTTP request come from
# 10.77.0.1 (the first from port 23456), be told to fetch from 10.77.0.1 and
# receive the image byte for byte; the wizard ends in the success dialog with
# status 0.
#
#   segment_e2e.sh DUX_UPGRADE DUXSIM IMAGE DUX_TEST_NETWORK IN_NETNS
set -u

dux=$1 sim=$2 image=$3 testnet=$4 innetns=$5

if [ -z "${DUX_DEVICE_NS_PID:-}" ]; then
  # The LAN interface made last: interface order alone would not put it first.
  exec "$innetns" "$testnet" --lan-last -- "$0" "$@"
fi

work=$(mktemp -d)
sock=$work/tmux.sock
simpid=
cleanup() {
  # The wizard first, by its PID: it need not end with its terminal.
  local pane
  pane=$(cat "$work/pane.pid" 2>/dev/null)
  if [ -n "$pane" ]; then
    for child in $(cat "/proc/$pane/task/$pane/children" 2>/dev/null); do
      kill -9 "$child" 2>/dev/null
    done
  fi
  tmux -S "$sock" kill-server 2>/dev/null
  [ -n "$simpid" ] && kill "$simpid" 2>/dev/null && wait "$simpid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

screen() { tmux -S "$sock" capture-pane -p -t dux 2>/dev/null; }
fail() {
  echo "FAIL: $*"
  echo "--- screen ---"
  screen
  echo "--- device events ---"
  cat "$work/events" 2>/dev/null
  exit 1
}
wait_for() {
  local text=$1 seconds=$2 i
  for ((i = 0; i < seconds * 10; i++)); do
    screen | grep -qF -- "$text" && return 0
    sleep 0.1
  done
  fail "no \"$text\" on the screen within ${seconds}s"
}
keys() { tmux -S "$sock" send-keys -t dux "$@"; }
type_text() { tmux -S "$sock" send-keys -t dux -l "$1"; }

nsenter -t "$DUX_DEVICE_NS_PID" -n "$sim" --address 10.77.0.2 \
  --http-port 80 --flash-time 500 --events "$work/events" \
  --save "$work/received.bin" >"$work/sim.log" 2>&1 &
simpid=$!

cat >"$work/pane.sh" <<PANE
echo \$\$ >"$work/pane.pid"
"$dux"
echo "EXIT=\$?"
sleep 600
PANE
tmux -S "$sock" -f /dev/null new-session -d -s dux -x 80 -y 24 \
  "bash $work/pane.sh" || fail "cannot start tmux"

wait_for "[ Continue ]" 20
keys Tab
keys Enter
wait_for "Please enter IP address" 10
screen | grep -qF "Your IP Address[10.77.0.1 " ||
  fail "10.77.0.1 is not the preselected address"
type_text "10.77.0.2"
wait_for "10 .  77 .   0 .   2" 5
keys Enter
wait_for "Confirm Upgrade" 30
keys Enter
wait_for "Waiting For Firmware Download" 30
# The transfer, then the wizard's fixed wait while the device writes its
# flash, then the version check.
wait_for "Upgrade Successful!" 300
screen | grep -qF "DUX@10.77.0.2 Upgrade Successful!" ||
  fail "success caption without the device address"
keys Enter
wait_for "EXIT=0" 10

kill "$simpid" 2>/dev/null
wait "$simpid" 2>/dev/null
simpid=
# The first connection is the wizard's status request; all come from the
# chosen address.
connects=$(grep '^connect ' "$work/events")
[ "$(echo "$connects" | head -n 1)" = "connect 10.77.0.1:23456" ] ||
  fail "first request not from 10.77.0.1:23456: $connects"
echo "$connects" | grep -qv '^connect 10\.77\.0\.1:' &&
  fail "a request from another address: $connects"
grep -q '^upgrade 10\.77\.0\.1:69/dux' "$work/events" ||
  fail "the trigger does not name 10.77.0.1:69"
cmp -s "$work/received.bin" "$image" || fail "the image arrived altered"
echo "PASS: upgrade across the segment from 10.77.0.1"
