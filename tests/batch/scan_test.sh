#!/bin/bash
# dux-upgrade-batch --scan on a test network: 10.99.0.0/24, whose addresses
# drop every packet (tests/support/silent-net.sh) except those put on this
# namespace's loopback: simulated devices, a plain web server and an address
# with nothing on port 80.
#
#   scan_test.sh MODE BATCH DUXSIM IMAGE
#
# scan:  six devices of two products (one with another password, one
#        current, one whose product name carries a line end and a forged
#        inventory line): exactly they are listed, each with its own facts
#        and no control character, the web server not; the other password
#        as auth-failed; no device told to fetch firmware (their logs); the
#        same with --json (status, result, the web server's not-a-device
#        result, one scan event with the counts) and --report; the inventory
#        output read back by a --check run, which contacts no address the
#        scan did not list; the silent addresses cost the one deadline, not
#        one each; on a terminal (script) the progress line; which addresses
#        of a network are probed, overlapping networks once; SIGINT during
#        the sweep: the closing line, the report and the scan event say so.
# usage: bad and too large networks, --scan with devices: status 64, one
#        line naming --scan, no device contacted.
set -u
mode=$1 batch=$2 sim=$3 image=$4
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/sim-lib.sh"
in_private_netns DUX_SCAN_IN_NETNS "$0" "$@"
. "$here/../support/silent-net.sh"

. "$here/../support/work-lib.sh"
on_exit silent_net_stop
fail_context() {
  for f in "$work"/err "$work"/out; do
    [ -s "$f" ] && { echo "--- $(basename "$f") ---"; tail -n 30 "$f"; }
  done
}
version=$(image_version "$image")
net=10.99.0

silent_net $net.0/24 || exit 1

# device N OPTIONS...: duxsim at $net.N, its log in $work/events.N.
device() {
  local n=$1
  shift
  silent_net_host $net.$n
  silent_net_spawn "$sim" --address "$net.$n" --events "$work/events.$n" "$@" \
    >"$work/sim.$n.log" 2>&1
}

run() {
  "$batch" "$@" >"$work/out" 2>"$work/err"
  status=$?
}

printf 'pw-scan-1\n' >"$work/pw"
chmod 600 "$work/pw"

case $mode in
scan)
  device 10 --password pw-scan-1 --mac 00:0B:82:00:00:10 --serial SN10
  device 11 --password pw-scan-1 --mac 00:0B:82:00:00:11 --serial SN11 \
    --software-version "$version"
  device 12 --password pw-scan-1 --product DUX-R400 --mac 00:0B:82:00:00:12 \
    --serial SN12 --software-version 3.0.1
  device 13 --password another-pw --mac 00:0B:82:00:00:13 --serial SN13
  device 14 --mac 00:0B:82:00:00:14 --serial SN14 --hardware-version 2.0
  # Its product name ends the line and starts another, an address that is
  # no device (.60 has nothing on port 80).
  silent_net_host $net.15
  silent_net_spawn python3 "$here/hostile_page.py" $net.15 \
    "$(printf 'DUXT6eM\r\n%s #' "$net.60" | od -An -tx1 | tr -d ' \n')" \
    "$work/events.15"
  silent_net_host $net.60
  # A web server that is no device, and an address with nothing on port 80.
  silent_net_host $net.50
  silent_net_host $net.51
  mkdir "$work/www" && echo '<html>Printer ready</html>' >"$work/www/index.html"
  silent_net_spawn python3 -m http.server --bind $net.50 \
    --directory "$work/www" 80 >"$work/www.log" 2>&1
  silent_net_wait $net.10 $net.11 $net.12 $net.13 $net.14 $net.15 $net.50 ||
    exit 1
  for n in 10 11 12 13 14 15; do : >"$work/events.$n"; done

  cat >"$work/expect" <<EXPECT
