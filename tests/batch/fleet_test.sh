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
# check:      --check (the password from a file, without --test-image):
#             needs-upgrade, current and another product, status 1; without the other product 0; all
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
# image:      (the fifth argument dux-make-image) --image of another
#             product's image: its device upgraded byte for byte with that
#             model's flash wait, the embedded product's device left alone;
#             a transition pair from two files and from a Windows program,
#             delivered in order; an unknown tag warned about; --show-image.
# pairs:      (likewise) a transition image of another model, a swapped
#             pair (two files, one Windows program), the same file twice,
#             one of the target's version: status 64 naming both, nothing
#             in the devices' logs; a sound pair in order, a device at the
#             target version left alone, --force sending a swapped pair as
#             given; the order of versions against dpkg's.
# badimage:   (likewise) image files that are missing, unreadable, a
#             folder, a FIFO, too short, too long, without the NUL, of a
#             size the file system does not know, Windows programs without
#             the resource or with tables outside the file, and the
#             synthetic image without --test-image (this build's own, the
#             generated file, a Windows program carrying it, one with
#             another tag): status 64, one line, and nothing in the
#             device's log; with --test-image it is sent.
# waves:      devices that all report another version after their flash (a
#             bad image): --canary 1 with six of them is one upgrade request
#             in all their logs and five skipped; --max-failures 2 --jobs 1
#             two requests; three that refuse the password do not count
#             against --max-failures 1, and the good device after them is
#             upgraded; --canary 2 with good devices starts the third only
#             after both canaries ended.
# pin:        --image-sha256 and --transition-image-sha256: a wrong digest
#             is status 64 naming both, with no request to the device, also
#             with --show-image; the right one (any case) upgrades it.
# DUX_KEEP=1 keeps the work folder (logs, events, images) for a look.
set -u
mode=$1 batch=$2 sim=$3 image=$4 transition=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/sim-lib.sh"
in_private_netns DUX_BATCH_IN_NETNS "$0" "$@"

. "$here/fleet_lib.sh"

# Each line of standard input: a command line (followed by $1), then what
# the one line of standard error must hold; each must end with status 64
# and nothing on standard output.
refusals() {
  local after=$1 args want
  while IFS='|' read -r args want; do
    # shellcheck disable=SC2086
    eval "run $args $after"
    [ $status = 64 ] || fail "$args: status $status"
    [ "$(wc -l <"$work/err")" = 1 ] || fail "$args: $(cat "$work/err")"
    grep -qF -- "$want" "$work/err" || fail "$args: $(cat "$work/err")"
    [ ! -s "$work/out" ] || fail "$args: output $(cat "$work/out")"
  done
}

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
  DUX_PASSWORD=$password "$batch" --test-image --inventory "$work/inventory" --jobs 22 \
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
  python3 "$checker" "$work/out" $status --image "$image" --report "$work/report" \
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
  device 5 --password admin
  devices_up 2 3 4 5
  printf 'admin\n' >"$work/pw"
  chmod 600 "$work/pw"
  # --check reads status pages without --test-image.
  run --check --json --password-file "$work/pw" --report "$work/report" \
    127.0.0.2 127.0.0.3 127.0.0.4
  printf '%s\n' "127.0.0.2 needs-upgrade this program carries $version" \
    "127.0.0.3 current" "127.0.0.4 wrong-product reports DUX-P70" \
    >"$work/expect"
  python3 "$checker" "$work/out" $status --image "$image" --check --report "$work/report" \
    --expect "$work/expect" || fail "--check with another product"
  run --check --json --password-file "$work/pw" 127.0.0.2 127.0.0.3
  [ $status = 0 ] || fail "--check needing an upgrade: status $status"
  # A device that asks for a password when none was given: auth-failed in
  # words that say so, and the device saw no login.
  run --check 127.0.0.5
  [ $status = 1 ] || fail "no password: status $status"
  grep -q '^127.0.0.5 auth-failed the device asks for a password, and none was given' \
    "$work/out" || fail "no password: $(cat "$work/out")"
  ! grep -q '^auth ' "$work/events.5" || fail "no password: the device saw a login"
  # The same device with the password: a login, and its facts.
  run --check --password-file "$work/pw" 127.0.0.5
  grep -q '^127.0.0.5 needs-upgrade' "$work/out" ||
    fail "the password: $(cat "$work/out")"
  grep -q '^auth ' "$work/events.5" || fail "the device logs no login"
  # A password file that others may read: a warning, and the run goes on.
  chmod 644 "$work/pw"
  run --test-image --json --password-file "$work/pw" 127.0.0.3
  [ $status = 2 ] || fail "all current: status $status"
  grep -q "warning: the password file .* may be read by group or others" \
    "$work/err" || fail "no warning for a readable password file"
  for n in 2 3 4; do
    grep -q "^upgrade " "$work/events.$n" && fail "127.0.0.$n got a trigger"
  done
  # --force: the current device and the other product are upgraded.
  run --test-image --json --force --password-file "$work/pw" 127.0.0.3 127.0.0.4
  printf '%s\n' "127.0.0.3 upgraded" "127.0.0.4 upgraded" >"$work/expect"
  python3 "$checker" "$work/out" $status --expect "$work/expect" ||
    fail "--force"
  # Without --json and without a terminal: a plain line a step on standard
  # error (the upload at most once a quarter), the result on standard output, and
  # the device holds the image.
  run --test-image --password-file "$work/pw" 127.0.0.2
  [ $status = 0 ] || fail "plain run: status $status"
  python3 - "$work/err" "$work/out" "$version" <<'PY' || fail "plain lines"
