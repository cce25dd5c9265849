#!/bin/bash
# Whether what dux-upgrade-batch says about a fleet is what happened to it,
# against simulated devices at 127.0.0.x in a private network namespace (the
# program with the fast clock); each case judged by the devices' logs and
# the files, beside the program's words.
#
#   fleet_truth.sh CASE BATCH DUXSIM IMAGE
#
# late:    a device that answers the upgrade request only after its flash:
#          the trigger event comes before the transfer's, the device is
#          changed whatever the end; SIGTERM during such a flash wait says
#          "during the flash wait", changed.
# stdout:  --report /dev/stdout (and /dev/fd/1) with standard output in a
#          file, written anew and appended to: the earlier content, the
#          results (or --json events) and then the report, all there.
# claim:   a process of another user (nobody) that holds a device's claim:
#          the upgrade ends busy naming its process and user, and sends the
#          device nothing; one that binds the name without listening: busy
#          all the same.
# readers: --check during an upgrade of the same device, and an upgrade
#          during a slow --check: both proceed (one trigger, the image
#          whole); a scan during an upgrade lists that device as busy.
# mute:    14 hosts that take the connection to port 80 and never answer:
#          a scan gives each its no-response result (--json, report), counts
#          them in its closing line, and ends after about one answer
#          deadline; SIGTERM during those reads: the closing line, the scan
#          event and the report say interrupted, status 1.
# report:  the previous report's owner, group and mode kept; a new report
#          0644 less the umask; a link planted by another user in a sticky
#          folder is refused before any device and its target untouched;
#          another user's report in a sticky folder refused at once (run as
#          that folder's other user); SIGKILL leaves no temporary file.
# DUX_KEEP=1 keeps the work folder.
set -u
mode=$1 batch=$2 sim=$3 image=$4
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/sim-lib.sh"
in_private_netns DUX_TRUTH_IN_NETNS "$0" "$@"

. "$here/fleet_lib.sh"

# Waits (at most 30 s) until the file $1 holds the text $2.
wait_for() {
  local i
  for ((i = 0; i < 600; i++)); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  fail "no '$2' in $1"
}

count() { grep -c -- "$2" "$work/events.$1" 2>/dev/null; }

# Runs the program in the background (stdout $work/out, stderr $work/err).
start() {
  "$batch" "$@" >"$work/out" 2>"$work/err" &
  pid=$!
}

finish() {
  wait "$pid"
  status=$?
  pid=
}

case $mode in
late)
  # Answers the trigger only after a flash of 3 s (the program's own flash
  # wait, fast clock, is about 5 s): the answer comes during its wait.
  device 2 --trigger-answer after-flash --flash-time 3000
  device 3 --trigger-answer after-flash --flash-time 60000
  devices_up 2 3
  run --test-image --json --report "$work/report" 127.0.0.2
  python3 - "$work/out" "$work/report" <<'PY' || fail "a late answer"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
kinds = [e["event"] for e in lines]
assert "trigger" in kinds and "progress" in kinds, kinds
assert kinds.index("trigger") < kinds.index("progress"), kinds
result = lines[-1]
assert result["event"] == "result" and result["changed"] is True, result
report = json.load(open(sys.argv[2]))
assert report["devices"][0]["changed"] is True, report
print("late answer:", result["code"], kinds)
PY
  [ "$(count 2 '^done .* ok')" = 1 ] || fail "the device was not sent its image"
  # SIGTERM while the device flashes, its answer still held back.
  start --test-image --json --report "$work/report" 127.0.0.3
  wait_for "$work/events.3" "flash "
  wait_for "$work/out" '"event":"flash"'
  kill -TERM $pid
  finish
  [ $status = 1 ] || fail "SIGTERM: status $status"
  python3 - "$work/out" "$work/report" <<'PY' || fail "SIGTERM in the flash wait"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
assert [e["event"] for e in lines].count("trigger") == 1, lines
result = lines[-1]
for r in (result, json.load(open(sys.argv[2]))["devices"][0]):
    assert r["code"] == "interrupted" and r["changed"] is True, r
    assert r["message"] == "interrupted by SIGTERM during the flash wait", r
PY
  echo "PASS: a trigger answered after the flash counts from its request"
  ;;

