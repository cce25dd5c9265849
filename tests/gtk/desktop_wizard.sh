#!/bin/bash
# Runs the desktop program on a private virtual display (Xvfb) against the
# simulated device, and plays the user with xdotool: windows are found by
# their captions, keys go to the focused window, clicks to a button's place.
#
#   desktop_wizard.sh MODE DUX_UPGRADE_GTK DUXSIM IMAGE [TFTP_BIND_HELPER]
#
# upgrade:         the whole upgrade: warning, address typed, password (OK
#                  reached with Tab in the dialog's own order),
#                  confirmation, upload, flash wait (the program's clock runs
#                  20 times faster: about 5 s instead of 105 s), success
#                  dialog, OK; status 0 and the image byte-exact on the
#                  device's side.
# cancel:          Esc in the warning (modal), the close box of the address
#                  dialog (modal), Esc (which does nothing) and the Cancel
#                  button of the modeless waiting dialog of the listener
#                  thread, whose abort message is dismissed with Enter: each
#                  ends the program, status 0.
# invalid_address: OK with an empty address shows "Invalid IP Address" in a
#                  box captioned "Error"; after it the address dialog is still
#                  there with the focus on the address, which takes the
#                  address typed next, and the wizard goes on.
# signals:         SIGHUP and SIGTERM in the warning (modal, main thread), the
#                  waiting dialog (modeless, listener thread) and the abort
#                  message (modal box of the listener thread): each ends the
#                  program within 1 s with status 0.
# display_lost:    the display goes away under the warning: status 0.
# accessibility:   DUX_UPGRADE_GTK is dux-gtk-gallery: every dialog and
#                  message box is read through the accessibility bus
#                  (accessibility_check.py dialogs, on a session bus of its
#                  own with the accessibility bus launcher): every control
#                  that takes the focus has a name a screen reader can
#                  speak, taken from its label where it has one.
# helper:          the program, which carries no privilege, beside the
#                  helper TFTP_BIND_HELPER with cap_net_bind_service,
#                  root:users mode 0750 (as the package installs it, with its
#                  own group), run as nobody: in the group, the whole upgrade
#                  binds UDP port 69 through the helper and delivers the image
#                  byte for byte; not in it, "Upgrade Failed: Can't bind TFTP
#                  listener socket", status 0, and the line on standard error
#                  that tells the command which adds the user to the group.
#                  Needs root (77 = skipped without).
# packaged:        DUX_UPGRADE_GTK is the program unpacked from its package,
#                  its helper set up by the package's postinst (group
#                  dux-upgrade); run as nobody in that group on a session bus
#                  of its own with the accessibility bus: the program is on
#                  the accessibility bus under its name, the toolkit does not
#                  complain of secure mode, the listener binds UDP port 69
#                  through the helper and the device receives the image byte
#                  for byte; SIGTERM then ends it (the flash wait is the
#                  model's, about 105 s). Needs root (77 = skipped without).
# warning:         the first window, read through the accessibility bus (on
#                  a session bus of its own): the warning dialog of a build
#                  that carries its generated image names that image first,
#                  "synthetic test image for the simulated device, not
#                  firmware for a real device", then the whole warning;
#                  SIGTERM then ends the program with status 0.
# screen_reader:   the whole upgrade on a session bus of its own with the
#                  accessibility bus, every event on it recorded
#                  (accessibility_check.py record, which also reads each
#                  window as it becomes active, as a reader does; the test
#                  waits for that before it acts in a window): Down in the
#                  warning's text; the open address list (Alt+Y) has its
#                  focused item named by its address; OK without an
#                  address ("Invalid IP Address"), then the whole address
#                  pasted into its first part; a password the device
#                  refuses typed, its last character taken back with
#                  Backspace (the box reads bullets only), then the
#                  device's own pasted with a line break; both passwords
#                  of characters no other text of the run holds. The device
#                  must see one refused login and one accepted ("auth
#                  ok"), the image byte for byte. Then the program again on
#                  the same bus, the password typed, to Cancel in the
#                  waiting dialog and its abort message.
#                  accessibility_check.py heard judges the events: no
#                  password character anywhere, the progress said 5 times
#                  or more and at most 3 times a second (8 in any one), the
#                  upload window's name without a byte count, the selected
#                  address heard with the focused list, the version in the
#                  success dialog's description, "Upgrade Failed: User
#                  Abort" heard, caret events from the warning's start,
#                  each window heard with its own control focused and no
#                  other before it.
# exit_race:       DUX_UPGRADE_GTK is dux-gtk-exit-race: 30 runs, each ending
#                  the process from another thread while the UI thread
#                  draws, after 100 to 400 ms; every one must end with
#                  status 0 within 10 s.
#
# The run happens in a private network namespace (loopback only), where the
# virtual display runs too.
set -u