import re, sys
err = open(sys.argv[1]).read().splitlines()
want = [r"told to fetch the target image from this computer's UDP port \d+",
        r"upload 0% \(0/\d+ bytes\)", r"upload 100% \((\d+)/\1 bytes\)",
        r"writing its flash \(\d+ s\)", r"reading its status page again",
        r"reports " + re.escape(sys.argv[3])]
lines = [l[len("127.0.0.2: "):] for l in err if l.startswith("127.0.0.2: ")]
at = 0
for w in want:
    while at < len(lines) and not re.match(w, lines[at]):
        at += 1
    if at == len(lines):
        sys.exit("no line %r in order in:\n%s" % (w, "\n".join(err)))
# At most a line a quarter of the transfer, in order.
quarters = [int(m.group(1)) // 25 for l in lines
            for m in [re.match(r"upload (\d+)% ", l)] if m]
if quarters != sorted(set(quarters)):
    sys.exit("upload lines out of order or repeated: %s" % quarters)
out = open(sys.argv[2]).read()
if not out.startswith("127.0.0.2 upgraded "):
    sys.exit("result line: %r" % out)
PY
  cmp -s "$image" "$work/img.2" || fail "plain run: the device holds another image"
  same_bytes "$work/img.3" "$image"
  same_bytes "$work/img.4" "$image"
  echo "PASS: --check, current, --force"
  ;;