stdout)
  device 2
  devices_up 2
  # name|arguments|appended to a file with a line already (>>)|what
  # standard output must hold before the report
  while IFS='|' read -r name args append want; do
    earlier=
    [ "$append" = yes ] && earlier=$'earlier line\n'
    printf '%s' "$earlier" >"$work/stdout"
    # shellcheck disable=SC2086
    if [ "$append" = yes ]; then
      "$batch" $args >>"$work/stdout" 2>"$work/err"
    else
      "$batch" $args >"$work/stdout" 2>"$work/err"
    fi
    status=$?
    [ $status = 0 ] || fail "$name: status $status: $(cat "$work/err")"
    python3 - "$work/stdout" "$earlier" "$want" <<'PY' || fail "$name: $(head -c 600 "$work/stdout")"
import json, sys
text, earlier, want = open(sys.argv[1]).read(), sys.argv[2], sys.argv[3]
assert text.startswith(earlier), text[:100]
text = text[len(earlier):]
start = text.index("{\n")  # the report, indented; the rest one line each
head, report = text[:start], json.loads(text[start:])
assert [d["code"] for d in report["devices"]] == ["needs-upgrade"], report
if want == "line":
    assert head == head.splitlines()[0] + "\n", head
    assert head.startswith("127.0.0.2 needs-upgrade "), head
else:
    kinds = [json.loads(l)["event"] for l in head.splitlines()]
    assert kinds == ["status", "result"], kinds
PY
  done <<EOF
new|--check --report /dev/stdout 127.0.0.2|no|line
appended|--check --report /dev/stdout 127.0.0.2|yes|line
json|--check --json --report /dev/stdout 127.0.0.2|no|json
fd|--check --json --report /dev/fd/1 127.0.0.2|yes|json
EOF
  # The file itself named, standard output redirected to it.
  "$batch" --check --report "$work/stdout" 127.0.0.2 >"$work/stdout" 2>"$work/err"
  grep -q '^127.0.0.2 needs-upgrade ' "$work/stdout" &&
    grep -q '"exit_status": 0' "$work/stdout" ||
    fail "the same file: $(cat "$work/stdout")"
  echo "PASS: --report to standard output keeps what is there"
  ;;

claim)
  device 2
  device 3
  devices_up 2 3
  command -v setpriv >/dev/null || { echo "SKIP: no setpriv"; exit 77; }
  # Another user's process binds the device's name first: listening (as the
  # programs do), then without listening.
  hold() {
    exec {holder}< <(exec setpriv --reuid=65534 --regid=65534 --clear-groups \
      /usr/bin/python3 -c '
import signal, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(b"\0dux-upgrade/device/" + sys.argv[1].encode())
if sys.argv[2] == "listen":
    s.listen(4)
print("held", flush=True)
signal.pause()
' "$1" "$2")
    holderpid=$!
    sims+=("$holderpid")
    read -r -u $holder line
    [ "$line" = held ] || fail "the other user's process did not start"
  }
  hold 127.0.0.2 listen
  run --test-image --json --report "$work/report" 127.0.0.2
  echo "127.0.0.2 busy Upgrade Failed: Another Program On This Computer Is Upgrading This DUX (process $holderpid, user nobody)" \
    >"$work/expect"
  python3 "$checker" "$work/out" $status --report "$work/report" \
    --expect "$work/expect" || fail "the holder is not named"
  [ "$(count 2 '^http ')" = 0 ] || fail "a busy device was sent a request"
  kill "$holderpid"
  exec {holder}<&-
  hold 127.0.0.3 bind
  run --test-image --json 127.0.0.3
  echo "127.0.0.3 busy Upgrade Failed: Another Program On This Computer Is Upgrading This DUX (a process" \
    >"$work/expect"
  python3 "$checker" "$work/out" $status --expect "$work/expect" ||
    fail "a holder that does not listen"
  [ "$(count 3 '^http ')" = 0 ] || fail "a busy device was sent a request"
  kill "$holderpid"
  exec {holder}<&-
  echo "PASS: the claim names its holder"
  ;;

readers)
  device 2 --tftp-delay 60000
  device 3 --http-delay 3000
  device 4 --tftp-delay 60000
  devices_up 2 3 4
  # --check of a device that another program is upgrading.
  "$batch" --test-image --json 127.0.0.2 >"$work/first" 2>&1 &
  pid=$!
  wait_for "$work/first" '"event":"trigger"'
  run --check --json 127.0.0.2
  echo "127.0.0.2 needs-upgrade" >"$work/expect"
  python3 "$checker" "$work/out" $status --check --expect "$work/expect" ||
    fail "--check during an upgrade"
  # A scan meanwhile lists it as busy, named, among the others.
  run --scan 127.0.0.0/29 --json --report "$work/report"
  # The holder: the first program's process for that device.
  holder=$(ps --ppid "$pid" -o pid= | tr -d ' ')
  python3 - "$work/out" "$work/report" "$holder" <<'PY' || fail "scan during an upgrade"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
