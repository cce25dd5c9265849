#!/bin/bash
# Runs dux-upgrade in a real terminal (a detached tmux session of 80 x 24)
# against the simulated device, typing as a user would, and reads the screen
# back.
#
#   wizard_e2e.sh MODE DUX_UPGRADE DUXSIM IMAGE
#
# upgrade: the whole upgrade through to the success dialog, which must show
#          the version of IMAGE; the program then ends with status 0.
# abort:   Cancel in the dialog that waits for the device's download; the
#          program reports the abort, ends with status 0 and leaves the
#          terminal as it found it.
# signals: SIGHUP and SIGTERM, each sent while one kind of dialog is open: a
#          modal dialog of the main thread (the warning), the modeless
#          waiting dialog of the listener thread, and a modal box of the
#          listener thread (the abort message). Each must end the program
#          within 2 s with status 0 and the terminal settings (stty -g) as
#          they were before the run; the time to the end is printed.
# looks:   what the screen says, at 100 x 30 with NO_COLOR set: the key
#          hints at the bottom belong to the dialog on top (Esc only in the
#          modal ones, Ctrl-C or Enter in the modeless waiting and upload
#          dialogs, Enter: OK over a message box), "Your IP Address" stands
#          apart from its list, the MAC address shows whole, a serial number
#          longer than the screen scrolls inside its box, the progress bars
#          show a percentage, and no colour is sent (reverse video still
#          marks the focus). Then at 80 x 24 without NO_COLOR: colours, the
#          label apart, the warning of the generated image saying so first,
#          every line whole, and Esc in the warning ends the program.
# texts:   the device's texts and the user's typing beyond ASCII, at 80 x 24
#          and 100 x 30 in a UTF-8 terminal: a user name completed by a
#          click into its scrolled box, the password "p\xe4ss" typed as
#          "päss", then the confirmation shows Latin-1 and invalid UTF-8
#          device texts as their Latin-1 characters (U+FFFD for the C1
#          controls), each in its own cell, with nothing of the password
#          dialog left in their boxes, and the whole MAC address.
#
# small:   at 60 x 20 and 40 x 12, each dialog
#          on the road to the waiting dialog shows, scrolled through, every
#          word it shows on a large screen (its caption's included), in a
#          whole frame, and no word of its caption cut in the top edge; Alt
#          with a letter does not cancel; after a resize from 40 x 12 to
#          100 x 30 the dialog is centred. Then in the C locale a password
#          typed with a character the locale lacks arrives without it, whole.
# smallest: the same dialogs at 32 x 10.
# toosmall: below 32 x 10 the screen shows the notice in whole words, down
#          to 2 x 1; at 31 x 9 keys do nothing: Enter in the confirmation
#          does not reach the device, Tab, Esc, Ctrl-C and Space leave the
#          dialog as it was, and keys over the abort message leave it open.
# resizeclick: clicks after a resize (80 x 24 to 60 x 20, then 100 x 30)
#          land on the buttons the screen shows.
# cursor:  the terminal's cursor, visible, on the focused button, list, box
#          and message box.
# passwordagain: a refused password opens the password dialog again with
#          "The device did not accept the user name and password." first;
#          the first one does not say it.
#
# The run happens in a private network namespace (loopback only) so that
# ports 80 and 69 are ours.
set -u

mode=$1 dux=$2 sim=$3 image=$4

. "$(dirname "$0")/tmux-lib.sh"
in_private_netns DUX_E2E_IN_NETNS "$0" "$@"
e2e_begin

fail_details() {
  echo "--- simulated device log ---"
  tail -n 20 "$work/sim.log" 2>/dev/null
}

# The screen with its attributes and colours as escape sequences.
screen_sgr() { tmux -S "$sock" capture-pane -p -e -t dux 2>/dev/null; }
# The key hints: the bottom line of the screen, without trailing blanks.
hints() { screen | tail -n 1 | sed 's/ *$//'; }

version=$(image_version "$image")
[ -n "$version" ] || fail "no version text in $image"

