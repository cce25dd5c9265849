#!/bin/bash
# dux-upgrade-batch against simulated devices, one duxsim process per
# device at 127.0.0.x, in a private network namespace; the program with the
# fast clock (the flash wait 20 times shorter).
#
#   fleet_test.sh MODE BATCH DUXSIM IMAGE [TRANSITION_IMAGE]
#
# fleet:      22 devices from an inventory, --json and --report: 14 good
#             ones (Digest variants, hostile texts on the status page), a
#             wrong password, one current, one of another product, one that
#             does not answer, one that stops acknowledging, one that
#             reports another version and one silent after the flash. Every
#             verdict, the exit status, every line against the documented
#             fields, the report; every good device received the image byte
#             for byte; the password never shows in the arguments or the
#             environment of the program's processes.
# check:      --check (the password from a file): needs-upgrade, current and
#             another product, status 1; without the other product 0; all
#             current without --check: 2 and nothing sent; --force upgrades a
#             current device and one of another product.
# transition: a build with a transition image (BATCH, with IMAGE the target
#             and TRANSITION_IMAGE the transition image): both images to both
#             devices, unattended, byte for byte.
# interrupt:  SIGINT during the flash wait: status 1 within 2 s, no device
#             process left, the report with the devices interrupted; SIGTERM
#             before any device has ended, likewise.
# bounds:     a device past --timeout is "timeout", one whose process is
#             killed by SIGSEGV is "crashed", and the run goes on.
# usage:      bad command lines and inventory lines: status 64, one line
#             naming the option or FILE:LINE, no device contacted.
# unprivileged: as nobody, a copy without the capability cannot bind the
#             TFTP port: "failed" with the wizard's text, and the hint that
#             names the capability and the command (needs root; 77 skips).
# terminal:   in a terminal (tmux): a line per device with a bar and its
#             percentage, results above, the summary line, and no control
#             character from a device on the screen.
# DUX_KEEP=1 keeps the work folder (logs, events, images) for a look.
set -u
mode=$1 batch=$2 sim=$3 image=$4 transition=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/sim-lib.sh"
in_private_netns DUX_BATCH_IN_NETNS "$0" "$@"

. "$here/fleet_lib.sh"