$net.10  # DUXT6eM 7.1.4a 00:0B:82:00:00:10 SN10
$net.11  # DUXT6eM $version 00:0B:82:00:00:11 SN11
$net.12  # DUX-R400 3.0.1 00:0B:82:00:00:12 SN12
$net.13  # auth-failed
$net.14  # DUXT6eM 7.1.4a 00:0B:82:00:00:14 SN14
$net.15  # DUXT6eM??$net.60 # 7.1.4a 00:0B:82:00:00:15 SN15
EXPECT
  run --scan $net.0/24 --password-file "$work/pw"
  [ $status = 0 ] || fail "scan: status $status"
  # In the order of addresses.
  cmp -s "$work/out" "$work/expect" ||
    fail "scan listed: $(diff "$work/expect" "$work/out")"
  grep -q "6 found (1 refused the password), 1 answered but gave no status page, 7 of 254 addresses answered" \
    "$work/err" || fail "summary: $(cat "$work/err")"
  cp "$work/out" "$work/office.txt"
  # On a terminal: the progress line, then the same devices.
  TERM=xterm script -qec "'$batch' --scan $net.0/24 --password-file '$work/pw'" \
    /dev/null >"$work/tty" 2>&1
  grep -q "scanning: 254 of 254 addresses probed" "$work/tty" ||
    fail "no progress line on the terminal: $(tr '\r' '\n' <"$work/tty")"
  for n in 10 11 12 13 14 15; do
    grep -q "$net.$n  # " "$work/tty" || fail "terminal: $net.$n not listed"
  done

  run --scan $net.0/24 --password-file "$work/pw" --json --report "$work/report"
  [ $status = 0 ] || fail "scan --json: status $status"
  [ -s "$work/err" ] && fail "standard error with --json: $(cat "$work/err")"
  python3 - "$work/out" "$work/report" "$net" "$version" <<'PY' || fail "json"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8")]
report = json.load(open(sys.argv[2]))
net, version = sys.argv[3], sys.argv[4]
facts = {
    "10": ("DUXT6eM", "7.1.4a", "1.2", "00:0B:82:00:00:10", "SN10", True, True),
    "11": ("DUXT6eM", version, "1.2", "00:0B:82:00:00:11", "SN11", False, True),
    "12": ("DUX-R400", "3.0.1", "1.2", "00:0B:82:00:00:12", "SN12", True, False),
    "14": ("DUXT6eM", "7.1.4a", "2.0", "00:0B:82:00:00:14", "SN14", True, True),
    "15": ("DUXT6eM\r\n%s.60 #" % net, "7.1.4a", "1.2", "00:0B:82:00:00:15",
           "SN15", True, False),
}
codes = {"10": "needs-upgrade", "11": "current", "12": "wrong-product",
         "13": "auth-failed", "14": "needs-upgrade", "15": "wrong-product",
         "50": "not-a-device"}
status = {e["device"]: e for e in lines if e["event"] == "status"}
result = {e["device"]: e for e in lines if e["event"] == "result"}
assert sorted(status) == sorted(net + "." + n for n in facts), status.keys()
assert sorted(result) == sorted(net + "." + n for n in codes), result.keys()
for n, f in facts.items():
    s = status[net + "." + n]
    got = (s["product"], s["software_version"], s["hardware_version"],
           s["mac"], s["serial"], s["needs_upgrade"], s["product_matches"])
    assert got == f, (n, got)
for n, c in codes.items():
    r = result[net + "." + n]
    assert r["code"] == c and r["changed"] is False, r
assert lines[-1] == {"event": "scan", "addresses": 254, "probed": 254,
                     "answered": 7, "devices": 6, "auth_failed": 1,
                     "busy": 0, "no_status_page": 1, "unchecked": 0,
                     "interrupted": None,
                     "seconds": lines[-1]["seconds"]}, lines[-1]
# Every silent address costs the one deadline: far less than a second each.
assert lines[-1]["seconds"] < 10, lines[-1]
assert [e["event"] for e in lines].count("scan") == 1
assert sorted(d["device"] for d in report["devices"]) == sorted(result)
assert report["scan"]["devices"] == 6 and report["exit_status"] == 0
PY
  # The devices were asked for their status page and nothing else.
  for n in 10 11 12 13 14 15; do
    grep -q "^http GET /admin/advanced" "$work/events.$n" ||
      fail "$net.$n was not asked for its status page"
    grep -v "^http GET /admin/advanced\|^auth \|^connect " "$work/events.$n" |
      grep -q . && fail "$net.$n saw more: $(cat "$work/events.$n")"
  done

  # What the scan wrote is an inventory for the next run.
  run --inventory "$work/office.txt" --check --json --password-file "$work/pw"
  python3 - "$work/out" "$net" <<'PY' || fail "the inventory read back"
import json, sys
net = sys.argv[2]
got = {e["device"]: e["code"] for e in map(json.loads, open(sys.argv[1]))
       if e["event"] == "result"}
want = {net + ".10": "needs-upgrade", net + ".11": "current",
        net + ".12": "wrong-product", net + ".13": "auth-failed",
        net + ".14": "needs-upgrade", net + ".15": "wrong-product"}
assert got == want, got
PY
  grep -q "^upgrade " "$work"/events.* && fail "a device got a trigger"

  # What a network holds: host bits ignored, the network and broadcast
  # addresses left out but for /31 and /32, overlapping networks once.
  while IFS='|' read -r args probed found; do
    # shellcheck disable=SC2086
    run $args --password-file "$work/pw" --json
    tail -n 1 "$work/out" | grep -q "\"probed\":$probed,.*\"devices\":$found," ||
      fail "$args: $(tail -n 1 "$work/out")"
  done <<EOF2