mode=$1 dux=$2 sim=$3 image=$4 helper=${5:-}
if { [ "$mode" = helper ] || [ "$mode" = packaged ]; } && [ "$(id -u)" != 0 ]
then
  echo "SKIP: needs root to run the program as another user"
  exit 77
fi

. "$(dirname "$0")/../support/sim-lib.sh"
. "$(dirname "$0")/../../scripts/lib/xvfb.sh"
in_private_netns DUX_DESKTOP_IN_NETNS "$0" "$@"

work=$(mktemp -d)
xpid= duxpid=
cleanup() {
  [ -n "$duxpid" ] && kill -KILL "$duxpid" 2>/dev/null
  [ -s "$work/app-pid" ] && kill -KILL "$(cat "$work/app-pid")" 2>/dev/null
  [ -n "${recorder:-}" ] && kill "$recorder" 2>/dev/null
  [ -n "${clip:-}" ] && kill "$clip" 2>/dev/null
  stop_sim
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "--- windows ---"
  xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null
  echo "--- program's output ---"
  tail -n 20 "$work/dux.log" 2>/dev/null
  echo "--- simulated device log ---"
  tail -n 20 "$work/sim.log" 2>/dev/null
  exit 1
}

# A virtual display of our own: the first free number from 200 up (other
# tests use lower ones).
start_display() {
  start_xvfb 200 249 1280x1024x24 "$work/xvfb.log" ||
    fail "no free display between :200 and :249"
  xpid=$XVFB_PID
}

# The toolkit on X11 without GL, without an accessibility or session bus.
export GDK_BACKEND=x11 GSK_RENDERER=cairo GTK_A11Y=none NO_AT_BRIDGE=1
export GSETTINGS_BACKEND=memory XDG_RUNTIME_DIR=$work/runtime
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
mkdir -m 700 "$work/runtime"

# The id of the visible window whose caption is exactly `caption`, waited for
# (10 polls a second, at most `seconds` seconds).
window() {
  local caption=$1 seconds=$2 i id
  for ((i = 0; i < seconds * 10; i++)); do
    id=$(xdotool search --onlyvisible --name "^${caption}\$" 2>/dev/null | tail -n 1)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  return 1
}
gone() {
  local caption=$1 seconds=$2 i
  for ((i = 0; i < seconds * 10; i++)); do
    [ -z "$(xdotool search --onlyvisible --name "^${caption}\$" 2>/dev/null)" ] &&
      return 0
    sleep 0.1
  done
  return 1
}

# Focuses the window (as a window manager would on a click) and sends keys.
focus() { xdotool windowfocus --sync "$1" 2>/dev/null || sleep 0.2; }
keys() {
  local id=$1
  shift
  focus "$id"
  xdotool key --delay 60 "$@"
}
type_text() {
  focus "$1"
  xdotool type --delay 60 "$2"
}
# A click at x, y (pixels) inside the window.
click() {
  xdotool mousemove --window "$1" "$2" "$3" click 1
}

version=$(image_version "$image")
[ -n "$version" ] || fail "no version text in $image"

