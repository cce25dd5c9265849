#!/bin/bash
# Runs dux-upgrade as an unprivileged user (nobody) in a real terminal (tmux)
# against the simulated device, in a private network namespace where UDP
# port 69 is free.
#
#   unprivileged_e2e.sh refused DUX_UPGRADE DUXSIM IMAGE
#   unprivileged_e2e.sh upgrade DUX_UPGRADE DUXSIM IMAGE
#
# refused: the program (a copy without any capability) cannot bind the TFTP
#          port: it shows "Upgrade Failed: Can't bind TFTP listener socket",
#          ends with status 0, and prints one line on standard error that
#          names the capability and the command to grant it.
# upgrade: the program as given (it must carry cap_net_bind_service) binds
#          UDP port 69 and delivers the whole upgrade; nothing on standard
#          error.
#
# Needs root (to switch to nobody); exits 77 (skipped) without it.
set -u

mode=$1 dux=$2 sim=$3 image=$4

. "$(dirname "$0")/tmux-lib.sh"

if [ "$(id -u)" != 0 ]; then
  echo "SKIP: needs root to run the program as nobody"
  exit 77
fi
in_private_netns DUX_E2E_IN_NETNS "$0" "$@"

e2e_begin
chmod 755 "$work"

fail_details() {
  echo "--- standard error of the program ---"
  cat "$work/stderr" 2>/dev/null
  echo "--- simulated device log ---"
  tail -n 20 "$work/sim.log" 2>/dev/null
}

version=$(image_version "$image")
[ -n "$version" ] || fail "no version text in $image"

case $mode in
  refused)
    # A copy without file capabilities, whatever the given one carries.
    cp "$dux" "$work/dux-upgrade" && chmod 755 "$work/dux-upgrade" ||
      fail "cannot copy $dux"
    prog=$work/dux-upgrade
    ;;
  upgrade)
    prog=$dux
    getcap "$prog" | grep -q cap_net_bind_service ||
      fail "$prog does not carry cap_net_bind_service"
    ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac

start_sim "$sim" --address 127.0.0.2 --http-port 80 --password admin \
  --flash-time 500 --events "$work/events"

# The pane runs the program as nobody, then reports its exit status and
# stays open to be read. A refused run writes its standard error into the
# terminal, where only a line written after the terminal was given back
# stays visible; an upgrade's standard error goes to a file that must stay
# empty.
redirect=
[ "$mode" = upgrade ] && redirect="2>$work/stderr"
cat >"$work/pane.sh" <<PANE
setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$prog" $redirect
echo "EXIT=\$?"
sleep 600
PANE
start_tmux 80 24 "bash $work/pane.sh"

wait_for "[ Continue ]" 20
walk_to_password
walk_past_password
keys Enter

if [ "$mode" = refused ]; then
  wait_for "Upgrade Failed: Can't bind TFTP listener socket" 30
  keys Enter
  wait_for "EXIT=" 10
  screen | grep -qF "EXIT=0" || fail "exit status is not 0"
  # The screen after the end, wrapped lines joined: the shell prompt's
  # lines, then the hint, then the status.
  tmux -S "$sock" capture-pane -p -J -t dux | grep -v '^$' >"$work/after"
  hint=$(grep -F "cap_net_bind_service" "$work/after")
  [ "$(printf '%s\n' "$hint" | grep -c .)" = 1 ] ||
    fail "not one line about the capability: $hint"
  [ "$(grep -A1 -F "cap_net_bind_service" "$work/after" | tail -n 1)" = EXIT=0 ] ||
    fail "the hint is not the last line before the status"
  echo "$hint" | grep -qF " capability cap_net_bind_service;" ||
    fail "the line does not name the capability: $hint"
  echo "$hint" | grep -qF "setcap cap_net_bind_service=+ep $prog" ||
    fail "the line does not give the command for $prog: $hint"
  ! grep -q "^upgrade" "$work/events" ||
    fail "the device was told to fetch from a listener that is not there"
  echo "PASS: $hint"
  exit 0
fi

# The transfer from port 69, the flash wait of the model (about 105 s for
# the default product), the check of the new version.
wait_for "Waiting For Firmware Download" 30
wait_for "Upgrade Successful!" 300
screen | grep -qF "$version" || fail "success dialog without version $version"
keys Enter
wait_for "EXIT=" 10
screen | grep -qF "EXIT=0" || fail "exit status is not 0"
[ ! -s "$work/stderr" ] || fail "standard error is not empty"
grep -q "^upgrade 127\.0\.0\.1:69/" "$work/events" ||
  fail "the listener did not bind UDP port 69: $(grep ^upgrade "$work/events")"
grep -q "^done .* ok" "$work/events" || fail "the device did not get the whole image"
echo "PASS: as nobody, UDP port 69, upgrade to $version"