case $mode in
fleet)
  password=Fleet-pw-7c1
  good=(2 3 4 5 6 7 8 9 10 11 12 13 14 15)
  device 2 --password "$password"
  device 3 --password "$password" --qop none
  device 4 --password "$password" --algorithm MD5-sess --opaque 5ccc069c
  device 5 --password "$password" --stale-nonce-first
  device 6 --password "$password" --nonce-every 1
  device 7
  device 8 --password "$password" --qop auth-int
  device 9 --password "$password" --algorithm none --qop none
  # Texts that break careless output: quotes, backslashes, C1 controls and
  # bytes that are not UTF-8.
  device 10 --password "$password" --serial $'a"b\\c\x85\x9b[31m' \
    --mac $'\xff\xfe"}' --hardware-version '\"},{"x":1'
  device 11 --password "$password" --ack-delay 1
  device 12 --password "$password"
  device 13 --password "$password" --tftp-delay 1500
  device 14 --password "$password"
  device 15 --password "$password"
  device 16 --password wrong-one
  device 17 --password "$password" --software-version "$version"
  device 18 --password "$password" --product DUX-R400
  # 127.0.0.19: nobody there.
  device 20 --password "$password" --stop-after 40
  device 21 --password "$password" --report-version "$version-x"
  device 22 --password "$password" --silent-after-flash
  device 23 --password "$password" --product ' DUXT6eM '
  devices_up "${good[@]}" 16 17 18 20 21 22 23
  {
    echo "# the fleet: address, then this computer's address (optional)"
    for n in "${good[@]}"; do echo "127.0.0.$n"; done
    echo "127.0.0.16   127.0.0.1   # wrong password"
    echo "127.0.0.17"
    echo ""
    printf '127.0.0.18\n127.0.0.19\n127.0.0.20\n127.0.0.21\n127.0.0.22\n'
    echo "127.0.0.23"
  } >"$work/inventory"
  {
    for n in "${good[@]}"; do echo "127.0.0.$n upgraded $version"; done
    echo "127.0.0.16 auth-failed refused the password"
    echo "127.0.0.17 current runs $version"
    echo "127.0.0.18 wrong-product wrong product: the device reports DUX-R400, this program carries firmware for DUXT6eM"
    echo "127.0.0.19 no-response Upgrade Failed: No Response From DUX"
    echo "127.0.0.20 upload-incomplete Upgrade Failed: Firmware Upload Incomplete"
    echo "127.0.0.21 version-mismatch Upgrade Failed: Version not matching"
    echo "127.0.0.22 unverified no answer"
    echo "127.0.0.23 upgraded $version"
  } >"$work/expect"
  printf '%s\n' "$password" >"$work/pattern"
  # (A bound well below the test's own: a device that never ends, such as
  # one whose refused password is tried again and again, gets a verdict.)
  DUX_PASSWORD=$password "$batch" --inventory "$work/inventory" --jobs 22 \
    --timeout 120 --json --report "$work/report" >"$work/out" 2>"$work/err" &
  pid=$!
  # While it runs: the password in no argument and no environment of the
  # program's processes. (The environment this test hands over holds it
  # until the program has read its options, which it does before it starts
  # any device: its own environment is looked at once devices run.)
  seen=0
  for ((i = 0; i < 300; i++)); do
    kids=$(ps --ppid "$pid" -o pid= 2>/dev/null)
    [ -n "$kids" ] || { sleep 0.02; continue; }
    for p in $pid $kids; do
      [ -r "/proc/$p/cmdline" ] || continue
      seen=$((seen + 1))
      if tr '\0' '\n' <"/proc/$p/cmdline" | grep -qF "$password" ||
        tr '\0' '\n' <"/proc/$p/environ" | grep -qF "$password"; then
        fail "the password shows in process $p ($(tr '\0' ' ' <"/proc/$p/cmdline"))"
      fi
    done
    # (The pattern from a file: grep's own arguments must not hold it.)
    ps -eww -o args= | grep -v duxsim | grep -qFf "$work/pattern" &&
      fail "the password shows in the process list"
    [ -n "$kids" ] && [ $seen -gt 40 ] && break
    sleep 0.1
  done
  [ $seen -gt 20 ] || fail "saw only $seen processes of the program"
  wait "$pid"
  status=$?
  pid=
  python3 "$checker" "$work/out" $status --report "$work/report" \
    --expect "$work/expect" || fail "events"
  [ ! -s "$work/err" ] || fail "standard error with --json: $(cat "$work/err")"
  for n in "${good[@]}" 23; do same_bytes "$work/img.$n" "$image"; done
  # The hostile texts came back as the device's bytes.
  python3 - "$work/out" <<'PY' || fail "hostile texts"
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    e = json.loads(line)
    if e["device"] == "127.0.0.10" and e["event"] == "status":
        want = {"serial": b'a"b\\c\x85\x9b[31m', "mac": b'\xff\xfe"}',
                "hardware_version": b'\\"},{"x":1'}
        for k, v in want.items():
            assert e[k] == v.decode("latin-1"), (k, e[k])
        break
else:
    sys.exit("no status of 127.0.0.10")
PY
  # The refused password was tried once: one login, never again.
  [ "$(grep -c '^auth ' "$work/events.16")" = 1 ] ||
    fail "logins of 127.0.0.16: $(grep '^auth ' "$work/events.16")"
  # Nothing but a status request reached the devices left alone.
  for n in 16 17 18; do
    grep -q "^upgrade " "$work/events.$n" && fail "127.0.0.$n got a trigger"
  done
  echo "PASS: fleet of 22, $(grep -c . "$work/out") lines"
  ;;

