#!/bin/bash
# dux-upgrade-batch against what goes wrong around a fleet run, with
# simulated devices at 127.0.0.x in a private network namespace (the
# program with the fast clock).
#
#   fleet_faults.sh MODE BATCH DUXSIM IMAGE
#
# nohup:   started with SIGHUP ignored (nohup), a SIGHUP to the program and
#          its devices' processes changes nothing: every device upgraded,
#          status 0; started plainly, a SIGHUP ends the run "interrupted by
#          SIGHUP".
# stalled: --json into a pipe of one page, nearly full, that nobody reads:
#          the devices still run (their triggers reach the devices), a
#          SIGTERM ends the program within 2 s with every device in the
#          report and no device's process left; then the same pipe set
#          non-blocking (EAGAIN) with a reader that starts late: every event
#          and result arrives.
# ports:   UDP 69-167 held by another program: 6 devices at --jobs 2 all
#          upgraded, one at a time through port 168; the whole range held:
#          each device fails after its bound (--timeout) naming the busy
#          ports, and nothing reaches the devices but status requests.
# twice:   two programs for one device at once: the second ends "busy" at
#          once and sends the device nothing (one trigger, one image in the
#          device's log); once a program holding a device is killed
#          (SIGKILL), the next one for that device runs.
# report:  the previous report stays whole while a run goes on and after
#          a SIGKILL of the program; a FIFO and /dev/stdout (a pipe) get
#          the whole report at the end.
# silent:  a web server that takes the connection and never answers, under
#          --check with the default bound: no-response after the exchange's
#          deadline (30 s), not after the device's bound.
# fresh:   a password file that begins with a UTF-8 byte order mark logs
#          in (the mark is no part of the password); three devices started
#          at once ask for three different TFTP names (each device's
#          process seeds its random numbers apart).
# narrow:  in a terminal (tmux): Ctrl-C at the --password-stdin prompt
#          under dash gives the terminal its echo back; at 40 columns a
#          running device shows its percentage, results wrap at spaces,
#          and Enter pressed during the run leaves no stale line.
# DUX_KEEP=1 keeps the work folder.
set -u
mode=$1 batch=$2 sim=$3 image=$4
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/sim-lib.sh"
in_private_netns DUX_BATCH_IN_NETNS "$0" "$@"

. "$here/fleet_lib.sh"

# Waits (at most 15 s) until the file $1 holds the text $2.
wait_for() {
  local i
  for ((i = 0; i < 300; i++)); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  fail "no '$2' in $1"
}

# The number of trigger requests the device at 127.0.0.$1 logged.
triggers() {
  grep -c "^upgrade " "$work/events.$1" 2>/dev/null
}

case $mode in
nohup)
  for n in 2 3 4 5; do device $n; done
  devices_up 2 3 4 5
  # As nohup leaves it: SIGHUP ignored from the start.
  (
    trap '' HUP
    exec "$batch" --test-image --json --report "$work/report" 127.0.0.2 127.0.0.3
  ) >"$work/out" 2>"$work/err" &
  pid=$!
  wait_for "$work/out" '"event":"trigger"'
  kill -HUP $pid $(ps --ppid $pid -o pid=)
  wait $pid
  status=$?
  pid=
  printf '%s\n' "127.0.0.2 upgraded" "127.0.0.3 upgraded" >"$work/expect"
  python3 "$checker" "$work/out" $status --report "$work/report" \
    --expect "$work/expect" || fail "SIGHUP ignored at the start"
  # Without nohup, SIGHUP ends the run. The output file is emptied here, not
  # only by the redirection in the child, which a loaded machine may run
  # after wait_for has read the first run's trigger in it.
  : >"$work/out"
  "$batch" --test-image --json --report "$work/report" 127.0.0.4 127.0.0.5 \
    >"$work/out" 2>"$work/err" &
  pid=$!
  wait_for "$work/out" '"event":"trigger"'
  kill -HUP $pid
  wait $pid
  status=$?
  pid=
  [ $status = 1 ] || fail "SIGHUP: status $status"
  grep -q '"code":"interrupted","ok":false,"changed":true,"message":"interrupted by SIGHUP' \
    "$work/out" || fail "SIGHUP: no device interrupted by SIGHUP"
  echo "PASS: SIGHUP ignored under nohup, an end otherwise"
  ;;

