#!/bin/bash
# dux-upgrade-batch --scan against a test network of namespaces: 5 simulated
# devices at 10.100.0.10-14 of 10.100.0.0/20, whose other addresses drop
# every packet (tests/support/silent-net.sh). Scans the /24 (254 addresses,
# 249 silent), the /22 (1022) and the /20 (4094 addresses, 4089 silent) R
# times each and prints the median wall time, the CPU of the program and its
# processes, and the peak resident memory of any of them, beside the goals
# (3 s for the /24, 10 s for the /20). With RESULTS, each run's wall time
# and CPU also go there as figures for scripts/lib/bench-chart.py.
# Not a test: the figures vary with the machine's load. Run as root (scripts/
# bench --scan does).
#   scan_bench.sh BATCH DUXSIM [RUNS [RESULTS]]
set -u
batch=$1 sim=$2 runs=${3:-3} results=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../tests/support/sim-lib.sh"
in_private_netns DUX_SCAN_BENCH_IN_NETNS "$0" "$@"
. "$here/../tests/support/silent-net.sh"
. "$here/../tests/support/work-lib.sh"
on_exit silent_net_stop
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

# One scan in a child of Python, which reads what the program and its
# processes cost (wall, user+system CPU, largest peak RSS).
measure() {
  python3 - "$batch" "$1" "$work/pw" <<'PY'
import resource, subprocess, sys, time
start = time.monotonic()
out = subprocess.run([sys.argv[1], "--scan", sys.argv[2], "--password-file",
                      sys.argv[3]], capture_output=True, text=True)
wall = time.monotonic() - start
u = resource.getrusage(resource.RUSAGE_CHILDREN)
found = len(out.stdout.splitlines())
print("%.3f %.3f %d %d %d" % (wall, u.ru_utime + u.ru_stime, u.ru_maxrss,
                              found, out.returncode))
PY
}

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

if [ -n "$results" ]; then
  printf '#title\tdux-upgrade-batch --scan: 5 devices, the other addresses silent, %d run(s)\n#x\taddresses in the network\n#panel\twall\ttime of the scan (s)\n#panel\tCPU\tCPU of the program and its processes (s)\n' \
    "$runs" >"$results" || exit 1
fi
printf '| network | addresses | devices found | wall s (median of %d) | CPU s | peak RSS MB | goal |\n' "$runs"
printf '|---|---|---|---|---|---|---|\n'
for row in "10.100.0.0/24 254 3" "10.100.0.0/22 1022 -" \
  "10.100.0.0/20 4094 10"; do
  read -r net addresses goal <<<"$row"
  : >"$work/runs"
  for ((r = 0; r < runs; r++)); do measure "$net" >>"$work/runs"; done
  if [ -n "$results" ]; then
    awk -v n="$addresses" '{printf "wall\t--scan\t%s\t%s\nCPU\t--scan\t%s\t%s\n", n, $1, n, $2}' \
      "$work/runs" >>"$results"
  fi
  wall=$(cut -d' ' -f1 "$work/runs" | median)
  cpu=$(cut -d' ' -f2 "$work/runs" | median)
  rss=$(cut -d' ' -f3 "$work/runs" | sort -n | tail -n 1)
  found=$(cut -d' ' -f4 "$work/runs" | sort -n | head -n 1)
  bad=$(awk '$5 != 0' "$work/runs" | wc -l)
  verdict=-
  [ "$goal" = - ] ||
    verdict="$goal s: $(awk -v w="$wall" -v g="$goal" 'BEGIN {print (w <= g) ? "met" : "missed"}')"
  printf '| %s | %d | %d of 5 | %s | %s | %.1f | %s |\n' "$net" \
    "$addresses" "$found" "$wall" "$cpu" "$(awk -v k="$rss" 'BEGIN {print k / 1024}')" \
    "$verdict"
  [ "$bad" = 0 ] || echo "($bad runs ended with a status other than 0)"
done