transition)
  device 2 --password admin
  device 3 --password admin
  devices_up 2 3
  printf 'admin\n' >"$work/pw"
  run --test-image --json --password-stdin --report "$work/report" 127.0.0.2 127.0.0.3 \
    <"$work/pw"
  printf '%s\n' "127.0.0.2 upgraded $version" "127.0.0.3 upgraded $version" \
    >"$work/expect"
  python3 "$checker" "$work/out" $status --image "$image" --report "$work/report" \
    --transition "$transition" --expect "$work/expect" || fail "transition"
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
    # (The output emptied before the start: the loop below must not read the
    # first signal's flash events before the shell has opened the file.)
    rm -f "$work/report"
    : >"$work/out"
    set -- $(seq -f "127.0.0.%g" $first $((first + 3)))
    first=$((first + 4))
    # (A background job of a script starts with SIGINT ignored, which the
    # program keeps: here it starts as from a terminal.)
    env --default-signal=INT "$batch" --test-image --json --jobs 3 \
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
  # Under a sanitizer the planted SIGSEGV must stay the kernel's, not the
  # checker's report and abort.
  ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}handle_segv=0 \
    TSAN_OPTIONS=${TSAN_OPTIONS:+$TSAN_OPTIONS:}handle_segv=0 \
    "$batch" --test-image --json --timeout 4 --report "$work/report" 127.0.0.2 127.0.0.3 \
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
  printf '\xff\xfe1\x002\x007\x00.\x000\x00' >"$work/utf16"
  printf '\xef\xbb\xbf127.0.0.2\n' >"$work/marked"
  # The command line, then what the one line of standard error must hold.
  refusals "" <<EOF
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
--inventory $work/utf16|is UTF-16 text: save it as UTF-8
--inventory $work/missing|--inventory: cannot read
--inventory $work/fields 127.0.0.3|--inventory
--password-file $work/missing 127.0.0.2|--password-file
--password-file "" 127.0.0.2|--password-file: expected a file name
-xy 127.0.0.2|unknown option '-x'
-q 127.0.0.2|unknown option '-q'
--frob=1 127.0.0.2|unknown option '--frob=1'
--password-file $work/empty --password-stdin 127.0.0.2|--password-stdin
--test-image --report $work/no/such/dir 127.0.0.2|--report
127.0.0.2|give the maker's image with --image FILE for a real device, or --test-image for the simulated one
--transition-image $work/empty 127.0.0.2|--transition-image: goes with --image FILE
--test-image --canary 0 127.0.0.2|--canary: expected a number of devices from 1 to 1000000, got '0'
--test-image --max-failures -1 127.0.0.2|--max-failures: expected a number of devices
--test-image --max-failures 1000001 127.0.0.2|--max-failures: expected a number of devices
--canary 1 --scan 127.0.0.0/30|--canary: goes with an upgrade; a scan sends no image
--max-failures 2 --scan 127.0.0.0/30|--max-failures: goes with an upgrade; a scan sends no image
EOF
  [ -s "$work/events.2" ] && fail "a usage error reached the device: $(cat "$work/events.2")"
  # UTF-8 with a byte order mark, as Windows' editors write it.
  run --check --json --inventory "$work/marked"
  [ $status = 0 ] && grep -q '"event":"status","device":"127.0.0.2"' "$work/out" ||
    fail "an inventory with a byte order mark: status $status: $(cat "$work/err")"
  run --help
  [ $status = 0 ] && grep -q -- "--inventory FILE" "$work/out" || fail "--help"
  run --version
  [ $status = 0 ] || fail "--version: $status"
  # The build's generated image is labelled as what it is.
  grep -qx "product: DUXT6eM" "$work/out" &&
    grep -qx "firmware: $version (synthetic test image for the simulated device, not firmware for a real device)" "$work/out" &&
    grep -qx "Copyright dux-upgrade developers, MIT licence (Expat)" "$work/out" ||
    fail "--version: $(cat "$work/out")"
  # What a run would send, without --test-image: the build's own image.
  run --show-image --json
  [ $status = 0 ] || fail "--show-image: $status"
  python3 - "$work/out" "$image" <<'PY' || fail "--show-image: $(cat "$work/out")"
import hashlib, json, sys
shown = json.load(open(sys.argv[1]))
data = open(sys.argv[2], "rb").read()
assert shown["target"]["sha256"] == hashlib.sha256(data).hexdigest(), shown
assert shown["target"]["size"] == len(data) and shown["transition"] is None
assert shown["synthetic"] is True, shown
PY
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
'$batch' --test-image 127.0.0.2 127.0.0.3 127.0.0.4 >results </dev/null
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
    "$work/dux-upgrade-batch" --test-image --json 127.0.0.2 >"$work/out" 2>"$work/err"
  status=$?
  echo "127.0.0.2 failed Upgrade Failed: Can't bind TFTP listener socket" \
    >"$work/expect"
  python3 "$checker" "$work/out" $status --expect "$work/expect" ||
    fail "unprivileged"
  [ "$(cat "$work/err")" = "dux-upgrade-batch: binding the TFTP port (UDP 69 to 168) needs the capability cap_net_bind_service; grant it with: sudo setcap cap_net_bind_service=+ep $work/dux-upgrade-batch" ] ||
    fail "hint: $(cat "$work/err")"
  echo "PASS: the bind refused, the hint given"
  ;;

