#!/bin/bash
# The example playbook against a bad image: its waves and the image's
# digest, as a user runs it:
#
#   waves_e2e.sh BATCH_PROGRAM DUXSIM IMAGE COLLECTIONS PLAYBOOK
#
# One site of six simulated devices (127.0.1.11-16, runner 127.0.1.1, this
# machine), each of which reports another version than the image's after
# its flash. In turn:
#   1. a wrong -e dux_image_sha256: the play fails, the message names both
#      digests, and no device saw a single request;
#      an image file without its digest is refused before it is copied;
#   2. the right digest: the first wave of one device is told to fetch the
#      image, fails with version-mismatch, and the play ends there: one
#      upgrade request in all six devices' logs, and the five others saw
#      nothing at all;
#   3. the module alone with image_sha256, wrong and right (the device's
#      log tells whether it was asked anything).
#
# Runs in a private network namespace (loopback only).
set -u

batch=$1 sim=$2 image=$3 collections=$4 playbook=$5
here=$(cd "$(dirname "$0")" && pwd)

. "$here/../support/sim-lib.sh"
in_private_netns DUX_ANSIBLE_IN_NETNS "$0" "$@"

ip addr add 127.0.1.1/24 dev lo || { echo "FAIL: cannot add 127.0.1.1 to lo"; exit 1; }

. "$here/../support/work-lib.sh"
on_exit stop_devices
fail_context() {
  [ -n "${last:-}" ] && tail -n 30 "$work/$last.out"
}

password="Waves-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
version=$(image_version "$image")
right=$(sha256sum "$image" | cut -d' ' -f1)
wrong=$(printf 'another image' | sha256sum | cut -d' ' -f1)
mkdir -p "$work/dev" "$work/home/tmp"
names=(d1 d2 d3 d4 d5 d6)
for i in "${!names[@]}"; do
  addr=127.0.1.$((11 + i))
  start_device "$work/dev/${names[$i]}.log" "$sim" --address "$addr" \
    --http-port 80 --flash-time 300 --password "$password" \
    --report-version "$version-bad" --events "$work/dev/${names[$i]}.events"
done
for i in "${!names[@]}"; do
  wait_device_up "$work/dev/${names[$i]}.log"
done

{
  echo "all:"
  echo "  children:"
  echo "    runners:"
  echo "      vars: {ansible_connection: local, ansible_python_interpreter: /usr/bin/python3}"
  echo "      hosts: {runner-a: {}}"
  echo "    devices:"
  echo "      vars: {dux_password: '$password', dux_program: '$batch', dux_test_image: true,"
  echo "             dux_runner: runner-a, dux_local_address: 127.0.1.1}"
  echo "      hosts:"
  for i in "${!names[@]}"; do
    echo "        ${names[$i]}: {ansible_host: 127.0.1.$((11 + i))}"
  done
} >"$work/inventory.yml"
cp "$playbook" "$work/upgrade.yml" || fail "no $playbook"

export HOME=$work/home ANSIBLE_COLLECTIONS_PATH=$collections
export ANSIBLE_LOCAL_TEMP=$work/home/tmp ANSIBLE_REMOTE_TEMP=$work/home/tmp
export ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0

# play NAME ARGS...: the playbook, which must fail (status 2).
play() {
  last=$1
  shift
  ansible-playbook -i "$work/inventory.yml" "$work/upgrade.yml" --forks 5 \
    "$@" </dev/null >"$work/$last.out" 2>&1
  local status=$?
  [ $status = 2 ] || fail "$last: ansible-playbook status $status, expected 2"
}
# What the devices saw: requests of any kind, upgrade requests.
requests() { cat "$work"/dev/*.events 2>/dev/null | grep -c '^http '; }
upgrades() { cat "$work"/dev/*.events 2>/dev/null | grep -c '^upgrade '; }

# 1. A digest that is not the image's.
play wrong -e "dux_image_sha256=$wrong"
grep -qF "has the SHA-256 $right, not $wrong as given" "$work/wrong.out" ||
  fail "wrong: no message with both digests"
[ "$(requests)" = 0 ] || fail "wrong: the devices saw $(requests) requests"
echo "wrong digest: the play failed naming both digests; no request to any device"

# An image file without its digest is refused before anything is copied.
play nodigest -e "dux_image_source=$image" -e dux_image_dir=$work/runner
grep -qF "dux_image_source needs -e dux_image_sha256=DIGEST" "$work/nodigest.out" ||
  fail "nodigest: no refusal"
[ ! -e "$work/runner" ] && [ "$(requests)" = 0 ] ||
  fail "nodigest: the image was copied or a device asked"
echo "no digest: the playbook refused the image file, copied nothing"

# 2. The right digest, and an image bad for these devices.
play waves -e "dux_image_sha256=$right"
[ "$(upgrades)" = 1 ] || fail "waves: $(upgrades) upgrade requests, expected 1"
grep -q '^upgrade 127.0.1.1:' "$work/dev/d1.events" || fail "waves: d1 was not the first wave"
grep -q '^fatal: \[d1 .*"code": "version-mismatch"' "$work/waves.out" ||
  fail "waves: d1 did not fail with version-mismatch"
# The play ended with the first wave: the recap lists d1 alone.
[ "$(sed -n '/^PLAY RECAP/,$p' "$work/waves.out" | grep -c '^d[0-9] ')" = 1 ] ||
  fail "waves: the recap lists more than d1"
for n in d2 d3 d4 d5 d6; do
  [ -s "$work/dev/$n.events" ] && fail "waves: $n saw $(head -n 3 "$work/dev/$n.events")"
done
echo "waves: one upgrade request in all (d1, version-mismatch), nothing to the other five"

# 3. The module alone, for d2.
module() {
  ansible -i "$work/inventory.yml" runner-a -o -m dux.upgrade.firmware \
    -a "device=127.0.1.12 local_address=127.0.1.1 program=$batch password=$password test_image=true $*" \
    </dev/null 2>&1
}
got=$(module "image_sha256=${wrong^^}")
grep -qF "has the SHA-256 $right, not $wrong as given" <<<"$got" || fail "module, wrong: $got"
[ -s "$work/dev/d2.events" ] && fail "module, wrong: d2 saw $(head -n 3 "$work/dev/d2.events")"
got=$(module "image_sha256=$right")
grep -q '^upgrade 127.0.1.1:' "$work/dev/d2.events" || fail "module, right: d2 got no upgrade request: $got"
echo "module: image_sha256 wrong sends nothing (upper case taken), right proceeds to the upgrade"
echo "PASS"
