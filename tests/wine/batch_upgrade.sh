#!/bin/bash
# dux-upgrade-batch.exe under wine against simulated devices (duxsim, one
# process per device at 127.0.0.x, or in a silent /24 for the scan), in
# private network and mount namespaces, with a wine prefix of its own. The
# programs with the fast clock (the flash wait 20 times shorter), as the
# Linux batch tests use.
#
#   tests/wine/batch_upgrade.sh WIN_BATCH LINUX_BATCH DUXSIM IMAGE [STAGE...]
#
# WIN_BATCH is dux-upgrade-batch-fastclock.exe, LINUX_BATCH the Linux
# program of the same build kind (tests/batch), IMAGE the target image both
# carry. The stages (all by default, in this order):
#   ends:      one device of each end, --json and --report: upgraded (the
#              device holds the image byte for byte), current and another
#              product (no trigger in their logs), a refused password
#              (one login in its log), no answer; status 1; every line
#              checked against the documented fields (check_events.py);
#   compare:   the same scenario through the Linux program on fresh devices:
#              the events of each device compared field by field with the
#              Windows program's (times and the address aside);
#   check:     --check: 0 with a device to upgrade, 2 with all current;
#              a usage error: 64 and nothing reaches the device; --help;
#   interrupt: SIGINT to the program's wine process (a CTRL_C_EVENT there)
#              while its devices wait for their flash: status 1 within 3 s,
#              every device's process gone, the report "interrupted";
#   kill:      SIGKILL of the program's wine process: every device's
#              process gone within a second, the previous report whole;
#   scan:      --scan of a /24 with 5 devices and 249 silent addresses:
#              the 5 found, no trigger anywhere, within 10 s for the
#              sweep and the reads (about 2 s when the machine is idle);
#   transition: --image and --transition-image (made by $DUX_MAKE_IMAGE):
#              both images to the device in order, byte for byte;
#   changed:   the --image file changes while the first of two devices
#              runs: the second one's process refuses it ("failed", the
#              device never contacted).
# DUX_KEEP=1 keeps the work folder.
set -u
win=$(realpath "$1") linux=$(realpath "$2") sim=$(realpath "$3")
image=$(realpath "$4")
shift 4
stages=("$@")
((${#stages[@]})) || stages=(ends compare check interrupt kill transition changed scan)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/sim-lib.sh"
if [ -z "${DUX_WINE_BATCH_IN_NETNS:-}" ]; then
  export DUX_WINE_BATCH_IN_NETNS=1
  if [ "$(id -u)" = 0 ]; then
    exec unshare -n -m -- "$0" "$win" "$linux" "$sim" "$image" "${stages[@]}"
  else
    exec unshare -rn -m -- "$0" "$win" "$linux" "$sim" "$image" "${stages[@]}"
  fi
fi
ip link set lo up || { echo "FAIL: cannot bring up lo"; exit 1; }
. "$here/../support/work-lib.sh"
. "$here/wine_env.sh"
use_wine_for "$win"
export WINEPREFIX=${WINEPREFIX:-$work/prefix} WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
checker=$here/../batch/check_events.py
version=$(image_version "$image")
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  stop_devices
  "$(dirname "$wine")/wineserver" -k 2>/dev/null
  wait 2>/dev/null
}
on_exit cleanup
fail_context() {
  for f in "$work"/err "$work"/out; do
    [ -s "$f" ] && { echo "--- $(basename "$f") ---"; tail -n 30 "$f"; }
  done
}
cd "$work" || exit 1

# The Windows program: stdout in $work/out, stderr in $work/err (without
# the CR of wine's own lines), the status in $status.
run_win() {
  timeout 300 "$wine" "$win" "$@" >"$work/out" 2>"$work/err"
  status=$?
}
run_linux() {
  timeout 300 "$linux" "$@" >"$work/out" 2>"$work/err"
  status=$?
}
# The wine processes of this prefix that are devices' processes.
device_processes() {
  local p
  for p in $(pgrep -f -- '--device-process'); do
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null |
      grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "$p"
  done
}

# Prints those of the processes given still running (not ended, not a
# zombie) after at most MS milliseconds.
gone_within() {
  local ms=$1 end left k
  shift
  end=$(($(date +%s%N) + ms * 1000000))
  left=$*
  while :; do
    left=$(for k in $left; do
             [ -e /proc/$k ] && [ "$(awk '{print $3}' /proc/$k/stat 2>/dev/null)" != Z ] &&
               echo $k
           done)
    [ -z "$left" ] || (($(date +%s%N) >= end)) && break
    sleep 0.02
  done
  echo $left
}

password=pw-wine-1
# The prefix, made once before the first timed run.
timeout 300 "$wine" wineboot -i >/dev/null 2>&1

# Five devices of the five ends from $1 on: good, current, another
# product, a refused password, none at all.
five_ends() {
  local f=$1
  device $f --password "$password"
  device $((f + 1)) --password "$password" --software-version "$version"
  device $((f + 2)) --password "$password" --product DUX-P70
  device $((f + 3)) --password wrong-one
  devices_up $f $((f + 1)) $((f + 2)) $((f + 3))
  ends_args=(127.0.0.$f 127.0.0.$((f + 1)) 127.0.0.$((f + 2))
             127.0.0.$((f + 3)) 127.0.0.$((f + 4)))
  cat >"$work/expect.$f" <<EOT
127.0.0.$f upgraded
127.0.0.$((f + 1)) current
127.0.0.$((f + 2)) wrong-product
127.0.0.$((f + 3)) auth-failed refused the password
127.0.0.$((f + 4)) no-response
EOT
}
check_ends() {
  local f=$1
  python3 "$checker" "$work/out" $status --report "$work/report.$f" \
    --expect "$work/expect.$f" --image "$image" || fail "the events of the five ends"
  cmp -s "$work/img.$f" "$image" ||
    fail "127.0.0.$f holds other bytes than the image ($(stat -c %s "$work/img.$f" 2>&1))"
  for n in $((f + 1)) $((f + 2)); do
    ! grep -q '^upgrade ' "$work/events.$n" || fail "127.0.0.$n got a trigger"
  done
  [ "$(grep -c '^auth ' "$work/events.$((f + 3))")" = 1 ] ||
    fail "logins of 127.0.0.$((f + 3)): $(grep '^auth ' "$work/events.$((f + 3))")"
}

for stage in "${stages[@]}"; do
  # Each stage starts from empty output files: a stage that starts the
  # program in the background and watches its output must not read the
  # stage before's events while the shell has yet to open the file.
  : >"$work/out"
  : >"$work/err"
  case $stage in
  ends)
    five_ends 2
    start=$(date +%s%N)
    DUX_PASSWORD=$password run_win --test-image --json --report "$work/report.2" \
      "${ends_args[@]}"
    took=$((($(date +%s%N) - start) / 1000000))
    cp "$work/out" "$work/win.json"
    check_ends 2
    echo "ends: status $status after $took ms; the Windows program's results:"
    grep '"event":"result"' "$work/out" | sed 's/^/  /'
    ;;
  compare)
    [ -s "$work/win.json" ] || fail "compare needs the ends stage first"
    five_ends 12
    DUX_PASSWORD=$password run_linux --test-image --json --report "$work/report.12" \
      "${ends_args[@]}"
    check_ends 12
    python3 - "$work/win.json" "$work/out" <<'PY' || fail "the two programs' events differ"
