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

. "$(dirname "$0")/tmux-lib.sh"
e2e_begin
# The wizard first, by its PID: it need not end with its terminal.
end_wizard() {
  local pane
  pane=$(cat "$work/pane.pid" 2>/dev/null)
  if [ -n "$pane" ]; then
    for child in $(cat "/proc/$pane/task/$pane/children" 2>/dev/null); do
      kill -9 "$child" 2>/dev/null
    done
  fi
}
on_exit end_wizard

fail_details() {
  echo "--- device events ---"
  cat "$work/events" 2>/dev/null
}

start_sim nsenter -t "$DUX_DEVICE_NS_PID" -n "$sim" --address 10.77.0.2 \
  --http-port 80 --flash-time 500 --events "$work/events" \
  --save "$work/received.bin"

cat >"$work/pane.sh" <<PANE
echo \$\$ >"$work/pane.pid"
"$dux"
echo "EXIT=\$?"
sleep 600
PANE
start_tmux 80 24 "bash $work/pane.sh"

wait_for "[ Continue ]" 20
keys Tab
keys Enter
wait_for "Please enter IP address" 10
screen | grep -qF "Your IP Address [10.77.0.1 " ||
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

stop_sim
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