stalled)
  for n in 2 3 4 5 6 7 8 9 10; do device $n; done
  devices_up 2 3 4 5 6 7 8 9 10
  python3 - "$batch" "$work" <<'PY' || fail "stalled reader"
import fcntl, json, os, signal, subprocess, sys, time
batch, work = sys.argv[1:]
F_SETPIPE_SZ = 1031


FILLER = b"#" * 4000 + b"\n"


def small_pipe(nonblocking):
    """A pipe of one page, nearly full already: the program's first line
    does not fit until someone reads."""
    r, w = os.pipe()
    fcntl.fcntl(w, F_SETPIPE_SZ, 4096)
    os.write(w, FILLER)
    os.set_blocking(w, not nonblocking)
    return r, w


def events(start, devices):
    n = 0
    for d in devices:
        try:
            n += sum(1 for l in open("%s/events.%d" % (work, d))
                     if l.startswith(start))
        except FileNotFoundError:
            pass
    return n


def triggers():
    return events("upgrade ", (2, 3, 4))


def children(pid):
    out = subprocess.run(["ps", "--ppid", str(pid), "-o", "pid="],
                         capture_output=True, text=True).stdout
    return [int(p) for p in out.split()]


# Nobody reads: the pipe fills with the first events.
r, w = small_pipe(False)
report = work + "/report"
p = subprocess.Popen([batch, "--test-image", "--json", "--jobs", "2", "--report", report] +
                     ["127.0.0.%d" % d for d in (2, 3, 4)],
                     stdout=w, stderr=subprocess.DEVNULL)
os.close(w)
deadline = time.time() + 20
while triggers() < 2 and time.time() < deadline:
    time.sleep(0.1)
assert triggers() >= 2, "the devices stopped with the reader: %d" % triggers()
kids = children(p.pid)
assert kids, "no device process running"
start = time.time()
p.send_signal(signal.SIGTERM)
try:
    status = p.wait(5)
except subprocess.TimeoutExpired:
    p.kill()
    sys.exit("SIGTERM: still running after 5 s")
took = time.time() - start
assert took < 2, "SIGTERM: ended after %.1f s" % took
assert status == 1, status
left = [k for k in kids if os.path.exists("/proc/%d" % k)]
assert not left, "device processes left: %s" % left
rep = json.load(open(report))
assert [d["device"] for d in rep["devices"]] == \
    ["127.0.0.2", "127.0.0.3", "127.0.0.4"], rep
assert all(d["code"] for d in rep["devices"]), rep
print("SIGTERM with a stalled reader: status 1 after %.2f s" % took)
os.close(r)

# A non-blocking pipe and a reader that starts late: nothing is lost.
r, w = small_pipe(True)
late = range(5, 11)
p = subprocess.Popen([batch, "--test-image", "--json", "--jobs", "6"] +
                     ["127.0.0.%d" % d for d in late],
                     stdout=w, stderr=subprocess.DEVNULL)
os.close(w)
# The reader starts once every device has answered its status page after
# the flash (the program's last request), and 2 s later.
deadline = time.time() + 40
while (time.time() < deadline and
       events("http GET /admin/advanced 200", late) < 2 * len(late)):
    time.sleep(0.1)
time.sleep(2)
data = b""
while True:
    chunk = os.read(r, 65536)
    if not chunk:
        break
    data += chunk
status = p.wait(60)
assert data.startswith(FILLER), data[:100]
lines = [json.loads(l) for l in data[len(FILLER):].decode().splitlines()]
results = {e["device"]: e["code"] for e in lines if e["event"] == "result"}
assert results == {"127.0.0.%d" % d: "upgraded" for d in late}, \
    (results, len(lines))
assert status == 0, status
print("EAGAIN: %d lines, %d bytes, every result" % (len(lines), len(data)))
PY
  echo "PASS: a stalled reader stops nothing"
  ;;