image)
  # (The fifth argument: dux-make-image.)
  make=$transition
  pe=$here/make_pe.py
  "$make" --size 1200000 --tag duxr400 --version 9.9.1z --seed 5 \
    --output "$work/r400.bin" >/dev/null || fail "dux-make-image"
  "$make" --size 70000 --tag "XzElVaT " --version 8.0.1a --seed 7 \
    --output "$work/next.bin" >/dev/null
  "$make" --size 50000 --tag "XzElVaT " --version 7.9.9t --seed 8 \
    --output "$work/step.bin" >/dev/null
  "$make" --size 3000 --tag "zzqq001" --version 1.0.0x --seed 9 \
    --output "$work/odm.bin" >/dev/null
  python3 "$pe" "$work/pair.exe" "$work/next.bin" "$work/step.bin" --plus &&
    python3 "$pe" "$work/r400.exe" "$work/r400.bin" || fail "make_pe.py"
  device 2 --product DUX-R400
  device 3
  device 4
  device 5
  devices_up 2 3 4 5
  # Another product's image: its device upgraded, one of the embedded
  # product left alone, and the model's flash wait (DUX-R400: 1093 steps of
  # 32 ms) in place of the embedded product's.
  run --json --image "$work/r400.bin" --report "$work/report" 127.0.0.2 \
    127.0.0.3
  printf '%s\n' "127.0.0.2 upgraded 9.9.1z" \
    "127.0.0.3 wrong-product this program carries firmware for DUX-R400" \
    >"$work/expect"
  python3 "$checker" "$work/out" $status --image "$work/r400.bin" \
    --report "$work/report" --expect "$work/expect" || fail "--image"
  same_bytes "$work/img.2" "$work/r400.bin"
  grep -q "^upgrade " "$work/events.3" && fail "127.0.0.3 got a trigger"
  grep -qF '"event":"flash","device":"127.0.0.2","stage":"target","seconds":34.976}' \
    "$work/out" || fail "flash wait: $(grep '"flash"' "$work/out")"
  # A transition pair from two files, then the same pair out of a Windows
  # program: the transition image first, each byte for byte.
  run --json --image "$work/next.bin" --transition-image "$work/step.bin" \
    127.0.0.4
  echo "127.0.0.4 upgraded 8.0.1a" >"$work/expect"
  python3 "$checker" "$work/out" $status --image "$work/next.bin" \
    --transition "$work/step.bin" --expect "$work/expect" ||
    fail "--transition-image"
  run --json --image "$work/pair.exe" 127.0.0.5
  echo "127.0.0.5 upgraded 8.0.1a" >"$work/expect"
  python3 "$checker" "$work/out" $status --image "$work/next.bin" \
    --transition "$work/step.bin" --expect "$work/expect" ||
    fail "--image of a Windows program"
  for n in 4 5; do
    same_bytes "$work/img.$n.1" "$work/step.bin"
    same_bytes "$work/img.$n.2" "$work/next.bin"
    [ -e "$work/img.$n.3" ] && fail "127.0.0.$n got a third image"
  done
  # A tag that no model has: a warning, and the device left alone.
  run --image "$work/odm.bin" 127.0.0.3
  [ $status = 1 ] || fail "unknown product: status $status"
  grep -qF "odm.bin: its product tag is not in the catalogue (ODM-Product)" \
    "$work/err" || fail "no warning for an unknown tag: $(cat "$work/err")"
  grep -q "^upgrade " "$work/events.3" && fail "127.0.0.3 got a trigger"
  # --show-image, as text and as JSON, against the files' own digests.
  run --show-image --image "$work/r400.bin"
  [ $status = 0 ] || fail "--show-image: status $status"
  printf '%s\n' "target image: $work/r400.bin" "  product: DUX-R400" \
    "  version: 9.9.1z" "  size: 1200000 bytes" \
    "  sha256: $(sha256sum <"$work/r400.bin" | cut -d' ' -f1)" >"$work/want"
  diff -u "$work/want" "$work/out" || fail "--show-image of a raw image"
  for exe in pair.exe r400.exe; do
    run --show-image --json --image "$work/$exe"
    [ $status = 0 ] || fail "--show-image --json: status $status"
    python3 - "$work" "$exe" <<'PY' || fail "--show-image --json of $exe"
import hashlib, json, sys
work, exe = sys.argv[1:]
shown = json.load(open(work + "/out"))
files = {"pair.exe": ("next.bin", "step.bin"), "r400.exe": ("r400.bin", None)}
for key, name in zip(("target", "transition"), files[exe]):
    if name is None:
        assert shown[key] is None, shown
        continue
    data = open(work + "/" + name, "rb").read()
    want = {"source": work + "/" + exe, "size": len(data),
            "sha256": hashlib.sha256(data).hexdigest(),
            "version": data[92:128].split(b"\0")[0].decode()}
    got = {k: shown[key][k] for k in want}
    assert got == want, (key, got, want)
assert shown["synthetic"] is False, shown
PY
  done
  echo "PASS: another product's image, a transition pair (files and a Windows program), --show-image"
  ;;

