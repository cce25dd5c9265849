#!/bin/bash
# The module on every way the program can end, through ansible-playbook,
# against simulated devices at 127.0.0.x in a private network namespace:
#
#   module_ends.sh BATCH_PROGRAM DUXSIM IMAGE COLLECTIONS
#
# - usage errors of the program (a mistyped address, a local address that
#   is no address of this host), with a password on standard input: the
#   program's own message in every one of 20 runs each;
# - an empty password and one with a line break: the module's own message,
#   and the device is never asked;
# - a device that stops acknowledging mid-transfer: failed and changed;
# - one device under two inventory names at forks 2: one trigger and one
#   image in the device's log, one task upgraded and one busy;
# - user: a device that knows only the user "tech" is upgraded;
# - timeout: a device that never fetches its image ends as "timeout";
# - password and local_address omitted: a device without a password is
#   upgraded from the address the program preselects;
# - check mode with force for a current device: changed, nothing sent;
# - a device that answers the upgrade request only after a long flash,
#   ended by the task's timeout while it flashes: failed and changed.
set -u

batch=$1 sim=$2 image=$3 collections=$4
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/sim-lib.sh"
in_private_netns DUX_ANSIBLE_IN_NETNS "$0" "$@"

. "$here/../support/work-lib.sh"
on_exit stop_devices
fail_context() {
  [ -f "$work/play.out" ] && tail -n 60 "$work/play.out"
}
version=$(image_version "$image")
mkdir -p "$work/home/tmp"

# name, address, options
devices=(
  "half 127.0.0.2 --password pw1 --stop-after 40"
  "twice 127.0.0.3 --password pw1"
  "tech 127.0.0.4 --user tech --password pw1"
  "slow 127.0.0.5 --password pw1 --tftp-delay 60000"
  "open 127.0.0.6"
  "current 127.0.0.7 --password pw1 --software-version $version"
  "asked 127.0.0.8 --password pw1"
  "late 127.0.0.9 --password pw1 --trigger-answer after-flash"
)
for d in "${devices[@]}"; do
  read -r name addr opts <<<"$d"
  flash=300
  [ "$name" = late ] && flash=60000
  # shellcheck disable=SC2086
  start_device "$work/$name.log" "$sim" --address "$addr" --flash-time $flash \
    --events "$work/$name.events" --save "$work/$name.img" $opts
done
for d in "${devices[@]}"; do
  read -r name addr opts <<<"$d"
  wait_device_up "$work/$name.log"
done

cat >"$work/inventory.yml" <<INV
all:
  vars: {ansible_connection: local, ansible_python_interpreter: /usr/bin/python3}
  hosts:
    runner: {}
    twice-a: {ansible_host: 127.0.0.3}
    twice-b: {ansible_host: 127.0.0.3}
INV
cat >"$work/play.yml" <<'PLAY'
- hosts: runner
  gather_facts: false
  module_defaults:
    group/dux.upgrade.firmware: {program: "{{ batch }}", test_image: true}
  tasks:
    - name: a mistyped address, 20 times
      dux.upgrade.firmware: {device: 10.1.0.300, password: pw1}
      loop: "{{ range(20) | list }}"
      register: mistyped
      ignore_errors: true
    - name: a local address this host does not have, 20 times
      dux.upgrade.firmware:
        device: 127.0.0.8
        local_address: 10.9.9.9
        password: pw1
      loop: "{{ range(20) | list }}"
      register: foreign
      ignore_errors: true
    - name: an empty password
      dux.upgrade.firmware: {device: 127.0.0.8, password: ""}
      register: empty
      ignore_errors: true
    - name: a password with a line break
      dux.upgrade.firmware: {device: 127.0.0.8, password: "pw1\nmore"}
      register: broken
      ignore_errors: true
    - name: a device that stops acknowledging
      dux.upgrade.firmware: {device: 127.0.0.2, password: pw1}
      register: half
      ignore_errors: true
    - name: the user tech
      dux.upgrade.firmware: {device: 127.0.0.4, user: tech, password: pw1}
      register: tech
      ignore_errors: true
    - name: a device that never fetches its image
      dux.upgrade.firmware: {device: 127.0.0.5, password: pw1, timeout: 4}
      register: slow
      ignore_errors: true
    - name: no password, no local address
      dux.upgrade.firmware: {device: 127.0.0.6}
      register: open
      ignore_errors: true
    - name: check mode with force, a current device
      dux.upgrade.firmware: {device: 127.0.0.7, password: pw1, force: true}
      check_mode: true
      register: forced
      ignore_errors: true
    - name: a device that answers only after its flash
      dux.upgrade.firmware: {device: 127.0.0.9, password: pw1, timeout: 12}
      register: late
      ignore_errors: true
    - name: the results
      ansible.builtin.copy:
        dest: "{{ out }}/runner.json"
        content: "{{ dict(mistyped=mistyped.results, foreign=foreign.results,
          empty=empty, broken=broken, half=half, tech=tech, slow=slow,
          open=open, forced=forced, late=late) | to_json }}"