import json, sys
TIMES = {"seconds", "cpu_seconds", "max_rss_kb"}
def events(path, first):
    per = {}
    for line in open(path, encoding="utf-8"):
        e = json.loads(line)
        last = int(e["device"].rsplit(".", 1)[1]) - first
        e["device"] = "device %d" % last
        for t in TIMES & set(e):
            if e["event"] == "result":
                del e[t]
        # Progress comes at the pace of each transfer: its first and last.
        per.setdefault(e["device"], []).append(e)
    for d, es in per.items():
        progress = [e for e in es if e["event"] == "progress"]
        keep = [progress[0], progress[-1]] if progress else []
        per[d] = [e for e in es if e["event"] != "progress" or
                  any(e is k for k in keep)]
    return per
win, lin = events(sys.argv[1], 2), events(sys.argv[2], 12)
bad = 0
for d in sorted(set(win) | set(lin)):
    a, b = win.get(d, []), lin.get(d, [])
    if [e["event"] for e in a] != [e["event"] for e in b]:
        print("%s: Windows %s, Linux %s" % (d, [e["event"] for e in a],
                                            [e["event"] for e in b]))
        bad = 1
        continue
    for x, y in zip(a, b):
        if list(x) != list(y):
            print("%s %s: fields %s, %s" % (d, x["event"], list(x), list(y)))
            bad = 1
        for k in x:
            if k in y and x[k] != y[k] and not (x["event"] == "flash" and k == "seconds"):
                print("%s %s.%s: Windows %r, Linux %r" % (d, x["event"], k, x[k], y[k]))
                bad = 1