simargs=(--address 127.0.0.2 --http-port 80 --password admin
         --flash-time 500 --events "$work/events")
# Aborted and signalled runs keep the device from asking for the image while
# the wizard waits for it; the looks run lets the waiting dialog be seen,
# then stalls the upload part way.
long_serial=DX6E-$(printf '%090d' 0)-END
case $mode in
  upgrade) ;;
  looks)
    simargs+=(--tftp-delay 3000 --stop-after 1000 --serial "$long_serial") ;;
  texts)
    simargs=(--address 127.0.0.2 --http-port 80 --tftp-delay 600000
             --user administrator-of-this-device --password $'p\xe4ss'
             --serial $'\xe9\xe8\xff\x80\x9b2Jx'
             --product $'Ger\xe4t \xdcbergr\xf6\xdfe'
             --hardware-version $'caf\xc3\xa9') ;;
  *) simargs+=(--tftp-delay 600000) ;;
esac
start_sim "$sim" "${simargs[@]}"

# The pane notes the terminal settings, runs the wizard (its process id in
# $work/pid), then notes the time of its end, its exit status and the
# settings it left behind, and stays open to be read.
cat >"$work/pane.sh" <<PANE
stty -g >"$work/stty.before"
sh -c 'echo \$\$ >"\$1"; exec "\$2"' wizard "$work/pid" "$dux"
status=\$?
date +%s%N >"$work/end"
echo "EXIT=\$status"
stty -g >"$work/stty.after"
stty -a | tr -s ' ;' '\n\n' | grep -E '^-?(icanon|echo|icrnl|opost)\$' | tr '\n' ' '
echo "MODES"
sleep 600
PANE

# A fresh terminal with the wizard in it (a tmux server of its own: a new one
# on the socket of the last may race with that one's shutdown), 80 x 24
# unless given a size; further arguments go to env (NO_COLOR=1, -u NO_COLOR).
runs=0
start_wizard() {
  local cols=${1:-80} rows=${2:-24}
  shift 2 2>/dev/null
  tmux -S "$sock" kill-server 2>/dev/null
  runs=$((runs + 1))
  sock=$work/tmux$runs.sock
  rm -f "$work/pid" "$work/end" "$work/stty.before" "$work/stty.after"
  start_tmux "$cols" "$rows" "env $* bash $work/pane.sh"
  wait_for "[ Continue ]" 20
}

# From the warning to the dialog that waits for the device's download.
walk_to_waiting() {
  walk_to_password
  screen | grep -qF "[admin" || fail "the user box does not show admin"
  walk_past_password
  wait_for "7.1.4a" 5
  keys Enter
  wait_for "Waiting For Firmware Download" 30
}

# Sends the signal to the wizard and checks its end: within 2 s, status 0,
# the terminal settings as before. Prints the time it took.
signal_and_check() {
  local sig=$1 what=$2 pid t0 t1 ms i
  pid=$(cat "$work/pid")
  t0=$(date +%s%N)
  kill -"$sig" "$pid" || fail "$what: cannot send SIG$sig"
  # Up to 5 s, so that a slow end is measured before it is judged.
  for ((i = 0; i < 250; i++)); do
    [ -s "$work/end" ] && break
    sleep 0.02
  done
  if [ ! -s "$work/end" ]; then
    kill -KILL "$pid" 2>/dev/null
    fail "$what: SIG$sig: still running 5 s later"
  fi
  t1=$(cat "$work/end")
  ms=$(((t1 - t0) / 1000000))
  echo "SIG$sig during $what: ended after $ms ms"
  ((ms <= 2000)) || fail "$what: SIG$sig: the end took $ms ms (limit 2000)"
  wait_for "MODES" 5
  screen | grep -qF "EXIT=0" || fail "$what: SIG$sig: exit status is not 0"
  cmp -s "$work/stty.before" "$work/stty.after" ||
    fail "$what: SIG$sig: terminal settings not restored:" \
      "$(cat "$work/stty.before") -> $(cat "$work/stty.after")"
  alt=$(tmux -S "$sock" display-message -p -t dux '#{alternate_on}')
  [ "$alt" = 0 ] || fail "$what: SIG$sig: still on the alternate screen"
}

