#!/bin/bash
# The collection's module against a fleet of simulated devices in two sites,
# driven by ansible-playbook as a user would drive it:
#
#   fleet_e2e.sh BATCH_PROGRAM DUXSIM IMAGE COLLECTIONS PLAYBOOK
#
# BATCH_PROGRAM is dux-upgrade-batch (a build with the fast clock, so that
# each flash wait takes seconds), IMAGE the image it carries, COLLECTIONS the
# folder that holds ansible_collections/, PLAYBOOK the collection's example
# playbook, run as it is with an inventory of the test's own.
#
# Twelve devices, six a site: site A at 127.0.1.11-16 with its runner host at
# 127.0.1.1, site B at 127.0.2.11-16 with its runner at 127.0.2.1 (both runner
# hosts are this machine, ansible_connection=local). In each site three good
# devices, one that already runs the image's version, one that refuses the
# password, one of another product. Forks 5. In turn:
#   1. --check: the recap counts what each device would give, and no device
#      is sent an upgrade request or receives an image (its event log and
#      --save tell); every device's status page was read.
#   2. the upgrade, at -vvv: the recap, each task's code, versions, diff and
#      message; each good device was told to fetch from its own site's runner
#      address and received the image byte-exact, the others nothing.
#   3. again: no device changed, none received anything more.
#   4. -e dux_force=true for the current device of site A: changed, flashed.
# Throughout, the process list is sampled; the password must appear in no
# sample (the simulated devices' own command lines aside) and in no output,
# log or file that the runs left behind.
#
# Runs in a private network namespace (loopback only).
set -u

batch=$1 sim=$2 image=$3 collections=$4 playbook=$5
here=$(cd "$(dirname "$0")" && pwd)

. "$here/../support/sim-lib.sh"
in_private_netns DUX_ANSIBLE_IN_NETNS "$0" "$@"

# Each runner host's address on its site's LAN: the program serves only
# from an address that one of this computer's interfaces has.
for a in 127.0.1.1 127.0.2.1; do
  ip addr add "$a/24" dev lo || { echo "FAIL: cannot add $a to lo"; exit 1; }
done

. "$here/../support/work-lib.sh"
sampler=
fleet_cleanup() {
  rm -f "$work/sampling"
  [ -n "$sampler" ] && wait "$sampler" 2>/dev/null
  stop_devices
}
on_exit fleet_cleanup
last_run=
fail_context() {
  if [ -n "$last_run" ]; then
    echo "--- $last_run: the last lines of ansible-playbook's output ---"
    tail -n 40 "$work/log/$last_run.out"
  fi
}

# A password of this run's own: the process list shows every process of
# the machine, another run of this test's devices included.
password="Fleet-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')-pass"
version=$(image_version "$image")
[ -n "$version" ] || fail "no version text in $image"
before=7.1.4a
other_product=DUX-R400
carried=DUXT6eM
mkdir -p "$work/dev" "$work/log" "$work/home/tmp"

# name, address, kind
devices=(
  "a-good-1 127.0.1.11 good" "a-good-2 127.0.1.12 good"
  "a-good-3 127.0.1.13 good" "a-current 127.0.1.14 current"
  "a-badpass 127.0.1.15 badpass" "a-other 127.0.1.16 other"
  "b-good-1 127.0.2.11 good" "b-good-2 127.0.2.12 good"
  "b-good-3 127.0.2.13 good" "b-current 127.0.2.14 current"
  "b-badpass 127.0.2.15 badpass" "b-other 127.0.2.16 other"
)

# The devices, each with its event log and the images it receives.
for d in "${devices[@]}"; do
  read -r name addr kind <<<"$d"
  args=(--address "$addr" --http-port 80 --flash-time 500
        --events "$work/dev/$name.events" --save "$work/dev/$name.img")
  case $kind in
    good) args+=(--password "$password") ;;
    current) args+=(--password "$password" --software-version "$version") ;;
    badpass) args+=(--password 'Other-5d20a-pass') ;;
    other) args+=(--password "$password" --product "$other_product") ;;
  esac
  start_device "$work/dev/$name.log" "$sim" "${args[@]}"
done
for d in "${devices[@]}"; do
  read -r name addr kind <<<"$d"
  wait_device_up "$work/dev/$name.log"
done