start_display
# In the screen reader's run: a password refused and the device's own, of
# characters that no other text of the run holds.
wrong_password='{~}^' device_password='`|`|'
password=admin
[ "$mode" = screen_reader ] && password=$device_password
simargs=(--address 127.0.0.2 --http-port 80 --password "$password"
         --flash-time 500 --events "$work/events" --save "$work/received")
case $mode in
# A device that takes a millisecond over each ACK: the upload dialog stays
# several seconds, so a loaded machine's slow window searches still see it.
upgrade | helper | packaged | screen_reader) simargs+=(--ack-delay 1) ;;
*) simargs+=(--tftp-delay 600000) ;;
esac
start_sim "$sim" "${simargs[@]}"

# The command that runs the program (run_as: the user and groups, if any).
run_as=()
start_wizard() {
  rm -f "$work/status" "$work/pid"
  (sh -c 'p=$1; shift; echo $$ >"$p"; exec "$@"' wizard "$work/pid" \
    "${run_as[@]}" "$dux" >"$work/dux.log" 2>&1
   echo $? >"$work/status") &
  local i
  for ((i = 0; i < 50; i++)); do
    [ -s "$work/pid" ] && break
    sleep 0.1
  done
  duxpid=$(cat "$work/pid" 2>/dev/null)
  [ -n "$duxpid" ] || fail "the program did not start"
}

# Waits for the program's end (at most `seconds`), checks status 0.
ended() {
  local what=$1 seconds=$2 i
  for ((i = 0; i < seconds * 20; i++)); do
    [ -s "$work/status" ] && break
    sleep 0.05
  done
  [ -s "$work/status" ] || fail "$what: the program is still running"
  [ "$(cat "$work/status")" = 0 ] ||
    fail "$what: exit status $(cat "$work/status"), not 0"
  duxpid=
}

caption_re=".* Firmware Upgrade"

# $work/session.sh, run under dbus-run-session: the accessibility bus, the
# commands read from standard input, then the bus ended and the last
# command's status returned.
session_script() {
  {
    echo '/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &'
    echo 'launcher=$!'
    cat
    printf '%s\n' 'status=$?' 'kill "$launcher"' 'exit $status'
  } >"$work/session.sh"
}

walk_to_address() {
  local w
  w=$(window "$caption_re" 20) || fail "no warning dialog"
  # The warning focuses Cancel, its default button; Continue's access key
  # is Alt+C (Cancel, after it in the template, has Alt+A).
  keys "$w" alt+c
  gone "$caption_re" 5 || true
  addr=$(window "$caption_re" 10) || fail "no address dialog"
  [ "$addr" != "$w" ] || fail "the warning is still open after Continue"
}

# From the address dialog, its focus on the address, to the confirmation.
# `typed` goes into the password box; other than "admin", password_typed
# (defined by the caller) is run next, to mend it and look at the box.
address_to_confirm() {
  local typed=${1:-admin} w
  type_text "$addr" "127.0.0.2"
  keys "$addr" Return
  w=$(window "Enter Password Information" 30) || fail "no password dialog"
  # The user box shows admin; the focus is in the password box. Tab walks
  # the template's order: the text below it, then OK (the geometric order
  # would reach OK, then Cancel).
  type_text "$w" "$typed"
  [ "$typed" = admin ] || password_typed "$w"
  keys "$w" Tab Tab Return
  confirm=$(window "Confirm Upgrade to Ver\\. $version" 30) ||
    fail "no confirmation dialog"
}

walk_to_confirm() {
  walk_to_address
  address_to_confirm
}

walk_to_waiting() {
  walk_to_confirm
  keys "$confirm" Return
  waiting=$(window "Waiting For Firmware Download Request From DUX" 30) ||
    fail "no waiting dialog"
}