pairs)
  make=$transition
  mk() { # file size tag version seed
    "$make" --size "$2" --tag "$3" --version "$4" --seed "$5" \
      --output "$work/$1" >/dev/null || fail "dux-make-image $1"
  }
  mk r400.bin 30000 duxr400 9.9.1z 5
  mk r400-t.bin 20000 duxr400 9.9.0t 6
  mk r400-same.bin 20001 duxr400 9.9.1z 7
  mk p60.bin 30000 "zElVp60 " 3.3.3p 8
  python3 "$here/make_pe.py" "$work/swapped.exe" "$work/r400-t.bin" \
    "$work/r400.bin" || fail "make_pe.py"
  device 2 --product DUX-R400 --software-version 9.9.0a
  device 3 --product DUX-R400 --software-version 9.9.1z
  device 4 --product DUX-R400 --software-version 9.9.1z
  devices_up 2 3 4
  # Each pair refused before any device, naming both files and what is at
  # fault.
  refusals "127.0.0.2 127.0.0.3" <<TABLE
--json --image $work/r400.bin --transition-image $work/p60.bin|--transition-image: $work/p60.bin is for DUX-P60, the target image $work/r400.bin for DUX-R400
--image $work/r400-t.bin --transition-image $work/r400.bin|--transition-image: $work/r400.bin has version 9.9.1z, newer than 9.9.0t of the target image $work/r400-t.bin
--image $work/r400.bin --transition-image $work/r400.bin|--transition-image: $work/r400.bin is the same image as the target image $work/r400.bin (SHA-256 $(sha256sum <"$work/r400.bin" | cut -d' ' -f1))
--image $work/r400.bin --transition-image $work/r400-same.bin|--transition-image: $work/r400-same.bin has the version of the target image $work/r400.bin, 9.9.1z
--image $work/swapped.exe|--image: $work/swapped.exe: its transition image (resource 319) has version 9.9.1z, newer than 9.9.0t of its target image (resource 726)
TABLE
  for n in 2 3; do
    [ -s "$work/events.$n" ] &&
      fail "a refused pair reached 127.0.0.$n: $(cat "$work/events.$n")"
  done
  # A sound pair: the transition image, then the target; a device at the
  # target version already is current and gets neither.
  run --json --image "$work/r400.bin" --transition-image "$work/r400-t.bin" \
    127.0.0.2 127.0.0.3
  printf '%s\n' "127.0.0.2 upgraded 9.9.1z" "127.0.0.3 current" >"$work/expect"
  python3 "$checker" "$work/out" $status --image "$work/r400.bin" \
    --transition "$work/r400-t.bin" --expect "$work/expect" || fail "sound pair"
  same_bytes "$work/img.2.1" "$work/r400-t.bin"
  same_bytes "$work/img.2.2" "$work/r400.bin"
  [ -e "$work/img.2.3" ] && fail "127.0.0.2 got a third image"
  [ -e "$work/img.3.1" ] && fail "127.0.0.3, current, got an image"
  # --force: the pair that looks swapped, sent in the order given.
  run --json --force --image "$work/r400-t.bin" --transition-image \
    "$work/r400.bin" 127.0.0.4
  echo "127.0.0.4 upgraded 9.9.0t" >"$work/expect"
  python3 "$checker" "$work/out" $status --image "$work/r400-t.bin" \
    --transition "$work/r400.bin" --expect "$work/expect" || fail "--force"
  same_bytes "$work/img.4.1" "$work/r400.bin"
  same_bytes "$work/img.4.2" "$work/r400-t.bin"
  # The order of versions: a pair is taken when dpkg sorts the transition's
  # version before the target's, refused otherwise (no device).
  while read -r older newer; do
    mk a.bin 3000 duxr400 "$newer" 11
    mk b.bin 3001 duxr400 "$older" 12
    run --show-image --image "$work/a.bin" --transition-image "$work/b.bin"
    want=64
    dpkg --compare-versions "$older" lt "$newer" && want=0
    [ $status = $want ] ||
      fail "transition $older, target $newer: status $status, not $want"
  done <<'PAIRS'
