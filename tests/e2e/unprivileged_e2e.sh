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
# capability: a copy that carries cap_net_bind_service, run with TERMINFO
#          naming a directory of the user's with a terminal description whose
#          line drawing has a "Z" for the horizontal line: no such frame
#          shows (a copy without the capability shows it, so the description
#          is one curses takes);
#          in the warning and in the waiting dialog no thread has a
#          capability in its effective set while the permitted set keeps
#          cap_net_bind_service, and the listener still binds UDP port 69.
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
  capability)
    cp "$dux" "$work/dux-upgrade" && chmod 755 "$work/dux-upgrade" &&
      setcap cap_net_bind_service=+ep "$work/dux-upgrade" ||
      fail "cannot make a copy with the capability"
    prog=$work/dux-upgrade
    ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac

# The capabilities of every thread of the program in the pane: "eff prm"
# lines, one a thread.
thread_caps() {
  local pid
  pid=$(pgrep -P "$(tmux -S "$sock" display-message -p -t dux '#{pane_pid}')")
  [ -n "$pid" ] || fail "no program in the pane"
  for f in /proc/"$pid"/task/*/status; do
    awk '/^CapEff:/ { e = $2 } /^CapPrm:/ { p = $2 } END { print e, p }' "$f"
  done
}

# Every thread with nothing effective and cap_net_bind_service (bit 10)
# permitted.
caps_lowered() {
  local where=$1 caps
  caps=$(thread_caps)
  echo "$where: CapEff CapPrm of each thread: $(echo $caps)"
  echo "$caps" | while read -r eff prm; do
    [ "$eff" = 0000000000000000 ] || exit 1
    [ $((0x$prm & 0x400)) != 0 ] || exit 1
  done || fail "$where: capabilities not as they should be: $(echo $caps)"
}

if [ "$mode" = capability ]; then
  # A terminal description of the user's: xterm's, but its horizontal line
  # is drawn as "Z", so a frame drawn from it shows a row of them.
  mkdir -p "$work/terminfo"
  infocmp -x xterm | sed 's/\(acsc=[^,]*\)qq/\1qZ/' >"$work/mine.src" &&
    grep -q 'acsc=[^,]*qZ' "$work/mine.src" &&
    tic -x -o "$work/terminfo" "$work/mine.src" ||
    fail "cannot make a terminal description"
  chmod -R a+rX "$work/terminfo"
  cp "$dux" "$work/plain" && chmod 755 "$work/plain" || fail "cannot copy"
  for run in plain capable; do
    exe=$prog
    [ $run = plain ] && exe=$work/plain
    cat >"$work/pane.sh" <<PANE
setpriv --reuid=nobody --regid=nogroup --clear-groups -- \
  env TERM=xterm TERMINFO="$work/terminfo" "$exe" 2>"$work/stderr"
echo "EXIT=\$?"
sleep 600
PANE
    start_tmux 80 24 "bash $work/pane.sh"
    wait_for "[ Continue ]" 20
    if [ $run = plain ]; then
      screen | grep -qF ZZZZZZZZZZ ||
        fail "the copy without the capability did not use the description"
      # A server of its own for the next run: a new one on this socket may
      # race with this one's shutdown.
      tmux -S "$sock" kill-server
      sock=$work/tmux-capable.sock
      continue
    fi
    screen | grep -qF ZZZZZZZZZZ &&
      fail "the capable program read the user's terminal description"
    caps_lowered "warning dialog"
  done
fi

start_sim "$sim" --address 127.0.0.2 --http-port 80 --password admin \
  --flash-time 500 --events "$work/events"

# The pane runs the program as nobody, then reports its exit status and
# stays open to be read. A refused run writes its standard error into the
# terminal, where only a line written after the terminal was given back
# stays visible; an upgrade's standard error goes to a file that must stay
# empty.
redirect=
[ "$mode" = upgrade ] && redirect="2>$work/stderr"
if [ "$mode" != capability ]; then
  cat >"$work/pane.sh" <<PANE
setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$prog" $redirect
echo "EXIT=\$?"
sleep 600
PANE
  start_tmux 80 24 "bash $work/pane.sh"
  wait_for "[ Continue ]" 20
fi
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
if [ "$mode" = capability ]; then
  caps_lowered "waiting dialog"
  for ((i = 0; i < 100; i++)); do
    grep -q "^upgrade" "$work/events" && break
    sleep 0.1
  done
  grep -q "^upgrade 127\.0\.0\.1:69/" "$work/events" ||
    fail "the listener did not bind UDP port 69: $(grep ^upgrade "$work/events")"
  echo "PASS: no user terminfo read, nothing effective in dialogs, port 69 bound"
  exit 0
fi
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