signal_and_check() {
  local sig=$1 what=$2 t0 t1 ms i
  t0=$(date +%s%N)
  kill -"$sig" "$duxpid" || fail "$what: cannot send SIG$sig"
  for ((i = 0; i < 250; i++)); do
    [ -s "$work/status" ] && break
    sleep 0.02
  done
  t1=$(date +%s%N)
  ms=$(((t1 - t0) / 1000000))
  [ -s "$work/status" ] || fail "$what: SIG$sig: still running 5 s later"
  echo "SIG$sig during $what: ended after about $ms ms"
  ((ms <= 1000)) || fail "$what: SIG$sig: the end took $ms ms (limit 1000)"
  ended "$what" 1
}

# The whole upgrade from the waiting dialog on: the success dialog, OK,
# status 0, the image byte for byte on the device's side.
upgrade_to_end() {
  # The upload dialog's caption counts the bytes, then names the flash wait.
  window "Uploading Target Firmware to DUX@127\\.0\\.0\\.2 [0-9]*/[0-9]* Bytes" 30 \
    >/dev/null || fail "no upload dialog"
  window "Updating Target Firmware to DUX@127\\.0\\.0\\.2" 30 >/dev/null ||
    fail "no flash wait"
  w=$(window "DUX@127\\.0\\.0\\.2 Upgrade Successful!" 40) ||
    fail "no success dialog"
  keys "$w" Return
  ended "OK in the success dialog" 10
  cmp "$image" "$work/received" || fail "the device received another image"
}

case $mode in
packaged)
  unset GTK_A11Y NO_AT_BRIDGE
  mkdir -m 700 "$work/nobody" && chown nobody "$work/nobody"
  chmod 755 "$work"
  # The session: the accessibility bus, the program, and a screen reader's
  # look at the bus once the program runs.
  session_script <<SESSION
"\$1" &
echo \$! >"$work/nobody/pid"
/usr/bin/python3 "$(cd "$(dirname "$0")" && pwd)/accessibility_check.py" \
  listed "DUX Firmware Upgrade" 20 >"$work/nobody/listed" 2>&1
wait \$(cat "$work/nobody/pid")
SESSION
  run_as=(setpriv --reuid=nobody --regid=nogroup --groups=dux-upgrade --
          env XDG_RUNTIME_DIR="$work/nobody" HOME="$work/nobody"
          dbus-run-session -- sh "$work/session.sh")
  start_wizard
  walk_to_waiting
  for ((i = 0; i < 300; i++)); do
    grep -q "^PASS\|^FAIL" "$work/nobody/listed" 2>/dev/null && break
    sleep 0.1
  done
  cat "$work/nobody/listed"
  grep -q "^PASS" "$work/nobody/listed" ||
    fail "not on the accessibility bus as \"DUX Firmware Upgrade\""
  grep -F "AT_SECURE" "$work/dux.log" && fail "the toolkit runs in secure mode"
  # (The device announces "done" before it writes the image out, "saved"
  # after.)
  for ((i = 0; i < 600; i++)); do
    grep -qx "saved $work/received" "$work/events" 2>/dev/null && break
    sleep 0.1
  done
  grep -q "^upgrade 127\.0\.0\.1:69/" "$work/events" ||
    fail "not UDP port 69: $(grep ^upgrade "$work/events")"
  grep -q "^done .* ok" "$work/events" || fail "the transfer did not end well"
  cmp "$image" "$work/received" || fail "the device received another image"
  kill -TERM "$(cat "$work/nobody/pid")"
  ended "SIGTERM in the flash wait" 10
  echo "PASS: the packaged program on the accessibility bus, UDP port 69" \
    "through its helper, the image byte for byte"
  ;;