results = {e["device"]: e for e in lines if e["event"] == "result"}
busy = results["127.0.0.2"]
assert busy["code"] == "busy", busy
assert "(process %s, user root)" % sys.argv[3] in busy["message"], busy
assert results["127.0.0.4"]["code"] == "needs-upgrade", results
scan = lines[-1]
assert scan["devices"] == 3 and scan["busy"] == 1, scan
report = json.load(open(sys.argv[2]))
assert {d["device"]: d["code"] for d in report["devices"]}["127.0.0.2"] == "busy"
PY
  run --scan 127.0.0.0/29
  grep -qx "127.0.0.2  # busy: another program on this computer is upgrading it (process $holder, user root)" \
    "$work/out" || fail "the busy inventory line: $(cat "$work/out")"
  kill -TERM $pid
  finish
  # An upgrade while a slow --check reads the same device.
  "$batch" --check --json 127.0.0.3 >"$work/first" 2>&1 &
  pid=$!
  wait_for "$work/events.3" "connect"
  run --test-image --json 127.0.0.3
  echo "127.0.0.3 upgraded" >"$work/expect"
  python3 "$checker" "$work/out" $status --expect "$work/expect" ||
    fail "an upgrade during a --check"
  finish
  echo "127.0.0.3 needs-upgrade" >"$work/expect"
  python3 "$checker" "$work/first" $status --check --expect "$work/expect" ||
    fail "the --check beside the upgrade"
  [ "$(count 3 '^upgrade ')" = 1 ] || fail "triggers: $(count 3 '^upgrade ')"
  same_bytes "$work/img.3" "$image"
  echo "PASS: reading a status page blocks nothing"
  ;;

