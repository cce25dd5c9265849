#!/bin/bash
# dux-upgrade-batch --scan against a test network of namespaces: 5 simulated
# devices at 10.100.0.10-14 of 10.100.0.0/20, whose other addresses drop
# every packet (tests/support/silent-net.sh). Scans the /24 (254 addresses,
# 249 silent), the /22 (1022) and the /20 (4094 addresses, 4089 silent) R
# times each and prints the median wall time, the CPU of the program and its
# processes, and the peak resident memory of any of them, beside the goals
# (3 s for the /24, 10 s for the /20). With RESULTS, each run's wall time
# and CPU also go there as figures for scripts/lib/bench-chart.py.
# With --windows EXE, the Windows program (dux-upgrade-batch.exe) under wine
# scans the same networks in turn with BATCH, the order swapped each run, in
# a wine prefix of its own whose server runs here for the whole benchmark
# (made before the first run; its CPU is reported apart: the sweep's
# sockets are the server's), with its session kept up between the runs.
# Not a test: the figures vary with the machine's load. Run as root (scripts/
# bench --scan does).
#   scan_bench.sh [--windows EXE] BATCH DUXSIM [RUNS [RESULTS]]
set -u
all_args=("$@")
windows=
if [ "${1:-}" = --windows ]; then
  windows=$(realpath "$2")
  shift 2
fi
batch=$1 sim=$2 runs=${3:-3} results=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../tests/support/sim-lib.sh"
in_private_netns DUX_SCAN_BENCH_IN_NETNS "$0" "${all_args[@]}"
. "$here/../tests/support/silent-net.sh"
. "$here/../tests/support/work-lib.sh"
wine_stop() {
  [ -n "$windows" ] || return 0
  exec 3>&-
  "$(dirname "$wine")/wineserver" -k 2>/dev/null
  wait "$wineserver" 2>/dev/null
}
on_exit silent_net_stop
on_exit wine_stop
silent_net 10.100.0.0/20 || exit 1
for n in 10 11 12 13 14; do
  silent_net_host 10.100.0.$n
  silent_net_spawn "$sim" --address 10.100.0.$n --password bench-pw \
    --serial "SN$n" >"$work/sim.$n.log" 2>&1
done
silent_net_wait 10.100.0.10 10.100.0.11 10.100.0.12 10.100.0.13 \
  10.100.0.14 || exit 1
printf 'bench-pw\n' >"$work/pw"
chmod 600 "$work/pw"
programs=("$batch")
if [ -n "$windows" ]; then
  . "$here/../tests/wine/wine_env.sh"
  use_wine_for "$windows" || exit 1
  export WINEPREFIX=$work/wineprefix WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  "$(dirname "$wine")/wineserver" -f -p &
  wineserver=$!
  sleep 0.3
  start=$(date +%s%N)
  timeout 300 "$wine" wineboot -i >/dev/null 2>&1 ||
    { echo "FAIL: no wine prefix"; exit 1; }
  echo "wine: $WINEARCH prefix made in $((($(date +%s%N) - start) / 1000000)) ms"
  # The session stays up between the runs, as a Windows desktop's does
  # (see bench/fleet.cpp): wine's command interpreter on a pipe held open.
  mkfifo "$work/keep"
  "$wine" cmd.exe <"$work/keep" >/dev/null 2>&1 &
  exec 3>"$work/keep"
  programs+=("$windows")
fi

# One scan by program $1 of network $2 in a child of Python, which reads
# what the program and its processes cost (wall, user+system CPU, largest
# peak RSS). Under wine: the program's own wine process (wine starts the
# devices' processes apart from it), and the wine server's CPU during the
# scan as a sixth figure.
measure() {
  local command=("$1") server=0
  if [ "$1" = "$windows" ]; then
    command=("$wine" "$1")
    server=$wineserver
  fi
  python3 - "$server" "${command[@]}" --scan "$2" --password-file \
    "$work/pw" <<'PY'
import os, resource, subprocess, sys, time
def server_cpu(pid):
    if pid == "0":
        return 0.0
    fields = open("/proc/%s/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
before = server_cpu(sys.argv[1])
start = time.monotonic()
out = subprocess.run(sys.argv[2:], capture_output=True, text=True, timeout=120)
wall = time.monotonic() - start
u = resource.getrusage(resource.RUSAGE_CHILDREN)
found = len([l for l in out.stdout.splitlines() if l.strip()])
print("%.3f %.3f %d %d %d %.2f" % (wall, u.ru_utime + u.ru_stime, u.ru_maxrss,
                                   found, out.returncode,
                                   server_cpu(sys.argv[1]) - before))
PY
}

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

if [ -n "$results" ]; then
  printf '#title\tdux-upgrade-batch --scan: 5 devices, the other addresses silent, %d run(s)\n#x\taddresses in the network\n#panel\twall\ttime of the scan (s)\n#panel\tCPU\tCPU of the program and its processes (s)\n' \
    "$runs" >"$results" || exit 1
fi
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
heading='| network | addresses | devices found | wall s (median of %d) | CPU s | peak RSS MB | goal |'
separator='|---|---|---|---|---|---|---|'
if [ -n "$windows" ]; then
  heading="| program ${heading} wineserver CPU s |"
  separator="|---${separator}---|"
fi
printf "$heading\n" "$runs"
echo "$separator"
for row in "10.100.0.0/24 254 3" "10.100.0.0/22 1022 -" \
  "10.100.0.0/20 4094 10"; do
  read -r net addresses goal <<<"$row"
  for p in "${!programs[@]}"; do : >"$work/runs.$p"; done
  for ((r = 0; r < runs; r++)); do
    order=("${!programs[@]}")
    ((r % 2)) && mapfile -t order < <(printf "%s\n" "${order[@]}" | tac)
    for p in "${order[@]}"; do
      measure "${programs[$p]}" "$net" >>"$work/runs.$p"
    done
  done
  for p in "${!programs[@]}"; do
    series=--scan label=dux-upgrade-batch
    if ((p)); then
      series="--scan, the Windows program under wine"
      label="dux-upgrade-batch.exe (wine)"
    fi
    if [ -n "$results" ]; then
      awk -v n="$addresses" -v s="$series" '{printf "wall\t%s\t%s\t%s\nCPU\t%s\t%s\t%s\n", s, n, $1, s, n, $2}' \
        "$work/runs.$p" >>"$results"
    fi
    wall=$(cut -d' ' -f1 "$work/runs.$p" | median)
    cpu=$(cut -d' ' -f2 "$work/runs.$p" | median)
    rss=$(cut -d' ' -f3 "$work/runs.$p" | sort -n | tail -n 1)
    found=$(cut -d' ' -f4 "$work/runs.$p" | sort -n | head -n 1)
    server=$(cut -d' ' -f6 "$work/runs.$p" | median)
    bad=$(awk '$5 != 0' "$work/runs.$p" | wc -l)
    verdict=-
    [ "$goal" = - ] ||
      verdict="$goal s: $(awk -v w="$wall" -v g="$goal" 'BEGIN {print (w <= g) ? "met" : "missed"}')"
    line=$(printf '| %s | %d | %d of 5 | %s | %s | %.1f | %s |' "$net" \
      "$addresses" "$found" "$wall" "$cpu" \
      "$(awk -v k="$rss" 'BEGIN {print k / 1024}')" "$verdict")
    [ -z "$windows" ] || line="| $label $line $server |"
    echo "$line"
    [ "$bad" = 0 ] || echo "($bad runs ended with a status other than 0)"
  done
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