ports)
  for n in 2 3 4 5 6 7 8 9; do device $n; done
  devices_up 2 3 4 5 6 7 8 9
  # Another program holds UDP ports $1 to $2 until its input closes.
  hold_ports() {
    exec {holder}> >(python3 -c '
import socket, sys
held = []
for port in range(int(sys.argv[1]), int(sys.argv[2]) + 1):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("0.0.0.0", port))
    held.append(s)
open(sys.argv[3], "w").write("held")
sys.stdin.read()
' "$1" "$2" "$work/held")
    wait_for "$work/held" held
  }
  hold_ports 69 167
  run --test-image --json --jobs 2 --report "$work/report" \
    $(seq -f "127.0.0.%g" 2 7)
  printf '127.0.0.%s upgraded\n' 2 3 4 5 6 7 >"$work/expect"
  python3 "$checker" "$work/out" $status --report "$work/report" \
    --expect "$work/expect" || fail "ports 69-167 held"
  [ "$(grep -c '"event":"trigger"' "$work/out")" = 6 ] &&
    [ "$(grep -c '"event":"trigger".*"port":168}' "$work/out")" = 6 ] ||
    fail "triggers: $(grep '"event":"trigger"' "$work/out")"
  for n in 2 3 4 5 6 7; do
    [ "$(triggers $n)" = 1 ] || fail "127.0.0.$n: $(triggers $n) triggers"
    same_bytes "$work/img.$n" "$image"
  done
  exec {holder}>&-
  rm -f "$work/held"
  hold_ports 69 168
  run --test-image --json --timeout 4 --report "$work/report" 127.0.0.8 127.0.0.9
  printf '127.0.0.%s failed no TFTP port came free within\n' 8 9 \
    >"$work/expect"
  python3 "$checker" "$work/out" $status --report "$work/report" \
    --expect "$work/expect" || fail "every port held"
  [ "$(grep -c 'busy: UDP 69-168)' "$work/out")" = 2 ] ||
    fail "the busy ports are not named"
  for n in 8 9; do
    [ "$(triggers $n)" = 0 ] || fail "127.0.0.$n got a trigger"
  done
  exec {holder}>&-
  echo "PASS: busy ports make devices wait, not fail"
  ;;

twice)
  device 2
  device 3 --tftp-delay 60000
  devices_up 2 3
  "$batch" --test-image --json 127.0.0.2 >"$work/first" 2>&1 &
  pid=$!
  wait_for "$work/first" '"event":"trigger"'
  start=$(date +%s%N)
  run --test-image --json --report "$work/report" 127.0.0.2
  took=$((($(date +%s%N) - start) / 1000000))
  echo "127.0.0.2 busy Upgrade Failed: Another Program On This Computer Is Upgrading This DUX" \
    >"$work/expect"
  python3 "$checker" "$work/out" $status --report "$work/report" \
    --expect "$work/expect" || fail "the second program"
  [ $took -lt 3000 ] || fail "the second program took $took ms"
  wait $pid
  status=$?
  pid=
  echo "127.0.0.2 upgraded" >"$work/expect"
  python3 "$checker" "$work/first" $status --expect "$work/expect" ||
    fail "the first program"
  [ "$(triggers 2)" = 1 ] || fail "$(triggers 2) triggers"
  # The status page twice, before the trigger and after the flash: both the
  # first program's.
  [ "$(grep -c '^http GET /admin/advanced ' "$work/events.2")" = 2 ] ||
    fail "status requests: $(grep '^http' "$work/events.2")"
  [ "$(grep -c '^done ' "$work/events.2")" = 1 ] || fail "images sent twice"
  same_bytes "$work/img.2" "$image"
  # A program killed while it holds a device leaves it free.
  "$batch" --test-image --json 127.0.0.3 >"$work/first" 2>&1 &
  pid=$!
  wait_for "$work/first" '"event":"trigger"'
  kill -KILL $pid
  wait $pid
  pid=
  for ((i = 0; i < 40; i++)); do
    run --json --check 127.0.0.3
    grep -q '"code":"busy"' "$work/out" || break
    sleep 0.05
  done
  echo "127.0.0.3 needs-upgrade" >"$work/expect"
  python3 "$checker" "$work/out" $status --check --expect "$work/expect" ||
    fail "after SIGKILL of the holder"
  echo "PASS: one program per device (second: busy after $took ms)"
  ;;

