#!/bin/bash
# A whole upgrade with the Windows build under wine (wine32 for a PE32
# executable, in a 32-bit prefix; wine64 for PE32+), driven as a user would: keys typed into the real dialogs of an X server (Xvfb), against the
# simulated device at 127.0.0.2, in private network, host name and mount
# namespaces (the wizard uses port 80 of the device and binds UDP port 69
# here; the host name and /etc/hosts are the test's own, see below). One
# screenshot of every dialog on the way goes to OUTDIR. Then:
#  - Cancel during a transfer: Space on the upload dialog's focused Cancel
#    while a slow device (an ACK every 3 ms and more) fetches the image; the
#    abort box must appear within 1 s and the wizard end with status 0;
#  - with CONTROL (tests/wine/control_sender.cpp, built for the same
#    machine as EXE, run by the same wine): the delivery of the image by the GUI upgrade against the control sender,
#    $RUNS rounds each (default 7), alternating, both to the same simulated
#    device (its "delivered" event: read request to last block); fails when
#    the GUI's best round is more than 2x the control's best (under wine
#    here both drift and scatter widely from round to round, 1.1 to 7.4 s
#    in one idle run, so that the medians of five came to 2.16x while the
#    best rounds were 1.29x apart, and best of five once came to 2.30x on a
#    loaded machine where the next two runs gave 1.59x and 1.53x; a wait
#    that costs the GUI its speed costs it in every round).
# On every clean transfer the device must never have repeated a packet.
#
#   [PHONE_EXE=EXE] [TRANSITION_EXE=EXE] [RUNS=N] \
#     tests/wine/gui_upgrade.sh EXE DUXSIM IMAGE OUTDIR [CONTROL]
#
# With PHONE_EXE and TRANSITION_EXE (builds with a phone-family image and
# with a transition image), their dialogs 305, 111 and 304 are shot too; the
# connecting dialog 105 comes from a device that takes 5 s to answer. With
# DPI_SHOTS=1 the address dialog is shot once more at 96 and at 144 DPI
# (101-address-96dpi, 101-address-144dpi), offering 192.0.2.2.
#
# EXE is dux-upgrade.exe (the log names its format), IMAGE the target image
# it carries (the device's received copy is compared with it). Ends with status 0 when the
# success dialog was reached, the device got the image byte for byte, and
# the checks above held.
set -euo pipefail