9.9.0t 9.9.1z
7.2.9c 7.2.19c
7.2.19c 7.2.9c
1.0 1.0a
1.0~rc1 1.0
1.0 1.0~rc1
1.0a 1.0b
1.0z 1.0.1
1.0.1 1.0a
2.0 10.0
1.0 1.00
1.01 1.1
1.0 1.0.0
1.0a 1.0+
1.0+ 1.0a
PAIRS
  echo "PASS: image pairs refused, a sound pair in order, --force, the version order"
  ;;

badimage)
  make=$transition
  device 2
  devices_up 2
  "$make" --size 3000 --tag duxr400 --version 9.9.1z --seed 5 \
    --output "$work/good.bin" >/dev/null || fail "dux-make-image"
  head -c 127 "$work/good.bin" >"$work/short.bin"
  { head -c 92 "$work/good.bin"; printf 'A%.0s' $(seq 36); } >"$work/nonul.bin"
  cp "$work/good.bin" "$work/long.bin"
  truncate -s 33553920 "$work/long.bin"
  mkdir "$work/folder"
  mkfifo "$work/fifo"
  python3 "$here/make_pe.py" "$work/big.exe" "$work/long.bin"
  for f in other-type table-outside data-outside header-outside; do
    python3 "$here/make_pe.py" "$work/$f.exe" "$work/good.bin" --fault $f
  done
  head -c 700 "$work/other-type.exe" >"$work/cut.exe"
  python3 "$here/make_pe.py" "$work/pair.exe" "$work/good.bin" "$work/good.bin"
  # The synthetic image through other doors: the generated file, a Windows
  # program that carries it, a copy with another product tag.
  cp "$image" "$work/synthetic.bin"
  python3 "$here/make_pe.py" "$work/synthetic.exe" "$work/synthetic.bin"
  { printf duxr400; tail -c +8 "$image"; } >"$work/retagged.bin"
  # Each refused, with one line naming the file and the reason; the last is
  # this build's synthetic image without --test-image.
  refusals 127.0.0.2 <<TABLE
--image $work/missing.bin|--image: $work/missing.bin: cannot read: No such file
--image $work/folder|--image: $work/folder: is a directory
--image $work/fifo|--image: $work/fifo: is not a regular file
--image $work/short.bin|--image: $work/short.bin: is 127 bytes
--image $work/long.bin|--image: $work/long.bin: is 33553920 bytes
--image $work/nonul.bin|--image: $work/nonul.bin: has no NUL
--image $work/big.exe|--image: $work/big.exe: its resource 726 is 33553920 bytes
--image $work/other-type.exe|--image: $work/other-type.exe: a Windows program without the resource DUX_FIRMWARE 726
--image $work/table-outside.exe|--image: $work/table-outside.exe: a damaged Windows program: a resource table points outside the file
--image $work/data-outside.exe|--image: $work/data-outside.exe: a damaged Windows program: the resource's data lies outside the file
--image $work/header-outside.exe|--image: $work/header-outside.exe: a damaged Windows program: no PE header
--image $work/cut.exe|--image: $work/cut.exe: a damaged Windows program: the resource directory lies outside the file
--json --image $work/good.bin --transition-image $work/short.bin|--transition-image: $work/short.bin: is 127 bytes
--image $work/pair.exe --transition-image $work/good.bin|--transition-image: $work/good.bin: $work/pair.exe carries a transition image already
--image /proc/version|--image: /proc/version: changed while it was read
--json|give the maker's image with --image FILE for a real device, or --test-image for the simulated one
--image $work/synthetic.bin|$work/synthetic.bin: a synthetic test image for the simulated device
--json --image $work/synthetic.exe|$work/synthetic.exe: a synthetic test image for the simulated device
--image $work/retagged.bin|$work/retagged.bin: a synthetic test image for the simulated device
TABLE
  for f in synthetic.bin synthetic.exe retagged.bin good.bin; do
    run --show-image --json --image "$work/$f"
    want=true
    [ $f = good.bin ] && want=false
    grep -qF "\"synthetic\":$want}" "$work/out" ||
      fail "--show-image of $f: $(cat "$work/out")"
  done
  # --show-image: the source file's name without a terminal's controls.
  esc=$work/$'x\e[2J\e]0;title\a.bin'
  cp "$work/good.bin" "$esc"
  run --show-image --image "$esc"
  [ $status = 0 ] && grep -q '^target image: ' "$work/out" ||
    fail "--show-image of $esc: $(cat "$work/out")"
  grep -q $'[\e\a]' "$work/out" && fail "a control character in --show-image"

  # A file that cannot be read (as nobody when root, who reads anything).
  cp "$work/good.bin" "$work/locked.bin"
  chmod 000 "$work/locked.bin"
  chmod 755 "$work"
  cp "$batch" "$work/batch" && chmod 755 "$work/batch"
  as=()
  [ "$(id -u)" = 0 ] &&
    as=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
  "${as[@]}" "$work/batch" --image "$work/locked.bin" 127.0.0.2 \
    >"$work/out" 2>"$work/err"
  status=$?
  [ $status = 64 ] || fail "unreadable: status $status"
  grep -qF -- "--image: $work/locked.bin: cannot read: Permission denied" \
    "$work/err" || fail "unreadable: $(cat "$work/err")"
  [ -s "$work/events.2" ] &&
    fail "a refused image reached the device: $(cat "$work/events.2")"
  # The same device is reached by a run that is not refused, which says
  # what it judges against.
  run --check --image "$work/good.bin" 127.0.0.2
  [ -s "$work/events.2" ] || fail "the device's log shows no request at all"
  grep -qxF "firmware judged against: DUX-R400 9.9.1z from $work/good.bin (sha256 $(sha256sum <"$work/good.bin" | cut -d' ' -f1))" \
    "$work/err" || fail "--check: $(cat "$work/err")"
  # With --test-image, the synthetic image of a Windows program is sent.
  device 3
  devices_up 3
  run --test-image --image "$work/synthetic.exe" 127.0.0.3
  [ $status = 0 ] || fail "--test-image --image synthetic.exe: status $status"
  grep -qxF "firmware to send: DUXT6eM 7.2.19c from $work/synthetic.exe (sha256 $(sha256sum <"$image" | cut -d' ' -f1))" \
    "$work/err" || fail "no line of what is sent: $(cat "$work/err")"
  same_bytes "$work/img.3" "$image"
  echo "PASS: bad image files refused before any device"
  ;;