mute)
  # 14 addresses whose port 80 takes the connection and never answers.
  exec {server}< <(exec python3 -c '
import socket
held, servers = [], []
for n in range(17, 31):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.%d" % n, 80))
    s.listen(64)
    servers.append(s)
print("listening", flush=True)
import select
while True:
    for s in select.select(servers, [], [])[0]:
        held.append(s.accept()[0])
')
  sims+=($!)
  read -r -u $server line
  [ "$line" = listening ] || fail "the mute hosts did not start"
  begin=$(date +%s%N)
  run --scan 127.0.0.16/28 --json --report "$work/report"
  took=$((($(date +%s%N) - begin) / 1000000))
  [ $status = 1 ] || fail "status $status"
  python3 - "$work/out" "$work/report" <<'PY' || fail "the mute hosts"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
codes = {e["device"]: e["code"] for e in lines if e["event"] == "result"}
assert codes == {"127.0.0.%d" % n: "no-response" for n in range(17, 31)}, codes
scan = lines[-1]
assert (scan["answered"], scan["devices"], scan["no_status_page"],
        scan["interrupted"]) == (14, 0, 14, None), scan
report = json.load(open(sys.argv[2]))
assert len(report["devices"]) == 14 and report["scan"]["no_status_page"] == 14
PY
  # About one answer deadline (5 s), not one for each group of hosts.
  [ $took -lt 12000 ] || fail "the scan took $took ms"
  run --scan 127.0.0.16/28
  grep -q "^0 found (0 refused the password), 14 answered but gave no status page, 14 of 14 addresses answered on port 80" \
    "$work/err" && [ ! -s "$work/out" ] ||
    fail "plain: $(cat "$work/err" "$work/out")"
  # SIGTERM while the status reads wait.
  start --scan 127.0.0.16/28 --json --report "$work/report"
  sleep 2
  kill -TERM $pid
  finish
  [ $status = 1 ] || fail "SIGTERM: status $status"
  python3 - "$work/out" "$work/report" <<'PY' || fail "SIGTERM during the reads"
import json, sys
scan = [json.loads(l) for l in open(sys.argv[1])][-1]
assert scan["event"] == "scan" and scan["interrupted"] == "SIGTERM", scan
assert scan["unchecked"] == 14 and scan["answered"] == 14, scan
report = json.load(open(sys.argv[2]))
assert report["interrupted"] == "SIGTERM", report
assert report["scan"]["interrupted"] == "SIGTERM", report
assert report["summary"]["interrupted"] == 14, report
PY
  env --default-signal=INT "$batch" --scan 127.0.0.16/28 >"$work/out" 2>"$work/err" &
  pid=$!
  sleep 2
  kill -INT $pid
  finish
  [ $status = 1 ] && grep -q "^interrupted by SIGINT during the status reads (14 not read): 0 found" \
    "$work/err" || fail "SIGINT, plain: $status $(cat "$work/err")"
  exec {server}<&-
  echo "PASS: 14 mute hosts accounted for in $took ms"
  ;;

report)
  device 2
  device 3 --tftp-delay 60000
  devices_up 2 3
  # Owner, group and mode kept; a new report as the umask says.
  printf '{"previous": true}\n' >"$work/kept.json"
  chown 65534:65534 "$work/kept.json"
  chmod 640 "$work/kept.json"
  run --check --report "$work/kept.json" 127.0.0.2
  [ "$(stat -c '%u:%g %a' "$work/kept.json")" = "65534:65534 640" ] ||
    fail "the report's owner and mode: $(stat -c '%u:%g %a' "$work/kept.json")"
  grep -q '"exit_status": 0' "$work/kept.json" || fail "the report was not written"
  (umask 027 && "$batch" --check --report "$work/new.json" 127.0.0.2 >/dev/null 2>&1)
  [ "$(stat -c '%a' "$work/new.json")" = 640 ] ||
    fail "a new report: $(stat -c '%a' "$work/new.json")"
  # A link planted by another user in a sticky folder, to a file of root's.
  chmod 755 "$work"  # for the other user
  mkdir -m 1777 "$work/shared"
  printf 'precious\n' >"$work/precious"
  setpriv --reuid=65534 --regid=65534 --clear-groups \
    ln -s "$work/precious" "$work/shared/r.json" || fail "ln as nobody"
  : >"$work/events.2"
  run --check --report "$work/shared/r.json" 127.0.0.2
  [ $status = 64 ] && grep -q "symbolic link owned by another user" "$work/err" ||
    fail "the planted link: status $status: $(cat "$work/err")"
  [ "$(cat "$work/precious")" = precious ] || fail "the link's target changed"
  [ "$(count 2 '^http ')" = 0 ] || fail "the device was read before the refusal"
  # Another user's report in the sticky folder: its owner alone may
  # replace it there, and a run as someone else is refused at once.
  printf '{}\n' >"$work/shared/theirs.json"
  chmod 666 "$work/shared/theirs.json"
  setpriv --reuid=65534 --regid=65534 --clear-groups \
    "$batch" --check --report "$work/shared/theirs.json" 127.0.0.2 \
    >"$work/out" 2>"$work/err"
  status=$?
  [ $status = 64 ] && grep -q "sticky bit" "$work/err" ||
    fail "another user's report: status $status: $(cat "$work/err")"
  [ "$(count 2 '^http ')" = 0 ] || fail "the device was read before the refusal"
  # SIGKILL during a run: nothing left beside the previous report.
  mkdir "$work/killed"
  printf '{"previous": true}\n' >"$work/killed/k.json"
  start --test-image --json --report "$work/killed/k.json" 127.0.0.3
  wait_for "$work/out" '"event":"trigger"'
  kill -KILL $pid
  finish
  [ "$(ls -A "$work/killed")" = k.json ] ||
    fail "after SIGKILL: $(ls -A "$work/killed")"
  grep -q previous "$work/killed/k.json" || fail "the previous report is gone"
  echo "PASS: the report keeps what it must and clobbers nothing"
  ;;

*)
  echo "unknown case $mode"
  exit 2
  ;;
esac
