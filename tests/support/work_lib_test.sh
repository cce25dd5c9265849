#!/bin/bash
# work-lib.sh, the preamble of the shell tests, from outside: scripts that
# source it start a process, register its end and a second cleanup, then
# fail, succeed or keep their folder. Judged by what is left: the process,
# the folder, the order of the cleanups, the exit status. This test makes
# its own folder by hand, since it cannot lean on what it checks.
set -u
lib=$(cd "$(dirname "$0")" && pwd)/work-lib.sh
top=$(mktemp -d) || exit 2
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$top"' EXIT
status=0
bad() {
  echo "FAIL: $*"
  status=1
}

# The script: $1 is how it ends (fail, ok, or fail after a cleanup that
# fails itself); it writes its folder's name and its process's id to $2.
cat >"$top/script.sh" <<'EOF'
set -u
how=$1 out=$2
. "$LIB"
sleep 300 &
# Its start time tells it from a later process that gets the same id.
echo "$work $! $(cut -d' ' -f22 "/proc/$!/stat")" >"$out"
echo here >"$work/file"
on_exit "kill $! 2>/dev/null"
on_exit "echo first >>'$out.order'"
[ "$how" = failing-cleanup ] && on_exit false
on_exit "echo second >>'$out.order'"
fail_context() { echo "context of the failure"; }
case $how in
  ok) exit 0 ;;
  *) fail "the script's words" ;;
esac
echo "past fail"
EOF

# Whether process $1, started at $2 (clock ticks after boot), runs: an
# ended one that nobody has reaped yet does not, nor a later one that got
# the same id.
alive() {
  local stat fields
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  read -r -a fields <<<"${stat##*) }"
  [ "${fields[0]}" != Z ] && [ "${fields[19]}" = "$2" ]
}

# Runs the script and reads what it left: status, output, folder, pid.
run() {
  local name=$1 how=$2
  shift 2
  env LIB="$lib" "$@" bash "$top/script.sh" "$how" "$top/$name" \
    >"$top/$name.out" 2>&1
  got=$?
  read -r folder pid started <"$top/$name" ||
    { bad "$name: no folder, no pid"; return 1; }
  pids+=("$pid")
  out=$(cat "$top/$name.out")
  # A loaded machine may take a while to end it: up to 10 s.
  local i
  for ((i = 0; i < 500; i++)); do
    alive "$pid" "$started" || break
    sleep 0.02
  done
  alive "$pid" "$started" &&
    bad "$name: its process $pid still runs: $(cat "/proc/$pid/stat" 2>/dev/null)"
  order=$(cat "$top/$name.order" 2>/dev/null | tr '\n' ' ')
  [ "$order" = "second first " ] ||
    bad "$name: cleanups ran as '$order', not 'second first '"
  return 0
}

run failed fail
[ "$got" = 1 ] || bad "failed: status $got, not 1"
grep -qx "FAIL: the script's words" <<<"$out" || bad "failed: no FAIL line: $out"
grep -qx "context of the failure" <<<"$out" || bad "failed: no fail_context: $out"
grep -q "past fail" <<<"$out" && bad "failed: fail did not end the script"
[ -e "$folder" ] && bad "failed: the folder $folder is left"

run passed ok
[ "$got" = 0 ] || bad "passed: status $got, not 0"
[ -z "$out" ] || bad "passed: printed '$out'"
[ -e "$folder" ] && bad "passed: the folder $folder is left"

# A cleanup that fails does not stop the others.
run stumbled failing-cleanup
[ "$got" = 1 ] || bad "stumbled: status $got, not 1"
[ -e "$folder" ] && bad "stumbled: the folder $folder is left"

run kept fail DUX_KEEP=1
[ -f "$folder/file" ] || bad "kept: DUX_KEEP=1 did not keep $folder"
grep -qx "kept $folder" <<<"$out" || bad "kept: its name not printed: $out"
rm -rf "$folder"

run zero fail DUX_KEEP=0
[ -e "$folder" ] && bad "zero: DUX_KEEP=0 kept $folder"

[ "$status" = 0 ] && echo "work-lib.sh: the folder, the cleanups, fail and DUX_KEEP hold"
exit "$status"