print("compared %d devices, %d events field by field" %
      (len(win), sum(len(v) for v in win.values())))
sys.exit(bad)
PY
    ;;
  check)
    device 30 --password "$password"
    device 31 --password "$password" --software-version "$version"
    devices_up 30 31
    printf '%s\n' "$password" >"$work/pw"
    run_win --check --json --password-file "$work/pw" 127.0.0.30 127.0.0.31
    [ $status = 0 ] || fail "--check with a device to upgrade: status $status"
    python3 "$checker" "$work/out" $status --check --order 127.0.0.30,127.0.0.31 ||
      fail "--check events"
    # Names beyond any ANSI code page: the program's texts are UTF-8 and its
    # files are opened by their wide names.
    odd="$work/Geräte-устройства-機器"
    mkdir -p "$odd"
    cp "$work/pw" "$odd/пароль"
    printf '127.0.0.31\n' >"$odd/список.txt"
    run_win --check --json --password-file "$odd/пароль" \
      --inventory "$odd/список.txt" --report "$odd/отчёт.json"
    [ $status = 2 ] ||
      fail "--check from files of non-ASCII names: status $status: $(cat "$work/err")"
    python3 -c 'import json, sys; r = json.load(open(sys.argv[1])); assert [d["code"] for d in r["devices"]] == ["current"], r' \
      "$odd/отчёт.json" || fail "the report under a non-ASCII name"
    echo "check: password file, inventory and report of non-ASCII names"
    run_win --check --json --password-file "$work/pw" 127.0.0.31
    [ $status = 2 ] || fail "--check with all current: status $status"
    ! grep -q '^upgrade ' "$work/events.30" || fail "--check sent a trigger"
    : >"$work/events.30"
    run_win --jobs 0 127.0.0.30
    [ $status = 64 ] || fail "--jobs 0: status $status"
    [ "$(wc -l <"$work/err")" = 1 ] || fail "--jobs 0 said: $(cat "$work/err")"
    [ ! -s "$work/out" ] || fail "--jobs 0 wrote: $(cat "$work/out")"
    [ ! -s "$work/events.30" ] || fail "a usage error reached the device"
    echo "check: 0 and 2 as the devices are; --jobs 0: 64, $(cat "$work/err")"
    run_win --help
    [ $status = 0 ] && grep -q -- '--password-file' "$work/out" ||
      fail "--help: status $status"
    timeout 60 "$linux" --help >"$work/help.linux"
    sed 's/dux-upgrade-batch-fastclock/PROGRAM/g' "$work/out" >"$work/help.win"
    sed -i 's/dux-upgrade-batch-fastclock/PROGRAM/g' "$work/help.linux"
    diff "$work/help.linux" "$work/help.win" >"$work/help.diff" ||
      fail "--help differs from the Linux program's: $(head -20 "$work/help.diff")"
    echo "check: --help is the Linux program's"
    ;;
  interrupt | kill)
    [ $stage = interrupt ] && f=40 || f=50
    for n in $f $((f + 1)) $((f + 2)) $((f + 3)); do
      device $n --password "$password"
    done
    devices_up $f $((f + 1)) $((f + 2)) $((f + 3))
    printf '{"previous": "report"}\n' >"$work/report.$f"
    cp "$work/report.$f" "$work/previous.$f"
    DUX_PASSWORD=$password "$wine" "$win" --test-image --json --jobs 3 \
      --report "$work/report.$f" 127.0.0.$f 127.0.0.$((f + 1)) \
      127.0.0.$((f + 2)) 127.0.0.$((f + 3)) >"$work/out" 2>"$work/err" &
    pid=$!
    for ((i = 0; i < 600; i++)); do
      grep -qs '"event":"flash"' "$work/out" && break
      sleep 0.05
    done
    grep -q '"event":"flash"' "$work/out" ||
      fail "$stage: no device reached its flash; the prefix's processes: $(
        for p in $(pgrep -f 'exe|wine'); do
          tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null |
            grep -qxF "WINEPREFIX=$WINEPREFIX" &&
            echo "$p $(tr '\0' ' ' <"/proc/$p/cmdline" | cut -c1-120)"
        done)"
    kids=$(device_processes)
    [ "$(wc -w <<<"$kids")" = 3 ] || fail "$stage: device processes: $kids"
    start=$(date +%s%N)
    if [ $stage = interrupt ]; then
      kill -INT $pid
      wait $pid
      status=$?
      pid=
      took=$((($(date +%s%N) - start) / 1000000))
      [ $status = 1 ] || fail "SIGINT: status $status"
      ((took < 3000)) || fail "SIGINT: ended after $took ms"
      # A wine process that the system ended leaves Linux a moment later.
      left=$(gone_within 1000 $kids)
      [ -z "$left" ] || fail "SIGINT: device processes $left still there 1 s after the program's end"
      python3 "$checker" "$work/out" $status --report "$work/report.$f" \
        --order "127.0.0.$f,127.0.0.$((f + 1)),127.0.0.$((f + 2)),127.0.0.$((f + 3))" ||
        fail "SIGINT: output"
      python3 - "$work/report.$f" <<'PY' || fail "SIGINT: report"