report)
  device 2 --tftp-delay 60000
  device 3 --software-version "$version"
  devices_up 2 3
  printf '{"previous": true}\n' >"$work/report"
  cp "$work/report" "$work/previous"
  "$batch" --test-image --json --report "$work/report" 127.0.0.2 >"$work/out" 2>"$work/err" &
  pid=$!
  wait_for "$work/out" '"event":"trigger"'
  cmp -s "$work/report" "$work/previous" || fail "the report changed during the run"
  kill -KILL $pid
  wait $pid
  pid=
  cmp -s "$work/report" "$work/previous" ||
    fail "after SIGKILL the report is: $(head -c 200 "$work/report")"
  # A FIFO, read by another process; then /dev/stdout into a pipe.
  mkfifo "$work/fifo"
  cat "$work/fifo" >"$work/from-fifo" &
  reader=$!
  run --test-image --json --report "$work/fifo" 127.0.0.3
  wait $reader
  echo "127.0.0.3 current" >"$work/expect"
  python3 "$checker" "$work/out" $status --report "$work/from-fifo" \
    --expect "$work/expect" || fail "--report FIFO"
  "$batch" --test-image --report /dev/stdout 127.0.0.3 2>"$work/err" | cat >"$work/out"
  status=${PIPESTATUS[0]}
  [ $status = 2 ] || fail "--report /dev/stdout: status $status"
  # The result line, then the report.
  python3 - "$work/out" <<'PY' || fail "--report /dev/stdout"
import json, sys
text = open(sys.argv[1]).read()
first, rest = text.split("\n", 1)
assert first.startswith("127.0.0.3 current "), first
report = json.loads(rest)
assert [d["code"] for d in report["devices"]] == ["current"], report
PY
  echo "PASS: the report, whole or not at all"
  ;;

silent)
  exec {server}< <(python3 -c '
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.2", 80))
s.listen(8)
print("listening", flush=True)
held = []
while True:
    c, _ = s.accept()
    held.append(c)
')
  sims+=($!)
  read -r -u $server line
  [ "$line" = listening ] || fail "the silent server did not start"
  start=$(date +%s%N)
  run --check --json 127.0.0.2
  took=$((($(date +%s%N) - start) / 1000000))
  echo "127.0.0.2 no-response Upgrade Failed: No Response From DUX" \
    >"$work/expect"
  python3 "$checker" "$work/out" $status --check --expect "$work/expect" ||
    fail "a silent web server"
  [ $took -ge 29000 ] && [ $took -lt 45000 ] ||
    fail "the verdict came after $took ms, not after the 30 s deadline"
  exec {server}<&-
  echo "PASS: a silent web server is no-response after $took ms"
  ;;

fresh)
  device 2 --password pw-with-mark
  for n in 3 4 5; do device $n; done
  devices_up 2 3 4 5
  printf '\xef\xbb\xbfpw-with-mark\n' >"$work/pw"
  chmod 600 "$work/pw"
  run --check --json --password-file "$work/pw" 127.0.0.2
  echo "127.0.0.2 needs-upgrade" >"$work/expect"
  python3 "$checker" "$work/out" $status --check --expect "$work/expect" ||
    fail "a password file with a byte order mark"
  [ "$(grep -c '^auth ok' "$work/events.2")" = 1 ] || fail "no login"
  run --test-image --json --jobs 3 127.0.0.3 127.0.0.4 127.0.0.5
  printf '127.0.0.%s upgraded\n' 3 4 5 >"$work/expect"
  python3 "$checker" "$work/out" $status --expect "$work/expect" ||
    fail "three at once"
  names=$(grep -h '^rrq ' "$work"/events.[345] | sort -u | wc -l)
  [ "$names" = 3 ] ||
    fail "TFTP names: $(grep -h '^rrq ' "$work"/events.[345] | tr '\n' ' ')"
  echo "PASS: byte order mark, three names"
  ;;