if [ "$mode" = signals ]; then
  for sig in HUP TERM INT; do
    start_wizard
    signal_and_check "$sig" "the warning (modal, main thread)"

    start_wizard
    walk_to_waiting
    signal_and_check "$sig" "the waiting dialog (modeless, listener thread)"

    start_wizard
    walk_to_waiting
    keys C-c
    wait_for "Upgrade Failed: User Abort" 10
    signal_and_check "$sig" "the abort message (modal, listener thread)"
  done
  echo "PASS: SIGHUP, SIGTERM and SIGINT end every kind of dialog"
  exit 0
fi

# The key hints must be exactly `want`.
expect_hints() {
  local want=$1 what=$2 i
  for ((i = 0; i < 30; i++)); do
    [ "$(hints)" = "$want" ] && return 0
    sleep 0.1
  done
  fail "$what: key hints \"$(hints)\", not \"$want\""
}

# Colour codes (foreground or background, not the reset to the default).
colour_sgr='\e\[([0-9]+;)*(3[0-7]|4[0-7]|9[0-7]|10[0-7]|38|48)(;[0-9]+)*m'

# The row and column (from 0, in characters) where `text` first shows on the
# screen.
locate() {
  local text=$1 line row=0
  while IFS= read -r line; do
    if [[ $line == *"$text"* ]]; then
      line=${line%%"$text"*}
      echo "$row ${#line}"
      return
    fi
    row=$((row + 1))
  done < <(screen)
}

if [ "$mode" = looks ]; then
  start_wizard 100 30 NO_COLOR=1
  expect_hints " Tab: next field   Enter or Esc: Cancel" "warning"
  screen_sgr | grep -qP "$colour_sgr" && fail "colours despite NO_COLOR"
  screen_sgr | grep -qP '\e\[([0-9]+;)*7(;[0-9]+)*m' ||
    fail "no reverse video for the focus without colours"
  keys Tab
  expect_hints " Tab: next field   Enter: Continue   Esc: Cancel" "warning"
  keys Enter
  wait_for "Please enter IP address" 10
  expect_hints " Tab: next field   Enter: OK   Esc: Cancel" "address"
  wait_for " Your IP Address [" 5
  type_text "127.0.0.2"
  wait_for "127 .   0 .   0 .   2" 5
  keys Enter
  wait_for "Enter Password Information" 30
  type_text "admin"
  keys Enter
  wait_for "Confirm Upgrade to Ver. $version" 30
  expect_hints " Tab: next field   Enter: Upgrade   Esc: Cancel" "confirmation"
  wait_for "MAC Address [00:0B:82:12:34:56 " 5
  wait_for "Serial Number [DX6E-0000" 5
  screen | grep -q -- "-END" && fail "the end of the long serial number shows"
  # Upgrade, Cancel, serial number.
  keys Tab Tab
  expect_hints \
    " Tab: next field   Enter: Upgrade   Esc: Cancel   Left/Right: scroll" \
    "serial number focused"
  keys End
  wait_for "00-END]" 5
  screen | grep -qF "Serial Number <0000" || fail "no scroll mark"
  keys BTab BTab
  expect_hints " Tab: next field   Enter: Upgrade   Esc: Cancel" "confirmation"
  keys Enter
  wait_for "Waiting For Firmware Download" 30
  expect_hints " Enter or Ctrl-C: Cancel" "waiting"
  screen | grep -qE '\[#* *[0-9]+% ' || fail "waiting: no percentage"
  wait_for "Please do not unplug" 30
  expect_hints " Enter or Ctrl-C: Cancel" "upload"
  # The device stops acknowledging part way: the bar holds.
  for ((i = 0; i < 100; i++)); do
    screen | grep -qE '\[#+ +[1-9][0-9]?% ' && break
    sleep 0.1
  done
  screen | grep -qE '\[#+ +[1-9][0-9]?% ' || fail "upload: no percentage"
  screen_sgr | grep -qP "$colour_sgr" && fail "colours despite NO_COLOR"
  keys C-c
  wait_for "Upgrade Failed: User Abort" 10
  expect_hints " Enter: OK" "abort message"
  keys Enter
  wait_for "MODES" 10
  screen | grep -qF "EXIT=0" || fail "exit status is not 0"

  start_wizard 80 24 -u NO_COLOR
  expect_hints " Tab: next field   Enter or Esc: Cancel" "warning at 80x24"
  # The build carries its generated image: the warning says so first, and
  # every line of it and of the warning shows whole, in order, above the
  # buttons.
  last=-1
  for want in "This build carries a synthetic test image for the" \
    "simulated device, not firmware for a real device." \
    "WARNING: Forcing a firmware upgrade on your DUX" \
    "automatically provided by your service provider without" \
    "any onus on the end user to upgrade manually." "[ Continue ]"; do
    read -r row col <<<"$(locate "$want")"
    [ -n "$row" ] && ((row > last)) ||
      fail "warning at 80x24: \"$want\" not whole or out of order:
$(screen)"
    last=$row
  done
  screen_sgr | grep -qP "$colour_sgr" || fail "no colours without NO_COLOR"
  keys Tab Enter
  wait_for " Your IP Address [" 10
  keys Escape
  wait_for "MODES" 10
  screen | grep -qF "EXIT=0" || fail "Esc: exit status is not 0"
  echo "PASS: hints, labels, boxes, percentages and NO_COLOR"
  exit 0
fi

# Sends a click of the first mouse button at the screen cell (row, col),
# counted from 0, as a terminal reports it (press, then release).
click() {
  local row=$1 col=$2 x y
  x=$(printf '\\x%x' $((33 + col)))
  y=$(printf '\\x%x' $((33 + row)))
  keys -l "$(printf "\e[M %b%b" "$x" "$y")"
  keys -l "$(printf "\e[M#%b%b" "$x" "$y")"
}

# Waits until the screen stays the same for 0.2 s (at most 3 s): the
# program has drawn what a resize or a key asked for.
settle() {
  local i last shown
  last=$(screen)
  for ((i = 0; i < 15; i++)); do
    sleep 0.2
    shown=$(screen)
    [ "$shown" = "$last" ] && return 0
    last=$shown
  done
}

# The cursor's row, column and visibility as the terminal has them.
cursor() {
  tmux -S "$sock" display-message -p -t dux \
    '#{cursor_y} #{cursor_x} #{cursor_flag}'
}

# Waits (at most 5 s) until the terminal's cursor is visible on the
# character `offset` cells into `text` on the screen.
cursor_on() {
  local text=$1 offset=$2 what=$3 row col i
  for ((i = 0; i < 50; i++)); do
    read -r row col <<<"$(locate "$text")"
    [ -n "$row" ] && [ "$(cursor)" = "$row $((col + offset)) 1" ] && return 0
    sleep 0.1
  done
  fail "$what: the cursor is at \"$(cursor)\" (row column visible), not" \
    "visible on \"${text:$offset:1}\" of \"$text\" at $row $((col + offset))"
}

# Makes the terminal `cols` x `rows`.
resize() { tmux -S "$sock" resize-window -t dux -x "$1" -y "$2"; }

# Waits (at most 5 s) until the program has drawn the dialog again for a
# terminal `cols` wide: its frame whole and centred (until then the terminal
# shows the old frame cut or in its old place), then until the screen
# settles.
redrawn() {
  local cols=$1 i
  for ((i = 0; i < 50; i++)); do
    screen | python3 -c '
import sys
cols = int(sys.argv[1])
rows = sys.stdin.read().split("\n")
top = [r for r in rows if "┌" in r and "┐" in r]
bottom = [r for r in rows if "└" in r and "┘" in r]
if not top or not bottom:
    sys.exit(1)
left, right = top[-1].index("┌"), top[-1].rindex("┐")
if bottom[-1].find("└") != left or abs(left - (cols - 1 - right)) > 1:
    sys.exit(1)
' "$cols" && break
    sleep 0.1
  done
  ((i < 50)) || fail "not drawn again for $cols columns within 5 s"
  settle
}

# Whether the device was told to upgrade (its upgrade request).
triggered() { grep -qE '^upgrade |/admin/upgrade' "$work/events" 2>/dev/null; }

if [ "$mode" = toosmall ]; then
  start_wizard
  walk_to_password
  walk_past_password
  wait_for "7.1.4a" 5
  # The notice alone, in whole words, down to 2 x 1: the whole sentence
  # where it fits, then shorter. (In one column curses itself draws nothing
  # where it should: the layout of 1 x 1 is left to the unit test.)
  full="Terminal too small: needs 32x10"
  for size in "31 9:$full" "20 5:$full" "8 3:Needs 32x10" "5 1:32x10" \
    "2 1:!"; do
    read -r cols rows <<<"${size%%:*}"
    want=${size#*:}
    resize "$cols" "$rows"
    for ((i = 0; i < 50; i++)); do
      shown=$(screen | tr -s ' \n' '  ' | sed 's/^ //; s/ $//')
      [ "$shown" = "$want" ] && break
      sleep 0.1
    done
    [ "$shown" = "$want" ] ||
      fail "${cols}x$rows: the screen says \"$shown\", not \"$want\""
  done
  # Keys while the dialog is not shown do nothing: Enter would start the
  # upgrade.
  resize 31 9
  wait_for "Terminal too small" 5
  keys Enter
  sleep 1.5
  triggered && fail "Enter at 31x9 started the upgrade"
  # One by one: an Esc with more bytes at once would be a key with Alt.
  for k in Tab Escape C-c Space; do
    keys "$k"
    sleep 0.3
  done
  sleep 1
  resize 80 24
  wait_for "Confirm Upgrade to Ver. $version" 10
  # Untouched: the focus still on Upgrade, nothing cancelled, nothing sent.
  expect_hints " Tab: next field   Enter: Upgrade   Esc: Cancel" \
    "confirmation after the keys at 31x9"
  screen | grep -qF "User Abort" && fail "a key at 31x9 cancelled"
  triggered && fail "a key at 31x9 started the upgrade"
  # Over the abort message too.
  keys Escape
  wait_for "Upgrade Failed: User Abort" 10
  resize 31 9
  wait_for "Terminal too small" 5
  for k in Enter Space Escape C-c o; do
    keys "$k"
    sleep 0.3
  done
  sleep 1
  resize 80 24
  wait_for "Upgrade Failed: User Abort" 10
  screen | grep -qF "MODES" && fail "a key at 31x9 dismissed the abort message"
  keys Enter
  wait_for "MODES" 10
  screen | grep -qF "EXIT=0" || fail "exit status is not 0"
  triggered && fail "the device was told to upgrade"
  echo "PASS: the notice in whole words down to 1x1; keys below 32x10 ignored"
  exit 0
fi

if [ "$mode" = resizeclick ]; then
  export LANG=C.UTF-8 LC_ALL=C.UTF-8  # columns counted in characters
  # Clicks land on what the screen shows after a resize, smaller and
  # larger.
  start_wizard 80 24
  resize 60 20
  redrawn 60
  read -r row col <<<"$(locate "[ Continue ]")"
  click "$row" $((col + 2))
  wait_for "Your IP Address [" 10
  # Drawn again after the click and the resize (a program still reading the
  # click's release would not be).
  resize 100 30
  redrawn 100
  read -r row col <<<"$(locate "[ Cancel ]")"
  click "$row" $((col + 2))
  wait_for "MODES" 10
  screen | grep -qF "EXIT=0" || fail "exit status is not 0"
  echo "PASS: clicks after resizes land on their buttons"
  exit 0
fi

if [ "$mode" = cursor ]; then
  export LANG=C.UTF-8 LC_ALL=C.UTF-8
  # The terminal's cursor, visible, on the focused control: a console
  # screen reader that follows it reads the focus.
  start_wizard
  cursor_on "< Cancel >" 2 "warning"
  keys Tab
  cursor_on "[ Continue ]" 2 "warning after Tab"
  keys Enter
  wait_for "Please enter IP address" 10
  keys BTab
  cursor_on "Your IP Address [1" 17 "the local address list"
  keys Tab
  type_text "127.0.0.2"
  wait_for "127 .   0 .   0 .   2" 5
  keys Enter
  wait_for "Enter Password Information" 30
  walk_past_password
  cursor_on "< Upgrade >" 2 "confirmation"
  keys Tab Tab
  cursor_on "Serial Number [" 15 "serial number"
  keys Escape
  wait_for "Upgrade Failed: User Abort" 10
  cursor_on "< OK >" 2 "abort message"
  keys Enter
  wait_for "MODES" 10
  echo "PASS: the cursor on the focused button, box, list and message box"
  exit 0
fi

if [ "$mode" = passwordagain ]; then
  # A refused password: the dialog opens again with the desktop's notice;
  # the first time it has none.
  notice="The device did not accept the user name and password."
  # The screen's words on one line: the notice may wrap in the text.
  flowing() { screen | sed 's/[│]/ /g' | tr -s ' \n' '  '; }
  start_wizard
  walk_to_password
  flowing | grep -qF "$notice" && fail "the first password dialog has the notice"
  type_text "wrong"
  wait_for "[*****" 5
  keys Enter
  for ((i = 0; i < 300; i++)); do
    flowing | grep -qF "$notice" && break
    sleep 0.1
  done
  flowing | grep -qF "$notice" || fail "no \"$notice\" within 30 s"
  # Above the dialog's own text.
  flowing | grep -qF "$notice This DUX requires a password" ||
    fail "the notice does not come first"
  grep -q "^auth bad" "$work/events" || fail "the device refused nothing"
  screen | grep -qF "Enter Password Information" || fail "no password dialog"
  walk_past_password
  keys Escape
  wait_for "Upgrade Failed: User Abort" 10
  keys Enter
  wait_for "MODES" 10
  echo "PASS: the second password dialog says the password was refused"
  exit 0
fi

if [ "$mode" = texts ]; then
  export LANG=C.UTF-8 LC_ALL=C.UTF-8
  for size in "80 24" "100 30"; do
    read -r cols rows <<<"$size"
    start_wizard "$cols" "$rows"
    walk_to_password
    # The user name made long enough to scroll, the caret sent home and the
    # box left and entered again (the caret goes to the end): a click on the
    # "s" of "ths" and an "i" typed there complete the device's user name.
    keys BTab End
    type_text "istrator-of-ths-device"
    keys Home Tab BTab
    wait_for "ths-device ]" 5
    read -r row col <<<"$(locate "ths-device ]")"
    [ -n "$row" ] || fail "$size: no user box"
    click "$row" $((col + 2))
    sleep 0.2
    type_text "i"
    wait_for "this-device]" 5
    keys Tab
    type_text "päss"
    wait_for "[****   " 5
    keys Enter
    wait_for "Confirm Upgrade to Ver. $version" 30
    out=$(screen)
    for want in "Serial Number [éèÿ��2Jx " "MAC Address [00:0B:82:12:34:56]" \
      "Hardware Version [cafÃ© " "Product Name [Gerät Übergröße "; do
      echo "$out" | grep -qF -- "$want" || fail "$size: no \"$want\""
    done
    keys Escape
    wait_for "Upgrade Failed: User Abort" 10
    keys Enter
    wait_for "MODES" 10
    screen | grep -qF "EXIT=0" || fail "$size: exit status is not 0"
  done
  echo "PASS: clicks, Latin-1 typed and shown, the whole MAC address"
  exit 0
fi

# The words a screen shows, one a line, sorted: the bottom line (key hints)
# left out, frame, brackets, scroll marks, the progress bar and the icon
# (left out on a narrow screen) taken away.
screen_words() { sed -e '$d' | words; }
words() {
  sed 's/[][<>│└┘┌┐─]/ /g' | tr -s ' ' '\n' |
    grep -vxE '\^|v|' | grep -vE '%|#' |
    grep -vxF -e ".---." -e "|o" -e "*|" -e "'---'" | sort -u
}

# Whether the dialog's frame is whole: the corners where the edges meet and
# a vertical line at both ends of every row between them.
frame_whole() {
  python3 -c '
import sys
rows = sys.stdin.read().split("\n")
top = [i for i, r in enumerate(rows) if "┌" in r]
bottom = [i for i, r in enumerate(rows) if "└" in r]
if not top or not bottom:
    sys.exit("no frame")
t, b = top[-1], bottom[-1]
left, right = rows[t].index("┌"), rows[t].rindex("┐")
if rows[b].find("└") != left or rows[b].rfind("┘") != right:
    sys.exit("bottom corners misplaced: " + rows[b])
for r in rows[t + 1:b]:
    if len(r) <= right or r[left] != "│" or r[right] != "│":
        sys.exit("broken edge: " + r)
'
}

# The words of the dialog on screen, scrolled through: Down until the
# screen stays as it is (at most 60 times), then as many Up, at each of its
# `stops` tab stops (a cut text scrolls at a button, a text area where it
# has the focus; a list is put back as it was).
crawl_words() {
  local stops=$1 i k shown last
  for ((i = 0; i < stops; i++)); do
    last=$(screen)
    echo "$last"
    for ((k = 0; k < 60; k++)); do
      keys Down
      sleep 0.05
      shown=$(screen)
      # The same screen: the end, unless the program had not drawn yet (a
      # loaded machine): look again a moment later.
      if [ "$shown" = "$last" ]; then
        sleep 0.3
        shown=$(screen)
        [ "$shown" = "$last" ] && break
      fi
      echo "$shown"
      last=$shown
    done
    for ((; k > 0; k--)); do keys Up; done
    keys Tab
    sleep 0.05
  done
}

# At `cols` x `rows`, the dialog on screen shows every word it shows on a
# large screen, in a frame that is whole, centred again after each resize.
check_small() {
  local what=$1 stops=$2 cols=$3 rows=$4 big missing cut
  tmux -S "$sock" resize-window -t dux -x 200 -y 60
  sleep 0.4
  settle
  big=$(screen | screen_words)
  tmux -S "$sock" resize-window -t dux -x "$cols" -y "$rows"
  sleep 0.4
  settle
  screen | frame_whole >"$work/frame" 2>&1 ||
    fail "$what at ${cols}x$rows: frame not whole: $(cat "$work/frame")"
  # The caption's row holds only whole words of the large screen's (a
  # caption that does not fit goes on in the rows below it).
  cut=$(comm -13 <(echo "$big") <(screen | grep '┌' | words))
  [ -z "$cut" ] || fail "$what at ${cols}x$rows: caption cut: $(echo $cut)"
  crawl_words "$stops" >"$work/crawl"
  missing=$(comm -23 <(echo "$big") <(screen_words <"$work/crawl"))
  # A value cut short in its box or list says so with '>' (it scrolls, or
  # shows whole in the opened list): its beginning before the mark counts.
  local word p marked shown=""
  marked=$(grep -oE '[^][ │]+>' "$work/crawl" | sed 's/>$//' | sort -u)
  for word in $missing; do
    for p in $marked; do
      [ "${word#"$p"}" != "$word" ] && continue 2
    done
    shown="$shown $word"
  done
  [ -z "$shown" ] || fail "$what at ${cols}x$rows: words missing:$shown"
}

if [ "$mode" = small ] || [ "$mode" = smallest ]; then
  export LANG=C.UTF-8 LC_ALL=C.UTF-8
  sizes=("60 20" "40 12")
  [ "$mode" = smallest ] && sizes=("32 10")
  for size in "${sizes[@]}"; do
    read -r cols rows <<<"$size"
    start_wizard "$cols" "$rows"
    check_small warning 2 "$cols" "$rows"
    keys Tab Enter
    wait_for "Your IP Address" 10
    type_text "127.0.0.2"
    sleep 0.3
    check_small address 7 "$cols" "$rows"
    keys Enter
    wait_for "Enter Password Information" 30
    check_small password 5 "$cols" "$rows"
    # A key with Alt (Esc and a letter at once) does not cancel.
    keys M-a M-x
    sleep 0.5
    screen | grep -qF "User Abort" && fail "${cols}x$rows: Alt+a cancelled"
    type_text admin
    wait_for "[*****" 5
    keys Enter
    wait_for "Confirm Upgrade" 30
    check_small confirmation 8 "$cols" "$rows"
    keys M-u
    sleep 0.5
    screen | grep -qF "User Abort" && fail "${cols}x$rows: Alt+u cancelled"
    keys Enter
    wait_for "Waiting For" 30
    check_small waiting 1 "$cols" "$rows"
    # From the smallest to a large terminal: the dialog centred again.
    tmux -S "$sock" resize-window -t dux -x 40 -y 12
    sleep 0.3
    tmux -S "$sock" resize-window -t dux -x 100 -y 30
    sleep 0.4
    read -r left right <<<"$(screen | python3 -c '
import sys
rows = sys.stdin.read().split("\n")
r = [r for r in rows if "┌" in r][-1]
print(r.index("┌"), 99 - r.rindex("┐"))')"
    [ $((left - right)) -le 1 ] && [ $((right - left)) -le 1 ] ||
      fail "${cols}x$rows then 100x30: not centred ($left left, $right right)"
    keys C-c
    wait_for "Upgrade Failed: User Abort" 10
    keys Enter
    wait_for "MODES" 10
    screen | grep -qF "EXIT=0" || fail "${cols}x$rows: exit status is not 0"
  done
  if [ "$mode" = smallest ]; then
    echo "PASS: every dialog whole at 32x10, its caption in whole words"
    exit 0
  fi
  # In the C locale the "ä" typed into the password is dropped on its own,
  # the rest of the burst arrives, and the password is taken.
  start_wizard 80 24 LANG=C LC_ALL=C
  keys Tab Enter
  wait_for "Please enter IP address" 10
  type_text "127.0.0.2"
  keys Enter
  wait_for "Enter Password Information" 30
  type_text "$(printf 'ad\xc3\xa4min')"
  wait_for "[*****" 5
  screen | grep -qF "[******" && fail "C locale: a password of six"
  keys Enter
  wait_for "Confirm Upgrade" 30
  keys Escape
  wait_for "Upgrade Failed: User Abort" 10
  echo "PASS: every dialog whole at 60x20 and 40x12, Alt keys, a bad byte"
  exit 0
fi

start_wizard
walk_to_waiting

if [ "$mode" = abort ]; then
  # Cancel is the only button, and focused.
  keys C-c
  wait_for "Upgrade Failed: User Abort" 10
  keys Enter
  wait_for "MODES" 10
  out=$(screen)
  echo "$out" | grep -qF "EXIT=0" || fail "exit status is not 0"
  modes=$(echo "$out" | grep -E '(icanon|echo)' | head -n 1)
  for m in icanon echo icrnl opost; do
    echo " $modes " | grep -q " $m " || fail "terminal mode $m not restored: $modes"
  done
  alt=$(tmux -S "$sock" display-message -p -t dux '#{alternate_on}')
  [ "$alt" = 0 ] || fail "the terminal is still on the alternate screen"
  echo "PASS: abort in the waiting dialog"
  exit 0
fi

# The transfer, then the device writes its flash (the wizard waits its fixed
# time), then the check of the new version.
wait_for "Upgrade Successful!" 300
out=$(screen)
echo "$out" | grep -qF "DUX@127.0.0.2 Upgrade Successful!" ||
  fail "success caption without the device address"
echo "$out" | grep -qF "$version" || fail "success dialog without version $version"
keys Enter
wait_for "MODES" 10
screen | grep -qF "EXIT=0" || fail "exit status is not 0"
grep -q "^done .* ok" "$work/events" || fail "the device did not get the whole image"
echo "PASS: upgrade to $version"