helper)
  # As the package installs them: the program without a capability, the
  # helper beside it (where a build's program finds it) with one, for its
  # group only.
  bin=$work/bin
  mkdir "$bin"
  cp "$dux" "$bin/dux-upgrade-gtk" && cp "$helper" "$bin/dux-tftp-bind" ||
    fail "cannot copy the program and the helper"
  chown root:users "$bin/dux-tftp-bind" && chmod 0750 "$bin/dux-tftp-bind" &&
    chmod 0755 "$work" "$bin" "$bin/dux-upgrade-gtk" &&
    setcap cap_net_bind_service=+ep "$bin/dux-tftp-bind" ||
    fail "cannot install the helper"
  dux=$bin/dux-upgrade-gtk
  mkdir -m 700 "$work/nobody" && chown nobody "$work/nobody"
  as_nobody=(setpriv --reuid=nobody --regid=nogroup)
  session=(env XDG_RUNTIME_DIR="$work/nobody" HOME="$work/nobody")

  run_as=("${as_nobody[@]}" --groups=users -- "${session[@]}")
  start_wizard
  walk_to_waiting
  upgrade_to_end
  grep -q "^upgrade 127\.0\.0\.1:69/" "$work/events" ||
    fail "not UDP port 69: $(grep ^upgrade "$work/events")"
  grep -q "cap_net_bind_service\|adduser" "$work/dux.log" &&
    fail "a hint after an upgrade that worked"
  echo "in the group: the upgrade bound UDP port 69, the image byte for byte"

  run_as=("${as_nobody[@]}" --clear-groups -- "${session[@]}")
  start_wizard
  walk_to_confirm
  keys "$confirm" Return
  box=$(window "DUX Firwmare Upgrade Error" 30) || fail "no bind failure"
  keys "$box" Return
  ended "the bind failure" 10
  hint=$(grep -F "adduser" "$work/dux.log")
  echo "not in the group: $hint"
  [ "$(printf '%s\n' "$hint" | grep -c .)" = 1 ] || fail "not one line: $hint"
  echo "$hint" | grep -qF "is left to $bin/dux-tftp-bind, which only the members of the group users may run" ||
    fail "the hint does not name the helper and its group"
  echo "$hint" | grep -qF "sudo adduser nobody users (then log in again)" ||
    fail "the hint does not give the command"
  [ -z "$(getcap "$dux")" ] || fail "the program carries a capability"
  echo "PASS: through the helper in its group; the hint outside it"
  ;;
warning)
  unset GTK_A11Y NO_AT_BRIDGE
  session_script <<SESSION
"\$1" &
program=\$!
/usr/bin/python3 "$(cd "$(dirname "$0")" && pwd)/accessibility_check.py" \
  names "DUX Firmware Upgrade" 20 >"$work/names" 2>"$work/names-warnings"
kill -TERM \$program
wait \$program
SESSION
  run_as=(dbus-run-session -- sh "$work/session.sh")
  start_wizard
  ended "SIGTERM in the warning" 30
  # The bus library's warnings apart (a loaded run's first line was one).
  cat "$work/names-warnings" "$work/names"
  said=$(tr '\n' ' ' <"$work/names")
  [ "$(head -n 1 "$work/names")" = "DUXT6eM Firmware Upgrade" ] ||
    fail "the first window is not the warning"
  for want in "This build carries a synthetic test image for the simulated device, not firmware for a real device. WARNING: Forcing a firmware upgrade on your DUX without prior" \
    "any onus on the end user to upgrade manually."; do
    [[ $said == *"$want"* ]] || fail "the warning does not say \"$want\""
  done
  echo "PASS: the warning names the synthetic image first"
  ;;
accessibility)
  # The toolkit talks to the accessibility bus of a session bus of our own.
  unset GTK_A11Y NO_AT_BRIDGE
  session_script <<'SESSION'
# Debian's own interpreter, which has the bindings (python3-pyatspi).
/usr/bin/python3 "$@"
SESSION
  timeout 120 dbus-run-session -- bash "$work/session.sh" \
    "$(dirname "$0")/accessibility_check.py" dialogs "DUX Firmware Upgrade" \
    "$dux" || fail "the windows are not accessible (see above)"
  ;;
screen_reader)
  # The whole upgrade on a session bus of our own with the accessibility
  # bus, every event on it recorded as a screen reader hears it, through
  # the failure paths on the way: an empty address refused, a password
  # refused by the device; then a second run to the user's abort.
  unset GTK_A11Y NO_AT_BRIDGE
  # The program starts once the recorder listens.
  session_script <<SESSION