narrow)
  command -v tmux >/dev/null || { echo "SKIP: no tmux"; exit 77; }
  device 2
  device 3 --product 'DUX-R400 with a rather long product name here'
  devices_up 2 3
  sock=$work/tmux.sock
  screen() { tmux -S "$sock" capture-pane -p -t dux >"$work/screen"; }
  until_screen() {
    local i
    for ((i = 0; i < 400; i++)); do
      screen
      grep -qE "$1" "$work/screen" && return 0
      sleep 0.05
    done
    cat "$work/screen"
    fail "the screen never showed '$1'"
  }
  cat >"$work/prompt.sh" <<PANE
trap true INT
'$batch' --test-image --password-stdin 127.0.0.2
stty -a >'$work/stty'
echo DONE
sleep 600
PANE
  # tmux's server now and then ends as it starts on a loaded machine
  # ("server exited unexpectedly" before the pane ran anything; seen three
  # times in one day's parallel runs, its cause not found): up to three
  # tries to start the pane. A pane that starts is judged as before.
  pane() {
    local i
    for ((i = 0; i < 3; i++)); do
      tmux -S "$sock" -f /dev/null new-session -d -s dux -x 40 -y 20 "$1" &&
        return 0
      tmux -S "$sock" kill-server 2>/dev/null
      sleep 0.2
    done
    fail "tmux"
  }
  pane "dash $work/prompt.sh"
  until_screen '^Password:'
  tmux -S "$sock" send-keys -t dux C-c
  until_screen 'DONE'
  grep -qE '(^| )echo( |$)' "$work/stty" ||
    fail "no echo after Ctrl-C at the prompt: $(grep -o '.echo ' "$work/stty")"
  tmux -S "$sock" kill-server
  cat >"$work/pane.sh" <<PANE
cd '$work'
'$batch' --test-image 127.0.0.2 127.0.0.3 >results
echo "EXIT=\$?"
sleep 600
PANE
  pane "bash $work/pane.sh"
  percent=
  for ((i = 0; i < 600; i++)); do
    screen
    grep -qE '^127\.0\.0\.2 +(upload|flash) +.*[0-9]+%' "$work/screen" &&
      percent=1
    grep -q "EXIT=" "$work/screen" && break
    tmux -S "$sock" send-keys -t dux Enter
    sleep 0.05
  done
  cat "$work/screen"
  [ -n "$percent" ] || fail "no percentage at 40 columns"
  grep -q "EXIT=1" "$work/screen" || fail "exit status"
  # Every line of the screen fits; nothing of the running block is left.
  awk 'length($0) > 39 { exit 1 }' "$work/screen" || fail "a line too long"
  grep -qE '^127\.0\.0\.[23] +(connecting|status|waiting|upload|flash|verifying)' \
    "$work/screen" && fail "a stale running line"
  grep -qx "1 upgraded, 0 current, 1 failed" "$work/screen" ||
    fail "no summary line"
  # The long result line, wrapped at spaces: joined again, it is the line
  # standard output got, and no word is cut.
  python3 - "$work/screen" "$work/results" <<'PY' || fail "wrapping"
import sys
screen = open(sys.argv[1]).read().splitlines()
result = [l for l in open(sys.argv[2]).read().splitlines()
          if l.startswith("127.0.0.3 ")][0]
start = next(i for i, l in enumerate(screen) if l.startswith("127.0.0.3 "))
pieces = [screen[start]]
for line in screen[start + 1:]:
    if not line.startswith("  "):
        break
    pieces.append(line[2:])
assert len(pieces) > 1, pieces
assert " ".join(pieces) == result, (pieces, result)
PY
  echo "PASS: 40 columns, Ctrl-C at the prompt"
  ;;

*)
  echo "unknown mode $mode"
  exit 2
  ;;
esac