waves)
  # Upgrade requests in the logs of the devices given.
  triggers() {
    local n total=0
    for n in "$@"; do
      total=$((total + $(grep -c '^upgrade ' "$work/events.$n" 2>/dev/null)))
    done
    echo $total
  }
  # Devices that saw no request at all.
  untouched() {
    local n
    for n in "$@"; do
      grep -q '^http ' "$work/events.$n" 2>/dev/null &&
        fail "127.0.0.$n was contacted: $(head -n 3 "$work/events.$n")"
    done
    return 0
  }
  for n in 2 3 4 5 6 7 12 13 14 15 16 17; do
    device $n --report-version "$version-bad"
  done
  for n in 22 23 24; do device $n --password other; done
  for n in 25 32 33 34; do device $n; done
  devices_up 2 3 4 5 6 7 12 13 14 15 16 17 22 23 24 25 32 33 34

  run --test-image --canary 1 --json --report "$work/report" \
    127.0.0.{2,3,4,5,6,7}
  {
    echo "127.0.0.2 version-mismatch"
    for n in 3 4 5 6 7; do
      echo "127.0.0.$n skipped not started: the canary did not end upgraded or current: 127.0.0.2 version-mismatch (--canary 1)"
    done
  } >"$work/expect"
  python3 "$checker" "$work/out" $status --image "$image" --report "$work/report" \
    --expect "$work/expect" || fail "--canary 1"
  [ "$(triggers 2 3 4 5 6 7)" = 1 ] || fail "--canary 1: $(triggers 2 3 4 5 6 7) upgrade requests"
  untouched 3 4 5 6 7
  echo "canary: 1 upgrade request in the six devices' logs, 5 skipped"

  run --test-image --max-failures 2 --jobs 1 --report "$work/report" \
    127.0.0.{12,13,14,15,16,17}
  [ $status = 1 ] || fail "--max-failures 2: status $status"
  [ "$(triggers 12 13 14 15 16 17)" = 2 ] ||
    fail "--max-failures 2: $(triggers 12 13 14 15 16 17) upgrade requests"
  untouched 14 15 16 17
  grep -qx "127.0.0.14 skipped not started: 2 devices failed after being told to fetch the image: 127.0.0.12 version-mismatch, 127.0.0.13 version-mismatch (--max-failures 2)" \
    "$work/out" || fail "--max-failures 2: $(cat "$work/out")"
  [ "$(grep -c ' skipped ' "$work/out")" = 4 ] || fail "--max-failures 2: $(cat "$work/out")"
  grep -qx "0 upgraded, 0 current, 6 failed (4 skipped)" "$work/err" ||
    fail "--max-failures 2: summary $(cat "$work/err")"
  python3 -c 'import json, sys