echo "\$DBUS_SESSION_BUS_ADDRESS" >"$work/bus.tmp"
mv "$work/bus.tmp" "$work/bus"
i=0
while [ ! -e "$work/go" ] && [ \$i -lt 300 ]; do sleep 0.1; i=\$((i + 1)); done
"\$1" &
echo \$! >"$work/app-pid"
wait \$!
echo \$? >"$work/first-status"
# The second run, once asked for.
i=0
while [ ! -e "$work/go2" ] && [ \$i -lt 600 ]; do sleep 0.1; i=\$((i + 1)); done
[ -e "$work/go2" ] || exit 1
"\$1" &
echo \$! >"$work/app-pid"
wait \$!
SESSION
  run_as=(dbus-run-session -- sh "$work/session.sh")
  start_wizard
  for ((i = 0; i < 100; i++)); do
    [ -s "$work/bus" ] && break
    sleep 0.1
  done
  [ -s "$work/bus" ] || fail "no session bus"
  export DBUS_SESSION_BUS_ADDRESS=$(cat "$work/bus")
  reader() {
    /usr/bin/python3 "$(cd "$(dirname "$0")" && pwd)/accessibility_check.py" \
      "$1" "DUX Firmware Upgrade" "${@:2}"
  }
  checker=$(cd "$(dirname "$0")" && pwd)/accessibility_check.py
  /usr/bin/python3 "$checker" record "$work/heard" >"$work/recorder.log" 2>&1 &
  recorder=$!
  for ((i = 0; i < 100; i++)); do
    grep -q recording "$work/recorder.log" 2>/dev/null && break
    sleep 0.1
  done
  grep -q recording "$work/recorder.log" || fail "the recorder did not start"
  touch "$work/go"
  # What the user copies from: a program of its own, off the bus.
  clip=
  copy() {
    [ -n "$clip" ] && kill "$clip" && wait "$clip" 2>/dev/null
    rm -f "$work/clip.log"
    GTK_A11Y=none /usr/bin/python3 "$checker" clipboard "$1" \
      >"$work/clip.log" 2>&1 &
    clip=$!
    for ((i = 0; i < 100; i++)); do
      grep -q holding "$work/clip.log" 2>/dev/null && break
      sleep 0.1
    done
  }
  # Waits until the recorder has read the window named `caption` as it
  # became active, as a reader does before the user acts.
  # (the count-th time a window of that name opens; 1 unless given).
  read_out() {
    local n
    for ((i = 0; i < 100; i++)); do
      n=$(grep -c "\"type\": \"reader:window\".*\"window\": \"$1\"" \
        "$work/heard")
      ((n >= ${2:-1})) && return 0
      sleep 0.1
    done
    fail "the window \"$1\" was not read as it became active"
  }
  # The warning read line by line: Tab from Cancel into its text, Down.
  w=$(window "$caption_re" 20) || fail "no warning dialog"
  read_out "$caption_re"
  keys "$w" Tab Down Down End
  walk_to_address
  # The list of the local addresses, opened from the keyboard: its
  # focused item is read by its address.
  mapfile -t local < <(ip -4 -o addr show | awk '{ sub("/.*", "", $4); print $4 }')
  keys "$addr" alt+y
  keys "$addr" alt+y
  reader item 10 "${local[@]}" || fail "the address list's items (see above)"
  # Closed again; Tab goes on from the list to the address. OK without an
  # address: "Invalid IP Address"; then the whole address pasted into its
  # first part.
  keys "$addr" Escape Tab Return
  box=$(window "Error" 10) || fail "no \"Error\" box for an empty address"
  read_out "Error"
  keys "$box" Return
  gone "Error" 5 || fail "the Error box stays"
  copy "127.0.0.2"
  keys "$addr" ctrl+v
  keys "$addr" Return
  # A password the device refuses, typed; then the right one pasted with
  # the line break a copy often brings. Neither of them may be heard.
  w=$(window "Enter Password Information" 30) ||
    fail "the pasted address was not taken (no password dialog)"
  read_out "Enter Password Information"
  type_text "$w" "$wrong_password"
  keys "$w" BackSpace
  reader secret 10 "${wrong_password%?}" || fail "the password box (see above)"
  keys "$w" Tab Tab Return
  # The dialog asked for again is a window of its own.
  for ((i = 0; i < 300; i++)); do
    w2=$(window "Enter Password Information" 1) && [ "$w2" != "$w" ] && break
    sleep 0.1
  done
  [ "$w2" != "$w" ] || fail "no second password dialog after a refused password"
  w=$w2
  read_out "Enter Password Information" 2
  copy "$device_password"$'\n'
  keys "$w" ctrl+v
  keys "$w" Tab Tab Return
  kill "$clip" && wait "$clip" 2>/dev/null
  clip=
  confirm=$(window "Confirm Upgrade to Ver\\. $version" 30) ||
    fail "no confirmation dialog"
  read_out "Confirm Upgrade to Ver. $version"
  keys "$confirm" Return
  window "Uploading Target Firmware to DUX@127\\.0\\.0\\.2 [0-9]*/[0-9]* Bytes" 30 \
    >/dev/null || fail "no upload dialog"
  w=$(window "DUX@127\\.0\\.0\\.2 Upgrade Successful!" 60) ||
    fail "no success dialog"
  read_out "DUX@127.0.0.2 Upgrade Successful!"
  keys "$w" Return
  for ((i = 0; i < 100; i++)); do
    [ -s "$work/first-status" ] && break
    sleep 0.1
  done
  [ "$(cat "$work/first-status" 2>/dev/null)" = 0 ] ||
    fail "OK in the success dialog: the program did not end with status 0"
  cmp "$image" "$work/received" || fail "the device received another image"
  # The program again, on the same bus, to the user's abort: Cancel in the
  # waiting dialog (the device, started again, waits before it fetches).
  stop_sim
  start_sim "$sim" "${simargs[@]}" --tftp-delay 600000
  touch "$work/go2"
  w=$(window "$caption_re" 20) || fail "no warning dialog in the second run"
  read_out "$caption_re" 3
  keys "$w" alt+c
  gone "$caption_re" 5 || true
  addr=$(window "$caption_re" 10) || fail "no address dialog"
  type_text "$addr" "127.0.0.2"
  keys "$addr" Return
  w=$(window "Enter Password Information" 30) || fail "no password dialog"
  read_out "Enter Password Information" 3
  type_text "$w" "$device_password"
  keys "$w" Tab Tab Return
  confirm=$(window "Confirm Upgrade to Ver\\. $version" 30) ||
    fail "no confirmation dialog in the second run"
  keys "$confirm" Return
  waiting=$(window "Waiting For Firmware Download Request From DUX" 30) ||
    fail "no waiting dialog"
  read_out "Waiting For Firmware Download Request From DUX" 2
  keys "$waiting" Return
  box=$(window "DUX Firwmare Upgrade Error" 10) || fail "no abort message"
  read_out "DUX Firwmare Upgrade Error"
  keys "$box" Return
  ended "Cancel in the waiting dialog" 10
  # The events still on their way, then the recorder ends.
  sleep 1
  kill -TERM "$recorder" && wait "$recorder"
  recorder=
  # The device's side: the login refused once, then accepted.
  grep -q "^auth bad" "$work/events" || fail "the device saw no refused login"
  grep -qx "auth ok" "$work/events" ||
    fail "the device refused the pasted password (a line break kept?)"
  /usr/bin/python3 "$checker" heard "$work/heard" "$wrong_password" \
    "$device_password" "$version" "${local[@]}" ||
    fail "what a screen reader heard (see above)"
  echo "PASS: no password character heard, the progress announced, the" \
    "address and the version heard, text read line by line"
  ;;