import json, sys
r = json.load(open(sys.argv[1]))
codes = [d["code"] for d in r["devices"]]
assert r["interrupted"] == "SIGINT", r["interrupted"]
assert len(codes) == 4 and r["summary"]["interrupted"] >= 3, codes
assert all(d["message"].startswith("interrupted by SIGINT")
           for d in r["devices"] if d["code"] == "interrupted"), r
print("SIGINT: the report says", codes)
PY
      echo "SIGINT: status 1 after $took ms, $(wc -w <<<"$kids") device processes ended"
    else
      kill -KILL $pid
      wait $pid 2>/dev/null
      pid=
      left=$(gone_within 1000 $kids)
      took=$((($(date +%s%N) - start) / 1000000))
      [ -z "$left" ] || fail "SIGKILL: device processes $left still there after $took ms"
      cmp -s "$work/report.$f" "$work/previous.$f" ||
        fail "SIGKILL: the previous report changed: $(head -c 300 "$work/report.$f")"
      echo "SIGKILL: $(wc -w <<<"$kids") device processes gone within $took ms, the previous report whole"
    fi
    ;;
  scan)
    . "$here/../support/silent-net.sh"
    on_exit silent_net_stop
    net=10.99.0
    silent_net $net.0/24 || exit 1
    for n in 10 20 30 40 50; do
      silent_net_host $net.$n
      silent_net_spawn "$sim" --address "$net.$n" --events "$work/events.s$n" \
        --password "$password" >"$work/sim.s$n.log" 2>&1
    done
    silent_net_wait $net.10 $net.20 $net.30 $net.40 $net.50 || exit 1
    printf '%s\n' "$password" >"$work/pw"
    start=$(date +%s%N)
    run_win --scan $net.0/24 --json --password-file "$work/pw"
    took=$((($(date +%s%N) - start) / 1000000))
    found=$(python3 -c 'import json, sys
r = [json.loads(l) for l in open(sys.argv[1]) if "\"result\"" in l]
print(" ".join(sorted(e["device"] for e in r if e["code"] != "not-a-device")))' "$work/out")
    [ "$found" = "$net.10 $net.20 $net.30 $net.40 $net.50" ] ||
      fail "scan found: $found (status $status)"
    for n in 10 20 30 40 50; do
      ! grep -q '^upgrade ' "$work/events.s$n" || fail "the scan triggered $net.$n"
    done
    # About 2 s on an idle machine (scripts/bench --windows EXE --scan
    # measures it); the bound here leaves room for a loaded one and still
    # fails a sweep that probes a few addresses at a time (8 at once: 33 s).
    ((took <= 10000)) || fail "the scan took $took ms"
    echo "scan: $found in $took ms (status $status)"
    # The silent network's link and addresses go: the wizard offers this
    # host's addresses, and a later stage's device must be given loopback's.
    silent_net_stop
    for n in 10 20 30 40 50; do ip addr del $net.$n/32 dev lo; done
    ;;
  transition | changed)
    # Images of the product with a transition image ($DUX_MAKE_IMAGE).
    [ -x "${DUX_MAKE_IMAGE:-}" ] || fail "$stage needs DUX_MAKE_IMAGE"
    "$DUX_MAKE_IMAGE" --size 70000 --tag "XzElVaT " --version 8.0.1a --seed 7 \
      --output "$work/next.bin" >/dev/null &&
      "$DUX_MAKE_IMAGE" --size 50000 --tag "XzElVaT " --version 7.9.9t \
        --seed 8 --output "$work/step.bin" >/dev/null ||
      fail "dux-make-image"
    if [ $stage = transition ]; then
      device 60
      devices_up 60
      run_win --json --image "$work/next.bin" --transition-image "$work/step.bin" \
        127.0.0.60
      echo "127.0.0.60 upgraded 8.0.1a" >"$work/expect"
      python3 "$checker" "$work/out" $status --image "$work/next.bin" \
        --transition "$work/step.bin" --expect "$work/expect" ||
        fail "--transition-image"
      cmp -s "$work/img.60.1" "$work/step.bin" || fail "127.0.0.60: first image"
      cmp -s "$work/img.60.2" "$work/next.bin" || fail "127.0.0.60: second image"
      [ ! -e "$work/img.60.3" ] || fail "127.0.0.60 got a third image"
      echo "transition: 127.0.0.60 got step.bin, then next.bin, byte for byte"
    else
      # The image file changes after the program read it, while the first
      # device runs: the second device's process finds it and leaves the
      # device alone.
      device 61
      device 62
      devices_up 61 62
      cp "$work/next.bin" "$work/given.bin"
      "$wine" "$win" --json --jobs 1 --image "$work/given.bin" 127.0.0.61 \
        127.0.0.62 >"$work/out" 2>"$work/err" &
      pid=$!
      for ((i = 0; i < 600; i++)); do
        grep -qs '"event":"trigger"' "$work/out" && break
        sleep 0.05
      done
      cp "$work/step.bin" "$work/given.bin"
      wait $pid
      status=$?
      pid=
      printf '%s\n' "127.0.0.61 upgraded 8.0.1a" \
        "127.0.0.62 failed given.bin changed since the program read it" \
        >"$work/expect"
      python3 "$checker" "$work/out" $status --expect "$work/expect" ||
        fail "an image that changed"
      [ ! -s "$work/events.62" ] ||
        fail "127.0.0.62 was contacted: $(head -3 "$work/events.62")"
      echo "changed: $(grep -o '"device":"127.0.0.62","code":"failed"[^}]*"message":"[^"]*"' "$work/out")"
    fi
    ;;
  *) fail "unknown stage $stage" ;;
  esac
done
echo "PASS"