check)
  device 2
  device 3 --software-version "$version"
  device 4 --product 'DUX-P70'
  devices_up 2 3 4
  printf 'admin\n' >"$work/pw"
  chmod 600 "$work/pw"
  run --check --json --password-file "$work/pw" --report "$work/report" \
    127.0.0.2 127.0.0.3 127.0.0.4
  printf '%s\n' "127.0.0.2 needs-upgrade this program carries $version" \
    "127.0.0.3 current" "127.0.0.4 wrong-product reports DUX-P70" \
    >"$work/expect"
  python3 "$checker" "$work/out" $status --check --report "$work/report" \
    --expect "$work/expect" || fail "--check with another product"
  run --check --json --password-file "$work/pw" 127.0.0.2 127.0.0.3
  [ $status = 0 ] || fail "--check needing an upgrade: status $status"
  # A password file that others may read: a warning, and the run goes on.
  chmod 644 "$work/pw"
  run --json --password-file "$work/pw" 127.0.0.3
  [ $status = 2 ] || fail "all current: status $status"
  grep -q "warning: the password file .* may be read by group or others" \
    "$work/err" || fail "no warning for a readable password file"
  for n in 2 3 4; do
    grep -q "^upgrade " "$work/events.$n" && fail "127.0.0.$n got a trigger"
  done
  # --force: the current device and the other product are upgraded.
  run --json --force --password-file "$work/pw" 127.0.0.3 127.0.0.4
  printf '%s\n' "127.0.0.3 upgraded" "127.0.0.4 upgraded" >"$work/expect"
  python3 "$checker" "$work/out" $status --expect "$work/expect" ||
    fail "--force"
  same_bytes "$work/img.3" "$image"
  same_bytes "$work/img.4" "$image"
  echo "PASS: --check, current, --force"
  ;;

transition)
  device 2 --password admin
  device 3 --password admin
  devices_up 2 3
  printf 'admin\n' >"$work/pw"
  run --json --password-stdin --report "$work/report" 127.0.0.2 127.0.0.3 \
    <"$work/pw"
  printf '%s\n' "127.0.0.2 upgraded $version" "127.0.0.3 upgraded $version" \
    >"$work/expect"
  python3 "$checker" "$work/out" $status --report "$work/report" \
    --expect "$work/expect" || fail "transition"
  for n in 2 3; do
    same_bytes "$work/img.$n.1" "$transition"
    same_bytes "$work/img.$n.2" "$image"
    [ "$(grep -c "\"device\":\"127.0.0.$n\",\"stage\":\"transition\",\"port\"" \
      "$work/out")" = 1 ] || fail "one transition trigger for 127.0.0.$n"
    [ "$(grep -c "\"event\":\"trigger\",\"device\":\"127.0.0.$n\",\"stage\":\"target\"" \
      "$work/out")" = 1 ] || fail "one target trigger for 127.0.0.$n"
  done
  echo "PASS: transition and target image to two devices"
  ;;

interrupt)
  # Four fresh devices for each signal.
  for n in 2 3 4 5 6 7 8 9; do device $n; done
  devices_up 2 3 4 5 6 7 8 9
  first=2
  for signal in INT TERM; do
    rm -f "$work/report"
    set -- $(seq -f "127.0.0.%g" $first $((first + 3)))
    first=$((first + 4))
    # (A background job of a script starts with SIGINT ignored, which the
    # program keeps: here it starts as from a terminal.)
    env --default-signal=INT "$batch" --json --jobs 3 \
      --report "$work/report" "$@" >"$work/out" 2>"$work/err" &
    pid=$!
    # SIGINT once a device waits for its flash; SIGTERM at once.
    for ((i = 0; i < 300; i++)); do
      [ $signal = TERM ] && [ -n "$(ps --ppid $pid -o pid=)" ] && break
      grep -q '"event":"flash"' "$work/out" && break
      sleep 0.05
    done
    kids=$(ps --ppid $pid -o pid=)
    [ -n "$kids" ] || fail "no device process running"
    start=$(date +%s%N)
    kill -$signal $pid
    wait $pid
    status=$?
    pid=
    took=$((($(date +%s%N) - start) / 1000000))
    [ $status = 1 ] || fail "SIG$signal: status $status"
    [ $took -lt 2000 ] || fail "SIG$signal: ended after $took ms"
    for k in $kids; do
      [ -e /proc/$k ] && fail "SIG$signal: device process $k still there"
    done
    python3 "$checker" "$work/out" $status --report "$work/report" \
      --order "$(echo "$@" | tr ' ' ',')" || fail "SIG$signal: output"
    python3 - "$work/report" $signal <<'PY' || fail "SIG$signal: report"