upgrade)
  start_wizard
  walk_to_waiting
  upgrade_to_end
  echo "--- the program's output ---"
  cat "$work/dux.log"
  echo "PASS: whole upgrade; the device holds the image byte for byte"
  ;;
cancel)
  start_wizard
  w=$(window "$caption_re" 20) || fail "no warning dialog"
  keys "$w" Escape
  ended "Esc in the warning" 10

  start_wizard
  walk_to_address
  # The close box sits at the right end of the caption bar.
  width=$(xdotool getwindowgeometry "$addr" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
  click "$addr" $((width - 22)) 22
  ended "the close box of the address dialog" 10

  start_wizard
  walk_to_waiting
  # Esc does nothing in a modeless dialog.
  keys "$waiting" Escape
  sleep 1
  [ -z "$(xdotool search --onlyvisible --name '^DUX Firwmare Upgrade Error$')" ] ||
    fail "Esc aborted the modeless waiting dialog"
  [ -s "$work/status" ] && fail "Esc in the waiting dialog ended the program"
  # Click on Cancel: below the progress bar, in the middle.
  geo=$(xdotool getwindowgeometry "$waiting" | sed -n 's/.*Geometry: //p')
  click "$waiting" $((${geo%x*} / 2)) $((${geo#*x} - 40))
  box=$(window "DUX Firwmare Upgrade Error" 10) ||
    fail "Cancel in the waiting dialog: no abort message"
  gone "Waiting For Firmware Download Request From DUX" 5 ||
    fail "the waiting dialog is still open under the abort message"
  keys "$box" Return
  # The listener thread ends the process: within a second.
  ended "Cancel in the waiting dialog" 1
  echo "PASS: Esc, the close box and Cancel end the program with status 0"
  ;;
invalid_address)
  start_wizard
  walk_to_address
  keys "$addr" Return
  box=$(window "Error" 10) || fail "no \"Error\" box for an empty address"
  keys "$box" Return
  gone "Error" 5 || fail "the Error box stays"
  a2=$(window "$caption_re" 5) || fail "the address dialog closed"
  [ "$a2" = "$addr" ] || fail "another window than the address dialog"
  # No click: the focus must already be on the address.
  type_text "$addr" "127.0.0.2"
  keys "$addr" Return
  window "Enter Password Information" 30 >/dev/null ||
    fail "the address typed after the box was not taken"
  kill -TERM "$duxpid"
  ended "SIGTERM after the password dialog opened" 5
  echo "PASS: Invalid IP Address, then the address dialog goes on"
  ;;
signals)
  for sig in HUP TERM INT; do
    start_wizard
    window "$caption_re" 20 >/dev/null || fail "no warning dialog"
    signal_and_check "$sig" "the warning (modal, main thread)"

    start_wizard
    walk_to_waiting
    signal_and_check "$sig" "the waiting dialog (modeless, listener thread)"

    start_wizard
    walk_to_waiting
    keys "$waiting" Return
    window "DUX Firwmare Upgrade Error" 10 >/dev/null ||
      fail "no abort message"
    signal_and_check "$sig" "the abort message (modal, listener thread)"
  done
  echo "PASS: SIGHUP, SIGTERM and SIGINT end every kind of dialog"
  ;;
exit_race)
  for ((run = 0; run < 30; run++)); do
    ms=$((100 + run * 37 % 300))
    timeout 10 "$dux" "$ms" >"$work/dux.log" 2>&1
    status=$?
    [ $status = 0 ] || fail "run $run (exit after $ms ms): status $status"
  done
  echo "PASS: 30 ends from another thread while drawing, all with status 0"
  ;;
display_lost)
  start_wizard
  window "$caption_re" 20 >/dev/null || fail "no warning dialog"
  kill "$xpid"
  wait "$xpid" 2>/dev/null
  xpid=
  ended "the display went away" 5
  echo "PASS: losing the display ends the program with status 0"
  ;;
*)
  fail "unknown mode $mode"
  ;;
esac
exit 0