# The inventory: two sites, each a group with its runner host and the
# runner's address on that LAN.
{
  echo "all:"
  echo "  children:"
  echo "    runners:"
  echo "      vars: {ansible_connection: local, ansible_python_interpreter: /usr/bin/python3}"
  echo "      hosts: {runner-a: {}, runner-b: {}}"
  echo "    devices:"
  echo "      vars: {dux_password: '$password', dux_program: '$batch', dux_test_image: true}"
  echo "      children:"
  for site in a b; do
    net=1
    [ $site = b ] && net=2
    echo "        site_$site:"
    echo "          vars: {dux_runner: runner-$site, dux_local_address: 127.0.$net.1}"
    echo "          hosts:"
    for d in "${devices[@]}"; do
      read -r name addr kind <<<"$d"
      [ "${name:0:1}" = $site ] && echo "            $name: {ansible_host: $addr}"
    done
  done
} >"$work/inventory.yml"
# The playbook as it is, outside the collection (Ansible warns about a
# playbook that runs from inside a collection's folder).
cp "$playbook" "$work/upgrade.yml" || fail "no $playbook"

export HOME=$work/home ANSIBLE_COLLECTIONS_PATH=$collections
export ANSIBLE_LOCAL_TEMP=$work/home/tmp ANSIBLE_REMOTE_TEMP=$work/home/tmp
export ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0
export ANSIBLE_CALLBACKS_ENABLED=tree ANSIBLE_LOG_PATH=$work/log/ansible.log

# The process list, sampled every 0.1 s while the playbooks run (at most
# 10 minutes).
touch "$work/sampling"
(
  for _ in $(seq 6000); do
    [ -e "$work/sampling" ] || break
    ps -eo pid=,args= >>"$work/ps"
    echo "-- sample" >>"$work/ps"
    sleep 0.1
  done
) &
sampler=$!

# Runs the playbook: play NAME STATUS ARGS...; STATUS is the exit status
# that ansible-playbook must give.
play() {
  local name=$1 want=$2 start status
  shift 2
  last_run=$name
  start=$(date +%s%N)
  ANSIBLE_CALLBACK_TREE_DIR=$work/tree/$name \
    ansible-playbook -i "$work/inventory.yml" "$work/upgrade.yml" --forks 5 --diff \
    "$@" </dev/null >"$work/log/$name.out" 2>&1
  status=$?
  local tenths=$((($(date +%s%N) - start) / 100000000))
  echo "$name: $((tenths / 10)).$((tenths % 10)) s, ansible-playbook status $status"
  [ "$status" = "$want" ] || fail "$name: ansible-playbook status $status, expected $want"
}

# What each kind of device must give in a run: outcome|code|before|after[|msg]
expect() {
  local run=$1 kind=$2
  case $run:$kind in
    check:good) echo "changed|needs-upgrade|$before|$version" ;;
    upgrade:good) echo "changed|upgraded|$before|$version|~$version" ;;
    again:good | *:current) echo "ok|current|$version|$version" ;;
    *:badpass) echo "failed|auth-failed||" ;;
    # Left alone: the version after is the one before.
    *:other) echo "failed|wrong-product|$before|$before|wrong product: the device" \
      "reports $other_product, this program carries firmware for $carried" ;;
  esac
}
judge() {
  local run=$1 args=() d name addr kind
  for d in "${devices[@]}"; do
    read -r name addr kind <<<"$d"
    args+=("$name=$(expect "$run" "$kind")")
  done
  python3 "$here/fleet_check.py" "$work/log/$run.out" "$work/tree/$run" \
    "${args[@]}" || fail "$run: the results differ"
}

# The device side: how many upgrade requests a device got, and that the
# images it saved are the image, byte for byte, exactly COUNT of them.
upgrades() { grep -c '^upgrade ' "$work/dev/$1.events"; }
received() {
  local name=$1 count=$2 n
  for n in $(seq "$count"); do
    cmp -s "$work/dev/$name.img.$n" "$image" ||
      fail "$name: image $n is not the image, byte for byte"
  done
  [ ! -e "$work/dev/$name.img.$((count + 1))" ] ||
    fail "$name: received more than $count image(s)"
}

# 1. The check first.
play check 2 --check
judge check
for d in "${devices[@]}"; do
  read -r name addr kind <<<"$d"
  [ "$(upgrades "$name")" = 0 ] || fail "check: $name was sent an upgrade request"
  grep -q '^rrq ' "$work/dev/$name.events" && fail "check: $name asked for an image"
  received "$name" 0
  case $kind in
    badpass) grep -q '^auth bad' "$work/dev/$name.events" ||
      fail "check: $name saw no refused password" ;;
    *) grep -q '^http GET /admin/advanced 200' "$work/dev/$name.events" ||
      fail "check: $name's status page was not read" ;;
  esac
done
echo "check: no device was sent an upgrade request or an image"