s = json.load(open(sys.argv[1]))["summary"]
assert (s["failed"], s["skipped"]) == (6, 4), s' "$work/report" ||
    fail "--max-failures 2: report"
  echo "max-failures: 2 upgrade requests, 4 skipped"

  run --test-image --max-failures 1 --jobs 1 --json 127.0.0.{22,23,24,25}
  printf '%s\n' "127.0.0.22 auth-failed" "127.0.0.23 auth-failed" \
    "127.0.0.24 auth-failed" "127.0.0.25 upgraded $version" >"$work/expect"
  python3 "$checker" "$work/out" $status --image "$image" --expect "$work/expect" ||
    fail "--max-failures 1 after refused passwords"
  same_bytes "$work/img.25" "$image"
  echo "max-failures: refused passwords do not count; the good device upgraded"

  run --test-image --canary 2 --json 127.0.0.{32,33,34}
  printf '%s\n' "127.0.0.32 upgraded" "127.0.0.33 upgraded" \
    "127.0.0.34 upgraded" >"$work/expect"
  python3 "$checker" "$work/out" $status --image "$image" --expect "$work/expect" ||
    fail "--canary 2 with good devices"
  python3 - "$work/out" <<'PY' || fail "--canary 2: the third did not wait"
import json, sys
events = [json.loads(line) for line in open(sys.argv[1])]
ends = [i for i, e in enumerate(events)
        if e["event"] == "result" and e["device"] in ("127.0.0.32", "127.0.0.33")]
first = min(i for i, e in enumerate(events) if e["device"] == "127.0.0.34")
assert len(ends) == 2 and max(ends) < first, (ends, first)
PY
  for n in 32 33 34; do same_bytes "$work/img.$n" "$image"; done
  echo "PASS: canary and max-failures"
  ;;

pin)
  device 2
  devices_up 2
  right=$(sha256sum "$image" | cut -d' ' -f1)
  wrong=$(printf 'another image' | sha256sum | cut -d' ' -f1)
  other=$work/other.bin
  # Another image of the same product and an older version: a transition
  # image that the pair's checks take.
  cp "$image" "$other" && printf 'x' >>"$other" &&
    printf '7.2.19a' | dd of="$other" bs=1 seek=92 conv=notrunc 2>/dev/null
  others=$(sha256sum "$other" | cut -d' ' -f1)
  refusals "" <<EOF
--test-image --image-sha256 $wrong 127.0.0.2|--image-sha256: the target image ($batch) has the SHA-256 $right, not $wrong as given
--show-image --image-sha256 $wrong|has the SHA-256 $right, not $wrong as given
--check --image $other --image-sha256 $right 127.0.0.2|--image-sha256: the target image ($other) has the SHA-256 $others, not $right as given
--image $image --transition-image $other --transition-image-sha256 $right --show-image|--transition-image-sha256: the transition image ($other) has the SHA-256 $others, not $right as given
--test-image --transition-image-sha256 $right 127.0.0.2|--transition-image-sha256: the run sends no transition image
--test-image --image-sha256 ${right:1} 127.0.0.2|--image-sha256: expected a SHA-256 of 64 hexadecimal digits
--test-image --image-sha256 ${right:1}g 127.0.0.2|--image-sha256: expected a SHA-256 of 64 hexadecimal digits
EOF
  [ -s "$work/events.2" ] && fail "a refused digest reached the device: $(cat "$work/events.2")"
  run --image "$image" --transition-image "$other" --image-sha256 "$right" \
    --transition-image-sha256 "$others" --show-image
  [ $status = 0 ] && grep -qx "  sha256: $others" "$work/out" ||
    fail "--show-image, right: $(cat "$work/err")"
  run --test-image --image-sha256 "${right^^}" --json 127.0.0.2
  printf '127.0.0.2 upgraded %s\n' "$version" >"$work/expect"
  python3 "$checker" "$work/out" $status --image "$image" --expect "$work/expect" ||
    fail "the right digest"
  same_bytes "$work/img.2" "$image"
  echo "PASS: image digests"
  ;;

*)
  echo "unknown mode $mode"
  exit 2
  ;;
esac
