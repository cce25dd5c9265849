#!/bin/bash
# The modules' image options through ansible-playbook, against simulated
# DUX-R400 devices at 127.0.0.x in a private network namespace:
#
#   image_options.sh BATCH_PROGRAM DUXSIM MAKE_IMAGE COLLECTIONS
#
# - firmware_info without image judges the device against the program's
#   own image (another product); with image (and transition_image) against
#   that file, as firmware in check mode does: the same facts;
# - firmware with image and transition_image: the device receives the
#   transition image, then the target, byte for byte;
# - a transition image of another model: the task fails with the program's
#   message naming both files, and the device is never asked;
# - transition_image without image: the module's own refusal.
set -u

batch=$1 sim=$2 make=$3 collections=$4
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/sim-lib.sh"
in_private_netns DUX_ANSIBLE_IN_NETNS "$0" "$@"

. "$here/../support/work-lib.sh"
on_exit stop_devices
fail_context() {
  [ -f "$work/play.out" ] && tail -n 60 "$work/play.out"
}
mkdir -p "$work/home/tmp"
"$make" --size 30000 --tag duxr400 --version 9.9.1z --seed 5 \
  --output "$work/r400.bin" >/dev/null &&
  "$make" --size 20000 --tag duxr400 --version 9.9.0t --seed 6 \
    --output "$work/r400-t.bin" >/dev/null &&
  "$make" --size 30000 --tag "zElVp60 " --version 3.3.3p --seed 8 \
    --output "$work/p60.bin" >/dev/null || fail "dux-make-image"

# name, address: each a DUX-R400 at 9.9.0a
devices=("read 127.0.0.2" "pair 127.0.0.3" "other 127.0.0.4")
for d in "${devices[@]}"; do
  read -r name addr <<<"$d"
  start_device "$work/$name.log" "$sim" --address "$addr" --flash-time 300 \
    --events "$work/$name.events" --save "$work/$name.img" \
    --product DUX-R400 --software-version 9.9.0a --password pw1
done
for d in "${devices[@]}"; do
  read -r name addr <<<"$d"
  wait_device_up "$work/$name.log"
done

cat >"$work/inventory.yml" <<INV
all:
  vars: {ansible_connection: local, ansible_python_interpreter: /usr/bin/python3}
  hosts:
    runner: {}
INV
cat >"$work/play.yml" <<'PLAY'
- hosts: runner
  gather_facts: false
  module_defaults:
    dux.upgrade.firmware: {program: "{{ batch }}", password: pw1}
    dux.upgrade.firmware_info: {program: "{{ batch }}", password: pw1}
  tasks:
    - name: facts against the program's own image
      dux.upgrade.firmware_info: {device: 127.0.0.2}
      register: own
    - name: facts against the image file
      dux.upgrade.firmware_info: {device: 127.0.0.2, image: "{{ out }}/r400.bin"}
      register: file
    - name: facts against the image file and its transition image
      dux.upgrade.firmware_info:
        device: 127.0.0.2
        image: "{{ out }}/r400.bin"
        transition_image: "{{ out }}/r400-t.bin"
      register: pair_info
    - name: check mode with the image file
      dux.upgrade.firmware: {device: 127.0.0.2, image: "{{ out }}/r400.bin"}
      check_mode: true
      register: checked
    - name: a transition image of another model
      dux.upgrade.firmware:
        device: 127.0.0.4
        image: "{{ out }}/r400.bin"
        transition_image: "{{ out }}/p60.bin"
      register: other
      ignore_errors: true
    - name: a transition image without an image
      dux.upgrade.firmware_info:
        device: 127.0.0.4
        transition_image: "{{ out }}/r400-t.bin"
      register: alone
      ignore_errors: true
    - name: the pair
      dux.upgrade.firmware:
        device: 127.0.0.3
        image: "{{ out }}/r400.bin"
        transition_image: "{{ out }}/r400-t.bin"
      register: pair
      ignore_errors: true
    - name: the results
      ansible.builtin.copy:
        dest: "{{ out }}/runner.json"
        content: "{{ dict(own=own, file=file, pair_info=pair_info,
          checked=checked, other=other, alone=alone, pair=pair) | to_json }}"
PLAY

export HOME=$work/home ANSIBLE_COLLECTIONS_PATH=$collections
export ANSIBLE_LOCAL_TEMP=$work/home/tmp ANSIBLE_NOCOLOR=1
export ANSIBLE_RETRY_FILES_ENABLED=0
ansible-playbook -i "$work/inventory.yml" -e "batch=$batch out=$work" \
  "$work/play.yml" >"$work/play.out" 2>&1
[ -s "$work/runner.json" ] || fail "the playbook did not finish"

python3 - "$work" <<'PY' || fail "the modules' results"
import json, os, sys
work = sys.argv[1]
r = json.load(open(os.path.join(work, "runner.json")))
problems = []
def check(what, ok, value):
    if not ok:
        problems.append("%s: %s" % (what, json.dumps(value)[:500]))
check("own", r["own"].get("code") == "wrong-product" and
      r["own"].get("product_matches") is False, r["own"])
for key in ("file", "pair_info", "checked"):
    v = r[key]
    check(key, not v.get("failed") and v.get("code") == "needs-upgrade" and
          v.get("product_matches") is True and v.get("needs_upgrade") is True
          and v.get("target_version") == "9.9.1z", v)
msg = r["other"].get("msg", "")
check("other", r["other"].get("failed") and work + "/p60.bin" in msg and
      work + "/r400.bin" in msg and "DUX-P60" in msg, r["other"])
check("alone", r["alone"].get("failed") and
      "transition_image" in r["alone"].get("msg", "") and
      "exit_status" not in r["alone"], r["alone"])
check("pair", not r["pair"].get("failed") and r["pair"].get("changed") and
      r["pair"].get("code") == "upgraded" and
      r["pair"].get("version_after") == "9.9.1z", r["pair"])
if problems:
    sys.exit("\n".join(problems))
print("module results: the facts follow the image; the pair's options")
PY

# What the devices saw.
grep -q '^upgrade ' "$work/read.events" && fail "a read device got a trigger"
[ -s "$work/other.events" ] &&
  fail "the refused pair reached its device: $(cat "$work/other.events")"
cmp -s "$work/pair.img.1" "$work/r400-t.bin" ||
  fail "the pair's device: its first image is not the transition image"
cmp -s "$work/pair.img.2" "$work/r400.bin" ||
  fail "the pair's device: its second image is not the target image"
[ -e "$work/pair.img.3" ] && fail "the pair's device got a third image"
echo "PASS: the modules' image options"