import json, sys
r = json.load(open(sys.argv[1]))
codes = [d["code"] for d in r["devices"]]
assert len(codes) == 4 and r["summary"]["interrupted"] >= 3, codes
assert all(d["message"].startswith("interrupted by SIG" + sys.argv[2])
           for d in r["devices"] if d["code"] == "interrupted"), r
assert r["devices"][3]["message"].endswith("before it started"), r
PY
    echo "SIG$signal: status 1 after $took ms, $(echo $kids | wc -w) device processes ended"
  done
  echo "PASS: SIGINT and SIGTERM"
  ;;

bounds)
  device 2 --tftp-delay 60000
  device 3 --tftp-delay 60000
  device 4 --software-version "$version"
  devices_up 2 3 4
  ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}handle_segv=0 \
    "$batch" --json --timeout 4 --report "$work/report" 127.0.0.2 127.0.0.3 \
    127.0.0.4 >"$work/out" 2>"$work/err" &
  pid=$!
  for ((i = 0; i < 100; i++)); do
    grep -q '"event":"trigger","device":"127.0.0.3"' "$work/out" && break
    sleep 0.05
  done
  # The process of 127.0.0.3 is the second one started.
  victim=$(ps --ppid $pid -o pid= | sort -n | sed -n 2p | tr -d ' ')
  [ -n "$victim" ] || fail "no process for 127.0.0.3"
  # (Under the address checker, which would turn the signal into an abort
  # of its own, the signal is left to the process.)
  kill -SEGV "$victim"
  wait $pid
  status=$?
  pid=
  printf '%s\n' "127.0.0.2 timeout waiting for the device's firmware request" \
    "127.0.0.3 crashed signal 11" "127.0.0.4 current" >"$work/expect"
  python3 "$checker" "$work/out" $status --report "$work/report" \
    --expect "$work/expect" || fail "bounds"
  echo "PASS: timeout and crash are verdicts"
  ;;

usage)
  device 2
  devices_up 2
  printf '127.0.0.2\n10.1.0.300\n' >"$work/bad-address"
  printf '127.0.0.2\n\n127.0.0.2 # again\n' >"$work/twice"
  printf '127.0.0.2 127.0.0.1 extra\n' >"$work/fields"
  printf '127.0.0.2 10.9.9.9\n' >"$work/foreign-local"
  printf '# nothing\n\n' >"$work/empty"
  # The command line, then what the one line of standard error must hold.
  while IFS='|' read -r args want; do
    # shellcheck disable=SC2086
    eval "run $args"
    [ $status = 64 ] || fail "$args: status $status"
    [ "$(wc -l <"$work/err")" = 1 ] || fail "$args: $(cat "$work/err")"
    grep -qF -- "$want" "$work/err" || fail "$args: $(cat "$work/err")"
    [ ! -s "$work/out" ] || fail "$args: output $(cat "$work/out")"
  done <<EOF
|no device
--jobs 0 127.0.0.2|--jobs
--jobs 101 127.0.0.2|--jobs
--jobs|--jobs
--timeout x 127.0.0.2|--timeout
--password admin 127.0.0.2|--password
--frobnicate 127.0.0.2|--frobnicate
--local-address 10.9.9.9 127.0.0.2|--local-address
127.0.0.2 1.2.3|1.2.3
127.0.0.2 127.0.0.2|127.0.0.2 is given twice
0.0.0.0|0.0.0.0
--inventory $work/bad-address|$work/bad-address:2:
--inventory $work/twice|$work/twice:3: device 127.0.0.2 is already on line 1
--inventory $work/fields|$work/fields:1: expected ADDRESS [LOCAL_ADDRESS]
--inventory $work/foreign-local|$work/foreign-local:1: local address 10.9.9.9
--inventory $work/empty|lists no device
--inventory $work/missing|--inventory: cannot read
--inventory $work/fields 127.0.0.3|--inventory
--password-file $work/missing 127.0.0.2|--password-file
--password-file "" 127.0.0.2|--password-file: expected a file name
-xy 127.0.0.2|unknown option '-x'
-q 127.0.0.2|unknown option '-q'
--frob=1 127.0.0.2|unknown option '--frob=1'
--password-file $work/empty --password-stdin 127.0.0.2|--password-stdin
--report $work/no/such/dir 127.0.0.2|--report
EOF
  [ -s "$work/events.2" ] && fail "a usage error reached the device: $(cat "$work/events.2")"
  run --help
  [ $status = 0 ] && grep -q -- "--inventory FILE" "$work/out" || fail "--help"
  run --version
  [ $status = 0 ] || fail "--version: $status"
  grep -qx "product: DUXT6eM" "$work/out" && grep -qx "firmware: $version" "$work/out" &&
    grep -qx "Copyright dux-upgrade developers, MIT licence (Expat)" "$work/out" ||
    fail "--version: $(cat "$work/out")"
  echo "PASS: usage errors"
  ;;