# 2. The upgrade, at -vvv, with the image pinned by its digest; the
# failures of this fleet (a refused password, another product) must not end
# the play after its wave, as the example's waves would by default.
play upgrade 2 -vvv -e dux_max_fail_percentage=100 \
  -e "dux_image_sha256=$(sha256sum "$image" | cut -d' ' -f1)"
judge upgrade
for d in "${devices[@]}"; do
  read -r name addr kind <<<"$d"
  if [ "$kind" = good ]; then
    runner=${addr%.*}.1
    [ "$(upgrades "$name")" = 1 ] || fail "upgrade: $name got $(upgrades "$name") upgrade requests"
    grep -q "^upgrade $runner:" "$work/dev/$name.events" ||
      fail "upgrade: $name was not told to fetch from its runner $runner"
    received "$name" 1
  else
    [ "$(upgrades "$name")" = 0 ] || fail "upgrade: $name was sent an upgrade request"
    received "$name" 0
  fi
done
grep -q '"module_args"' "$work/log/upgrade.out" ||
  fail "upgrade: -vvv shows no module arguments, so the log check below proves nothing"
echo "upgrade: each good device received the image from its runner, byte-exact"

# 3. Again: nothing changes.
play again 2 -e dux_max_fail_percentage=100
judge again
for d in "${devices[@]}"; do
  read -r name addr kind <<<"$d"
  n=0
  [ "$kind" = good ] && n=1
  [ "$(upgrades "$name")" = $n ] || fail "again: $name was sent an upgrade request"
  received "$name" $n
done
echo "again: idempotent, no device was sent anything"

# 4. Forced, one device that runs the version already.
play force 0 --limit a-current -e dux_force=true
python3 "$here/fleet_check.py" "$work/log/force.out" "$work/tree/force" \
  "a-current=changed|upgraded|$version|$version|~$version" ||
  fail "force: the result differs"
[ "$(upgrades a-current)" = 1 ] || fail "force: a-current was not upgraded"
received a-current 1
last_run=

# The password: in no process's command line but the devices' own, in no
# output, log or file left behind (the inventory, which holds it, aside).
rm -f "$work/sampling"
wait "$sampler"
sampler=
samples=$(grep -c '^-- sample' "$work/ps")
seen=$(grep -F -- "$batch" "$work/ps" | grep -c -- '--password-stdin')
((seen > 0)) || fail "no sample of the process list caught the program with --password-stdin"
pattern=$(printf '^ *%s \\|' "${simpids[@]}")
grep -v -- "${pattern%\\|}" "$work/ps" | grep -F -- "$password" &&
  fail "the password shows in the process list"
echo "process list: $samples samples, the program seen $seen times, no password"
leaks=$(grep -rlF -- "$password" "$work" | grep -vx -e "$work/inventory.yml" -e "$work/ps")
[ -z "$leaks" ] || fail "the password is written in: $leaks"
echo "the password is in no output or log: $(ls "$work/log" | tr '\n' ' ')"

# 5. The module with a maker's image file (here the test image with another
# version text) on the runner: check mode reports that file's version as
# the one the device would get and sends nothing; a real run without image
# and without test_image is refused (the program's image is synthetic).
newer=$work/DUXT6eM-7.3.0a.bin
python3 - "$image" "$newer" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[92:128] = b"7.3.0a".ljust(36, b"\0")
open(sys.argv[2], "wb").write(data)
PY
# module CHECK ARGS: the module at runner-a for a-good-1, in check mode
# when CHECK is "check".
module() {
  local check=()
  [ "$1" = check ] && check=(--check)
  shift
  ansible -i "$work/inventory.yml" runner-a "${check[@]}" -o -m dux.upgrade.firmware \
    -a "device=127.0.1.11 local_address=127.0.1.1 program=$batch password=$password $*" \
    </dev/null 2>&1 | python3 -c 'import json, sys
text = sys.stdin.read()
r = json.loads(text[text.index("{"):])
print(r.get("code"), r.get("version_after"), r.get("msg"))'
}
got=$(module check "image=$newer")
case $got in
  "needs-upgrade 7.3.0a "*) ;;
  *) fail "image: $got" ;;
esac
got=$(module real)
grep -qF "give the maker's image with --image FILE for a real device, or --test-image" \
  <<<"$got" || fail "no image, no test_image: $got"
[ "$(upgrades a-good-1)" = 1 ] || fail "image: a-good-1 was sent an upgrade request"
echo "image: check mode reports 7.3.0a, the file's version; no image refused"
echo "PASS"