- hosts: twice-a,twice-b
  gather_facts: false
  tasks:
    - name: one device under two names
      dux.upgrade.firmware:
        device: "{{ ansible_host }}"
        password: pw1
        program: "{{ batch }}"
        test_image: true
      register: twice
      ignore_errors: true
    - name: the results
      ansible.builtin.copy:
        dest: "{{ out }}/{{ inventory_hostname }}.json"
        content: "{{ twice | to_json }}"
PLAY

export HOME=$work/home ANSIBLE_COLLECTIONS_PATH=$collections
export ANSIBLE_LOCAL_TEMP=$work/home/tmp ANSIBLE_NOCOLOR=1
export ANSIBLE_RETRY_FILES_ENABLED=0
ansible-playbook -i "$work/inventory.yml" -f 2 -e "batch=$batch out=$work" \
  "$work/play.yml" >"$work/play.out" 2>&1
[ -s "$work/runner.json" ] && [ -s "$work/twice-a.json" ] ||
  fail "the playbook did not finish"

python3 - "$work" <<'PY' || fail "the module's results"
import json, os, sys
work = sys.argv[1]
r = json.load(open(os.path.join(work, "runner.json")))
problems = []
def check(what, ok, value):
    if not ok:
        problems.append("%s: %s" % (what, json.dumps(value)[:400]))
for key, want in (("mistyped", "10.1.0.300"), ("foreign", "10.9.9.9")):
    for run in r[key]:
        check(key, run.get("failed") and want in run.get("msg", "") and
              "Broken pipe" not in run.get("msg", "") and
              run.get("exit_status") == 64, run)
check("empty", r["empty"].get("failed") and
      r["empty"]["msg"].startswith("password: empty"), r["empty"])
check("broken", r["broken"].get("failed") and
      r["broken"]["msg"].startswith("password: holds a line break"),
      r["broken"])
check("half", r["half"].get("failed") and r["half"].get("changed") is True
      and r["half"].get("code") == "upload-incomplete", r["half"])
check("tech", not r["tech"].get("failed") and r["tech"].get("changed")
      and r["tech"].get("code") == "upgraded", r["tech"])
check("slow", r["slow"].get("failed") and r["slow"].get("code") == "timeout",
      r["slow"])
check("open", not r["open"].get("failed") and
      r["open"].get("code") == "upgraded", r["open"])
check("forced", not r["forced"].get("failed") and
      r["forced"].get("changed") is True, r["forced"])
check("late", r["late"].get("failed") and r["late"].get("changed") is True,
      r["late"])
twice = [json.load(open(os.path.join(work, n + ".json")))
         for n in ("twice-a", "twice-b")]
codes = sorted(t.get("code") for t in twice)
check("twice", codes == ["busy", "upgraded"], twice)
if problems:
    sys.exit("\n".join(problems))
print("module results: 40 early exits with the program's message, the rest")
PY

# What the devices saw.
count() { grep -c "$2" "$work/$1.events" 2>/dev/null; }
[ "$(count asked '^http ')" = 0 ] ||
  fail "the device of the refused passwords was asked: $(cat "$work/asked.events")"
[ "$(count twice '^upgrade ')" = 1 ] && [ "$(count twice '^done ')" = 1 ] ||
  fail "one device under two names: $(grep -E '^(upgrade|done) ' "$work/twice.events")"
[ "$(count current '^upgrade ')" = 0 ] || fail "check mode sent a trigger"
[ "$(count half '^upgrade ')" = 1 ] || fail "the half-upgraded device: no trigger"
grep -qE '^(done .* ok|flash )' "$work/late.events" ||
  fail "the late device was not flashed: $(cat "$work/late.events")"
cmp -s "$work/tech.img" "$image" || fail "the device of the user tech"
cmp -s "$work/open.img" "$image" || fail "the device without a password"
grep -q '^upgrade 127\.0\.0\.1:' "$work/open.events" ||
  fail "the preselected local address: $(grep '^upgrade' "$work/open.events")"
echo "PASS: the module on every end"