if [ "${1:-}" != --in-netns ]; then
  (($# == 4 || $# == 5)) ||
    { echo "usage: $0 EXE DUXSIM IMAGE OUTDIR [CONTROL]" >&2; exit 2; }
  if [ "$(id -u)" = 0 ]; then
    exec unshare -n -u -m -- "$0" --in-netns "$@"
  else
    exec unshare -rn -u -m -- "$0" --in-netns "$@"
  fi
fi
shift
exe=$1 duxsim=$2 image=$3 out=$4 control=${5:-}
runs=${RUNS:-7}
mkdir -p "$out"
work=$(mktemp -d /tmp/dux-wine-gui.XXXXXX)
source "$(dirname "$0")/wine_env.sh"
source "$(dirname "$0")/../../scripts/lib/xvfb.sh"
use_wine_for "$exe"
if [ -n "$control" ] && [ "$(pe_format "$control")" != "$(pe_format "$exe")" ]; then
  echo "$control is $(pe_format "$control"), $exe is $(pe_format "$exe"):" \
    "the control must be built for the same machine" >&2
  exit 2
fi
echo "wizard under test: $exe ($(pe_format "$exe")), run by $wine in a $WINEARCH prefix"
export WINEPREFIX=${WINEPREFIX:-$work/prefix} WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

ip link set lo up

pids=()
passed=0
failure_shot=${TMPDIR:-/tmp}/dux-wine-gui-failure.png
cleanup() {
  if [ "$passed" != 1 ]; then
    # What the screen showed when the test gave up.
    xwd -root -silent 2>/dev/null | convert xwd:- "$failure_shot" 2>/dev/null &&
      echo "the screen at the failure: $failure_shot" >&2
    for log in "$work"/duxsim*.log "$work/app.log"; do
      [ -e "$log" ] || continue
      echo "--- $log" >&2
      tail -20 "$log" >&2
    done
  fi
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  WINEPREFIX=$WINEPREFIX "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  umount /etc/hosts 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The Windows build learns this computer's addresses by looking up its own
# host name, which under wine asks the Linux resolver: /etc/hosts maps the
# name to 127.0.0.1 on some machines, to 127.0.1.1 on those set up by the
# Debian installer, and not at all on others (then the list is empty and the
# wizard names 0.0.0.0). Only 127.0.0.1 works under wine: wine 8.0 binds a
# UDP socket that asks for a loopback address such as 127.0.1.1 to 0.0.0.0
# on the Linux side (getsockname still reports 127.0.1.1), so its datagrams
# leave from 127.0.0.1 and the device drops them as coming from a stranger.
# That is wine's doing, not the backend's: the same small socket program
# bound to 127.0.1.1 answers from 127.0.1.1 when built for Linux and from
# 127.0.0.1 when built for Windows and run under wine. So the test brings
# its own host name and hosts file, and the machine's do not matter.
host=dux-wine-test
printf '127.0.0.1 localhost %s\n::1 localhost ip6-localhost ip6-loopback\n' \
  "$host" >"$work/hosts"
mount --bind "$work/hosts" /etc/hosts
hostname "$host"
resolved=$(getent hosts "$host" | awk '{print $1}' | tr '\n' ' ') || true
[ "$resolved" = "127.0.0.1 " ] ||
  { echo "$host resolves to '$resolved', not 127.0.0.1" >&2; exit 1; }

# A display number that no other X server on this machine uses.
start_xvfb 90 140 1024x768x24 "$work/xvfb.log" ||
  { echo "no free X display number" >&2; exit 1; }
pids+=("$XVFB_PID")
# The device asks for the image 3 s after the trigger (its default, 0.3 s,
# leaves the waiting dialog on screen too briefly for its screenshot).
"$duxsim" --address 127.0.0.2 --http-port 80 --password admin \
  --tftp-delay 3000 --save "$work/received.bin" --events "$work/events" \
  >"$work/duxsim.log" 2>&1 &
pids+=($!)
# A slow device for Cancel during the transfer: 3 ms and more before each
# ACK makes the default image's transfer last half a minute.
"$duxsim" --address 127.0.0.3 --http-port 80 --password admin \
  --ack-delay 3 --events "$work/events-slow" >"$work/duxsim-slow.log" 2>&1 &
pids+=($!)
# A device that takes 20 s over every answer, so that the connecting dialog
# stays on screen until it is cancelled, however long a loaded machine takes
# over its screenshot (with 5 s, a run beside two builds pressed Cancel
# after the answer had come, on the confirmation's default button: the
# device was upgraded); and one without a password for the phone-family
# build.
"$duxsim" --address 127.0.0.6 --http-port 80 --http-delay 20000 \
  >"$work/duxsim-lagging.log" 2>&1 &
pids+=($!)
"$duxsim" --address 127.0.0.7 --http-port 80 --product DUX-P60 \
  --flash-time 500 >"$work/duxsim-phone.log" 2>&1 &
pids+=($!)
# The device of the delivery rounds, which fetches at once.
"$duxsim" --address 127.0.0.4 --http-port 80 --password admin \
  --events "$work/events-rounds" >"$work/duxsim-rounds.log" 2>&1 &
pids+=($!)

# The prefix, and wine drawing the window frames itself (no window manager
# runs here, so the captions are visible in the screenshots). Unmanaged
# windows: without a window manager wine otherwise waits about 2 s whenever
# a window is hidden. Wine's own fonts in the prefix's Fonts folder, so that
# "MS Sans Serif" and the close box's glyph are the ones Windows shows.
# One wine server of this prefix for the whole test: between two programs a
# lingering server that is just shutting down could refuse the next one.
mkdir -p "$WINEPREFIX"
"$(dirname "$wine")/wineserver" -k 2>/dev/null || true
"$(dirname "$wine")/wineserver" -p
timeout 180 "$wine" wineboot -i >"$work/wineboot.log" 2>&1
for value in Decorated Managed; do
  timeout 60 "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v $value \
    /t REG_SZ /d N /f >/dev/null 2>&1
done
mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"

now() { date +%s.%N; }
# The id of a visible top-level window whose caption matches the extended
# regular expression $1 (optionally other than window $3), waiting at most $2
# seconds.
wait_window() {
  local pattern=$1 limit=$2 other=${3:-} deadline id
  deadline=$(($(date +%s) + limit))
  while (($(date +%s) < deadline)); do
    for id in $(xdotool search --onlyvisible --name "$pattern" 2>/dev/null); do
      [ "$id" != "$other" ] || continue
      # Only a window that is still shown 0.2 s later: now and then a
      # window of the caption shows for a moment and is gone.
      sleep 0.2
      if xdotool search --onlyvisible --name "$pattern" 2>/dev/null |
          grep -qx "$id"; then
        echo "$id"
        return 0
      fi
    done
    kill -0 "$app" 2>/dev/null ||
      { echo "wizard ended early, before '$pattern'" >&2; return 1; }
    sleep 0.1
  done
  echo "no window matching '$pattern' within $limit s" >&2
  return 1
}
# Waits until window $1 has the keyboard focus: keys sent to a dialog that
# has just appeared may otherwise land before it takes the focus, and a lost
# Tab on the warning turns the Space into its Cancel. Under wine without a
# window manager a new dialog now and then stays without the focus (the X
# focus left on the root window) after the previous one closed, more often
# under load; then, after 2 s, it is clicked as a user would click it, on
# the middle of its bottom frame, which activates it and touches no
# control. The pointer stays there: while the X focus is on the root
# window, keys go to the window under the pointer.
wait_focus() {
  local round X Y WIDTH HEIGHT SCREEN WINDOW
  for round in 1 2; do
    for _ in $(seq $((round == 1 ? 20 : 30))); do
      if [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; then
        sleep 0.1
        return 0
      fi
      sleep 0.1
    done
    ((round == 1)) || break
    eval "$(xdotool getwindowgeometry --shell "$1" 2>/dev/null)"
    [ -n "${WIDTH:-}" ] || { echo "window $1 is gone" >&2; return 0; }
    echo "window $1 took no focus within 2 s: clicked its bottom frame" >&2
    xdotool mousemove --window "$1" $((WIDTH / 2)) $((HEIGHT - 2)) click 1
  done
  echo "window $1 took no focus within 3 s of the click either" >&2
}
# A screenshot of window $2, frame included, as $1.png.
shot() {
  sleep 0.4  # let the dialog paint
  xwd -id "$2" -silent | convert xwd:- "$out/$1.png"
  echo "screenshot $1"
}
# The same cut from a picture of the whole screen: a window's own picture
# shows a black rectangle where another window covered it.
shot_screen() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  sleep 0.4
  eval "$(xdotool getwindowgeometry --shell "$2")"
  xwd -root -silent |
    convert xwd:- -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out/$1.png"
  echo "screenshot $1 (from the screen)"
}

# Types the password into password dialog $1 (its screenshot when $2 is 1)
# and presses Enter. On a machine under heavy load wine now and then loses
# a typed key; the device then refuses the password and the wizard asks
# again, as it would a user who mistyped: typed again, at most twice more,
# and said so.
enter_password() {
  local w=$1 attempt next
  for attempt in 1 2 3; do
    wait_focus "$w"
    xdotool type --delay 100 admin
    ((${2:-0} && attempt == 1)) && shot 104-password "$w"
    xdotool key Return
    next=$(wait_window '^(Confirm Upgrade to Ver\. |Enter Password Information$)' 30 "$w")
    [ "$(xdotool getwindowname "$next")" = "Enter Password Information" ] ||
      return 0
    echo "the device refused the password as typed (a key lost?): typing it again" >&2
    w=$next
  done
  echo "the password was refused three times" >&2
  return 1
}
# Starts wizard $1 and passes its warning (caption "$2 Firmware Upgrade") as
# a user would: Tab to Continue, Space. Leaves the address dialog's window in
# $w and the wizard's process in $app; with $3 = 1 the warning is shot.
# Under load wine now and then loses the Tab although the warning has the
# focus: the Space then presses Cancel and the wizard ends with status 0, as
# it should: the wizard is started again, at most twice more, and the log
# says so. A wizard that ends before its warning is seen fails the test.
start_to_address() {
  local caption="^$2 Firmware Upgrade\$" warning attempt
  for attempt in 1 2 3; do
    "$wine" "$1" >>"$work/app.log" 2>&1 &
    app=$!
    pids+=("$app")
    warning=$(wait_window "$caption" 60) || return 1
    ((${3:-0} && attempt == 1)) && shot 139-warning "$warning"
    wait_focus "$warning"
    xdotool key Tab space  # Cancel has the focus; Continue is the next stop
    if w=$(wait_window "$caption" 10 "$warning"); then
      wait_focus "$w"
      return 0
    fi
    # Only this shell, the wizard's parent, can learn how it ended.
    local status=0
    kill -0 "$app" 2>/dev/null && return 1
    wait "$app" || status=$?
    ((status == 0)) || { echo "wizard exit status $status" >&2; return 1; }
    echo "the warning's Cancel took the Space: the Tab was lost; starting again" >&2
  done
  return 1
}
# Starts the wizard and leads it to the confirmation of device $1 (the
# screenshots of its dialogs when $2 is 1); the confirmation is accepted.
drive_to_upgrade() {
  local device=$1 shots=$2 w
  start_to_address "$exe" DUXT6eM "$shots"
  xdotool type --delay 100 "$device"
  ((shots)) && shot 101-address "$w"
  xdotool key Return
  w=$(wait_window '^Enter Password Information$' 30)
  enter_password "$w" "$shots"
  w=$(wait_window '^Confirm Upgrade to Ver\. 7\.2\.19c$' 30)
  ((shots)) && shot 103-confirm "$w"
  wait_focus "$w"
  xdotool key Return
  return 0
}
# Waits for the wizard to end (at most 10 s) with exit status 0.
wizard_ends() {
  local status=0
  for _ in $(seq 100); do
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$app" 2>/dev/null; then
    echo "the wizard did not end" >&2
    return 1
  fi
  wait "$app" || status=$?
  ((status == 0)) || { echo "wizard exit status $status" >&2; return 1; }
}
# Presses Space on the focused Cancel of window $1 (the upload dialog) and
# prints the seconds until the abort box is on screen; dismisses the box.
cancel_and_time() {
  local pressed box
  wait_focus "$1"
  pressed=$(now)
  xdotool key space
  box=$(wait_window '^DUX Firwmare Upgrade Error$' 10)
  echo "$(now) - $pressed" | bc -l
  # Not "key --window": that form pressed Return, the box and the wizard
  # were gone before its release, and the key stayed down in the X server,
  # whose repeat then pressed Cancel on the next wizard's warning before it
  # was seen (status 0; the wine trace showed the Return arriving unasked).
  wait_focus "$box"
  xdotool key Return
}
# The number of lines of events file $1 that begin with $2.
count_events() { grep -c "^$2" "$1" || true; }
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
best() { sort -g | head -n 1; }

drive_to_upgrade 127.0.0.2 1
w=$(wait_window '^Waiting For Firmware Download Request From DUX$' 30)
shot_screen 114-waiting "$w"

w=$(wait_window '^Uploading Target Firmware to DUX@127\.0\.0\.2 ' 60)
upload_start=$(now)
w=$(wait_window '^Updating Target Firmware to DUX@127\.0\.0\.2$' 300)
upload_end=$(now)
shot 110-flash "$w"

# The flash wait of this product is 3279 steps of 32 ms; its success dialog
# is template 113.
w=$(wait_window '^DUX@127\.0\.0\.2 Upgrade Successful!$' 180)
shot 113-success "$w"
wait_focus "$w"
xdotool key Return
wizard_ends

cmp "$image" "$work/received.bin"
repeats=$(count_events "$work/events" resend)
printf 'delivery of %s bytes: %s (device), %.1f s (first upload caption to flash caption); device repeats: %s\n' \
  "$(stat -c %s "$image")" "$(sed -n 's/^delivered //p' "$work/events")" \
  "$(echo "$upload_end - $upload_start" | bc -l)" "$repeats"
echo "whole upgrade under wine: success dialog reached, image received intact"
failed=0
((repeats == 0)) ||
  { echo "the device repeated a packet $repeats times on a clean link" >&2; failed=1; }

# Cancel while the slow device fetches the image.
drive_to_upgrade 127.0.0.3 0
w=$(wait_window '^Uploading Target Firmware to DUX@127\.0\.0\.3 ' 60)
shot 110-upload "$w"
latency=$(cancel_and_time "$w")
wizard_ends
printf 'Cancel during the transfer: abort box after %.2f s\n' "$latency"
if (($(echo "$latency > 1" | bc -l))); then
  echo "the abort box came later than 1 s after Cancel" >&2
  failed=1
fi

# The dialogs that the upgrade above does not show, with the builds named
# by PHONE_EXE (a phone-family image: address dialog 305, success dialog
# 111) and TRANSITION_EXE (a transition image: confirmation 304, cancelled
# there).
if [ -n "${PHONE_EXE:-}" ]; then
  start_to_address "$PHONE_EXE" DUX-P60
  xdotool type --delay 100 127.0.0.7
  shot 305-address "$w"
  xdotool key Return
  wait_window '^Confirm Upgrade to Ver\. ' 30 >/dev/null
  xdotool key Return
  # The phone family's flash wait: 1093 steps of 32 ms.
  w=$(wait_window '^DUX@127\.0\.0\.7 Upgrade Successful!$' 120)
  shot 111-success "$w"
  xdotool key Return
  wizard_ends
fi
if [ -n "${TRANSITION_EXE:-}" ]; then
  start_to_address "$TRANSITION_EXE" DUXT6eM
  xdotool type --delay 100 127.0.0.2
  xdotool key Return
  w=$(wait_window '^Enter Password Information$' 30)
  enter_password "$w"
  w=$(wait_window '^Confirm Upgrade to Ver\. 7\.2\.19c$' 30)
  shot 304-confirm "$w"
  xdotool key Escape  # Cancel: the wizard ends with the abort box
  wait_window '^DUX Firwmare Upgrade Error$' 10 >/dev/null
  xdotool key Return
  wizard_ends
fi

if [ -n "$control" ]; then
  gui=() ctl=() gui_repeats=0
  for round in $(seq "$runs"); do
    # The control sender, to the same device program at another address.
    "$wine" "$control" 127.0.0.1 6969 "$image" >"$work/control.log" 2>&1 &
    sender=$!
    pids+=("$sender")
    for _ in $(seq 100); do
      ss -Hlun 'sport = :6969' | grep -q . && break
      sleep 0.1
    done
    rm -f "$work/events-fetch"
    timeout 120 "$duxsim" --address 127.0.0.5 --fetch tftp://127.0.0.1:6969/x \
      --events "$work/events-fetch" >"$work/duxsim-fetch.log" 2>&1 ||
      { echo "the control sender's delivery failed" >&2; failed=1; }
    wait "$sender" || { echo "the control sender failed" >&2; failed=1; }
    ctl+=("$(sed -n 's/^delivered \([0-9.]*\) s$/\1/p' "$work/events-fetch")")
    gui_repeats=$((gui_repeats + $(count_events "$work/events-fetch" resend)))

    # The GUI upgrade, cancelled in the flash wait that follows.
    before=$(count_events "$work/events-rounds" delivered)
    drive_to_upgrade 127.0.0.4 0
    w=$(wait_window '^Updating Target Firmware to DUX@127\.0\.0\.4$' 120)
    cancel_and_time "$w" >/dev/null
    wizard_ends
    [ "$(count_events "$work/events-rounds" delivered)" = $((before + 1)) ] ||
      { echo "round $round: the device got no whole image" >&2; failed=1; }
    gui+=("$(sed -n 's/^delivered \([0-9.]*\) s$/\1/p' "$work/events-rounds" | tail -1)")
    echo "round $round: GUI ${gui[-1]} s, control ${ctl[-1]} s"
  done
  repeats=$(count_events "$work/events-rounds" resend)
  gm=$(printf '%s\n' "${gui[@]}" | median)
  cm=$(printf '%s\n' "${ctl[@]}" | median)
  gb=$(printf '%s\n' "${gui[@]}" | best)
  cb=$(printf '%s\n' "${ctl[@]}" | best)
  ratio=$(echo "$gb / $cb" | bc -l)
  printf 'delivery, best of %s: GUI %.3f s, control sender %.3f s, ratio %.2f (medians %.3f and %.3f s, %.2f); device repeats: GUI %s, control %s\n' \
    "$runs" "$gb" "$cb" "$ratio" "$gm" "$cm" "$(echo "$gm / $cm" | bc -l)" \
    "$repeats" "$gui_repeats"
  if (($(echo "$ratio > 2" | bc -l))); then
    echo "the GUI delivers more than 2x slower than the control sender" >&2
    failed=1
  fi
  ((repeats == 0)) ||
    { echo "the device repeated a packet $repeats times in the GUI rounds" >&2; failed=1; }
fi
# Last, the connecting dialog (105) while a slow device holds the
# connection, cancelled. Last because under wine the next wizard started
# right after such a cut-short request did not reach its device within
# 30 s in our runs (the same steps alone pass).
start_to_address "$exe" DUXT6eM
xdotool type --delay 100 127.0.0.6
xdotool key Return
# The device answers only after 20 s: a connecting dialog not there within
# 10 s means that wine lost the Return (seen once, the address typed and
# the dialog still open).
if ! w=$(wait_window '^Connecting with DUX@127\.0\.0\.6$' 10); then
  echo "the address dialog's Return was lost: pressing it again" >&2
  xdotool key Return
  w=$(wait_window '^Connecting with DUX@127\.0\.0\.6$' 30)
fi
shot 105-connecting "$w"
cancel_and_time "$w" >/dev/null
wizard_ends

# The address dialog at 96 and 144 DPI (LogPixels under HKCU\Control
# Panel\Desktop, read by every program as it starts), this host's name now
# resolving to 192.0.2.2 (a documentation address), cancelled there.
if [ "${DPI_SHOTS:-0}" = 1 ]; then
  printf '192.0.2.2 %s\n127.0.0.1 localhost\n' "$host" >"$work/hosts"
  for dpi in 96 144; do
    timeout 60 "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels \
      /t REG_DWORD /d $dpi /f >/dev/null 2>&1
    start_to_address "$exe" DUXT6eM
    shot "101-address-${dpi}dpi" "$w"
    xdotool key Escape
    wizard_ends
  done
fi
((failed == 0))
passed=1