terminal)
  device 2
  device 3 --software-version "$version"
  # A product name with C1 controls (CSI, NEL) and a byte that is no UTF-8.
  device 4 --product $'X\x9b2J\x85\xffY'
  devices_up 2 3 4
  sock=$work/tmux.sock
  cat >"$work/pane.sh" <<PANE
cd '$work'
'$batch' 127.0.0.2 127.0.0.3 127.0.0.4 >results </dev/null
echo "EXIT=\$?"
sleep 600
PANE
  tmux -S "$sock" -f /dev/null new-session -d -s dux -x 100 -y 20 \
    "bash $work/pane.sh" || fail "tmux"
  bar=
  for ((i = 0; i < 400; i++)); do
    tmux -S "$sock" capture-pane -p -t dux >"$work/screen"
    grep -qE '^127\.0\.0\.2 +(upload|flash) +\[[#.]{20}\] +[0-9]+%' \
      "$work/screen" && bar=1
    grep -q "EXIT=" "$work/screen" && break
    sleep 0.05
  done
  cat "$work/screen"
  [ -n "$bar" ] || fail "no line with a bar and its percentage"
  grep -q "EXIT=1" "$work/screen" || fail "exit status"
  grep -qx "1 upgraded, 1 current, 1 failed" "$work/screen" ||
    fail "no summary line"
  # U+009B and U+0085 shown as '?', the byte 0xff as the letter it is in
  # Latin-1.
  grep -qE "^127\.0\.0\.4 wrong-product wrong product: the device reports X\?2J\?.{1,2}Y," \
    "$work/screen" || fail "the other product's line"
  # The results also went to standard output, a file here, one line each.
  [ "$(wc -l <"$work/results")" = 3 ] || fail "results: $(cat "$work/results")"
  python3 - "$work/screen" "$work/results" <<'PY' || fail "control characters"
import sys
for path in sys.argv[1:]:
    text = open(path, encoding="utf-8").read()
    bad = [hex(ord(c)) for c in text if ord(c) < 0x20 and c != "\n"
           or 0x7f <= ord(c) < 0xa0]
    assert not bad, (path, bad)
PY
  same_bytes "$work/img.2" "$image"
  echo "PASS: terminal lines, bar, summary"
  ;;

unprivileged)
  if [ "$(id -u)" != 0 ]; then
    echo "SKIP: needs root to run the program as nobody"
    exit 77
  fi
  device 2
  devices_up 2
  chmod 755 "$work"
  cp "$batch" "$work/dux-upgrade-batch" && chmod 755 "$work/dux-upgrade-batch"
  setpriv --reuid=nobody --regid=nogroup --clear-groups -- \
    "$work/dux-upgrade-batch" --json 127.0.0.2 >"$work/out" 2>"$work/err"
  status=$?
  echo "127.0.0.2 failed Upgrade Failed: Can't bind TFTP listener socket" \
    >"$work/expect"
  python3 "$checker" "$work/out" $status --expect "$work/expect" ||
    fail "unprivileged"
  [ "$(cat "$work/err")" = "dux-upgrade-batch: binding the TFTP port (UDP 69 to 168) needs the capability cap_net_bind_service; grant it with: sudo setcap cap_net_bind_service=+ep $work/dux-upgrade-batch" ] ||
    fail "hint: $(cat "$work/err")"
  echo "PASS: the bind refused, the hint given"
  ;;

*)
  echo "unknown mode $mode"
  exit 2
  ;;
esac