--scan $net.99/24|254|6
--scan $net.10/32|1|1
--scan $net.10/31|2|2
--scan $net.8/30|2|1
--scan $net.8/29 --scan $net.12/30|6|5
EOF2
  # Overlapping networks count their union: a /20 with a /29 inside it
  # holds the /20's 4094 addresses, within the 4096 of a run.
  run --scan 10.99.0.0/20 --scan $net.8/29 --password-file "$work/pw" --json
  [ $status = 0 ] && tail -n 1 "$work/out" | grep -q '"addresses":4094,"probed":4094,' ||
    fail "a /20 and a /29 in it: status $status: $(tail -n 1 "$work/out") $(cat "$work/err")"

  # SIGINT during the sweep: it stops, no address is checked, the report
  # is written, status 1.
  grep -c "^http " "$work"/events.* >"$work/http.before"
  # (A background job of a script starts with SIGINT ignored, which the
  # program keeps: here it starts as from a terminal.)
  env --default-signal=INT "$batch" --scan $net.0/24 \
    --password-file "$work/pw" --report "$work/int" >"$work/out" 2>"$work/err" &
  pid=$!
  # Once it catches SIGINT (SigCgt bit 2), within the one-second sweep; the
  # program itself, not the shell's child before the exec, whose handlers
  # would take the signal and lose it at the exec.
  program=$(readlink -f "$batch")
  for ((i = 0; i < 200; i++)); do
    cgt=
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$program" ] &&
      cgt=$(awk '/^SigCgt:/ {print $2}' "/proc/$pid/status" 2>/dev/null)
    [ -n "$cgt" ] && (((0x$cgt & 2) != 0)) && break
    sleep 0.005
  done
  kill -INT $pid
  wait $pid
  status=$?
  [ $status = 1 ] || fail "SIGINT during the sweep: status $status"
  grep -q "^interrupted by SIGINT during the sweep ([0-9]* of 254 addresses probed, none checked): 0 found" "$work/err" ||
    fail "SIGINT during the sweep: $(cat "$work/err")"
  python3 -c 'import json, sys
r = json.load(open(sys.argv[1]))
assert r["exit_status"] == 1 and r["devices"] == [], r
assert r["interrupted"] == "SIGINT" and r["scan"]["interrupted"] == "SIGINT", r
assert r["scan"]["probed"] < 254, r' "$work/int" ||
    fail "SIGINT during the sweep: the report"
  grep -c "^http " "$work"/events.* | cmp -s - "$work/http.before" ||
    fail "SIGINT during the sweep: a device was queried"

  # A network with no device: status 1, nothing on standard output.
  run --scan $net.64/27 --password-file "$work/pw"
  [ $status = 1 ] && [ ! -s "$work/out" ] ||
    fail "no device: status $status, $(cat "$work/out")"
  echo "PASS: scan of $net.0/24, 5 devices listed"
  ;;

usage)
  device 10 --password pw-scan-1
  silent_net_wait $net.10 || exit 1
  # The device logs the readiness probe's connection a moment after it was
  # made: that line must be in before the log starts to count.
  for ((i = 0; i < 100; i++)); do
    grep -q '^connect ' "$work/events.10" 2>/dev/null && break
    sleep 0.05
  done
  : >"$work/events.10"
  while IFS='|' read -r args; do
    # shellcheck disable=SC2086
    run $args --password-file "$work/pw"
    [ $status = 64 ] || fail "$args: status $status"
    [ "$(grep -c . "$work/err")" = 1 ] && grep -q -- "--scan" "$work/err" ||
      fail "$args: $(cat "$work/err")"
    [ -s "$work/out" ] && fail "$args: output $(cat "$work/out")"
  done <<EOF2
--scan $net.0/19
--scan $net.0/33
--scan $net.0/
--scan $net.0
--scan 10.99.0/24
--scan 10.99.0.256/24
--scan 0.0.0.0/24
--scan $net.0/24x
--scan $net.0/-1
--scan 10.96.0.0/20 --scan 10.98.0.0/30 --scan 10.98.0.4/30
--scan 10.96.0.0/21 --scan 10.97.0.0/21 --scan $net.0/24
--scan $net.0/24 $net.10
--scan $net.0/24 --inventory $work/pw
EOF2
  [ -s "$work/events.10" ] &&
    fail "a usage error reached the device: $(cat "$work/events.10")"
  run --help
  grep -q -- "--scan NETWORK" "$work/out" || fail "--help has no --scan"
  echo "PASS: bad networks refused"
  ;;
esac
