#!/bin/bash
# The collection's discovery: dux.upgrade.firmware_info on each kind of
# device, then the example playbook discover.yml against two sites, driven
# by ansible-playbook (its JSON output read back):
#
#   discover_e2e.sh BATCH_PROGRAM DUXSIM IMAGE COLLECTIONS PLAYBOOK
#
# The sites' networks 10.99.1.0/24 (runner at 10.99.1.1) and 10.99.2.0/24
# (runner at 10.99.2.1) lie in a network whose addresses drop every packet
# (tests/support/silent-net.sh) but for those of this namespace: the
# runners, the simulated devices and a plain web server.
#   info:     firmware_info on a device that needs the upgrade, a current
#             one, one of another product (facts, not failed), one that
#             refuses the password and an address with no web server
#             (failed, the program's message, no facts); never changed;
#             the same facts in check mode.
#   discover: both sites scanned by their own runner; exactly the devices
#             added, grouped by site and product, the refusing one apart,
#             the web server nowhere; the devices that need the upgrade
#             reported; a device whose product name holds escape sequences
#             (a window title, a clear screen, CSI, a line end): no control
#             character in ansible-playbook's output, the facts as sent.
#   interrupted: a site whose scan a signal ends fails, not read as empty.
# Throughout, no device is told to fetch firmware (their event logs), and
# the password shows in no output.
set -u
batch=$1 sim=$2 image=$3 collections=$4 playbook=$5
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/sim-lib.sh"
in_private_netns DUX_DISCOVER_IN_NETNS "$0" "$@"
. "$here/../support/silent-net.sh"

. "$here/../support/work-lib.sh"
on_exit silent_net_stop
fail_context() {
  [ -n "${last:-}" ] && tail -n 40 "$work/$last.out" "$work/$last.err"
}
silent_net 10.99.0.0/16 || exit 1
version=$(image_version "$image")
password="Disc-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')-pw"
mkdir -p "$work/dev" "$work/home/tmp" "$work/www"

# name address kind
devices=(
  "a-needs 10.99.1.11 needs" "a-current 10.99.1.12 current"
  "a-other 10.99.1.13 other" "a-badpass 10.99.1.14 badpass"
  "b-needs 10.99.2.11 needs" "b-other 10.99.2.12 other"
)
for a in 10.99.1.1 10.99.2.1 10.99.2.50 10.99.2.60 10.99.2.13; do
  silent_net_host $a
done
for d in "${devices[@]}"; do
  read -r name addr kind <<<"$d"
  silent_net_host "$addr"
  args=(--address "$addr" --events "$work/dev/$name.events"
        --serial "SN-$name" --mac "00:0B:82:00:${addr##*.}:${addr: -4:1}")
  case $kind in
    needs) args+=(--password "$password") ;;
    current) args+=(--password "$password" --software-version "$version") ;;
    other) args+=(--password "$password" --product DUX-R400) ;;
    badpass) args+=(--password 'Other-pw-91') ;;
  esac
  silent_net_spawn "$sim" "${args[@]}" >"$work/dev/$name.log" 2>&1
done
echo '<html>not a device</html>' >"$work/www/index.html"
silent_net_spawn python3 -m http.server --bind 10.99.2.50 \
  --directory "$work/www" 80 >"$work/www.log" 2>&1
# ESC ] 0 ; owned BEL, ESC [ 2 J, the C1 CSI (0x9b), CR LF and a forged line.
escape=$(printf 'DUX\033]0;owned\007\033[2J\233\r\nok: [forged]' |
  od -An -tx1 | tr -d ' \n')
silent_net_spawn python3 "$here/../batch/hostile_page.py" 10.99.2.13 "$escape" \
  "$work/dev/escape.events" >"$work/dev/escape.log" 2>&1
silent_net_wait 10.99.1.11 10.99.1.12 10.99.1.13 10.99.1.14 10.99.2.11 \
  10.99.2.12 10.99.2.13 10.99.2.50 || exit 1

cat >"$work/inventory.yml" <<INV
all:
  vars:
    dux_password: '$password'
    dux_program: '$batch'
    ansible_python_interpreter: /usr/bin/python3
  children:
    runners:
      vars: {ansible_connection: local}
      hosts:
        runner-a: {dux_site: a, dux_local_address: 10.99.1.1,
                   dux_scan_networks: [10.99.1.0/24]}
        runner-b: {dux_site: b, dux_local_address: 10.99.2.1,
                   dux_scan_networks: [10.99.2.0/24]}
INV
cat >"$work/info.yml" <<'PLAY'
- hosts: runner-a
  gather_facts: false
  tasks:
    - dux.upgrade.firmware_info:
        device: "{{ item }}"
        local_address: 10.99.1.1
        password: "{{ dux_password }}"
        program: "{{ dux_program }}"
      loop: [10.99.1.11, 10.99.1.12, 10.99.1.13, 10.99.1.14, 10.99.2.60]
      ignore_errors: true
    # The upgrade module, asked only to check: the same facts, also where it
    # fails (another product).
    - dux.upgrade.firmware:
        device: "{{ item }}"
        local_address: 10.99.1.1
        password: "{{ dux_password }}"
        program: "{{ dux_program }}"
      check_mode: true
      loop: [10.99.1.11, 10.99.1.13]
      ignore_errors: true
PLAY
cp "$playbook" "$work/discover.yml" || fail "no $playbook"

export HOME=$work/home ANSIBLE_COLLECTIONS_PATH=$collections
export ANSIBLE_LOCAL_TEMP=$work/home/tmp ANSIBLE_REMOTE_TEMP=$work/home/tmp
export ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0
# Every task result, one JSON line each, for the checks below (ansible-core
# carries no JSON output of its own).
mkdir -p "$work/callbacks"
cat >"$work/callbacks/dux_record.py" <<'CB'
import json, os
from ansible.plugins.callback import CallbackBase
class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = 'aggregate'
    CALLBACK_NAME = 'dux_record'
    CALLBACK_NEEDS_ENABLED = True
    def _record(self, result, failed):
        with open(os.environ['DUX_RECORD'], 'a') as f:
            f.write(json.dumps({'task': result._task.get_name(),
                                'host': result._host.get_name(),
                                'failed': failed,
                                'result': result._result}, default=str) + '\n')
    def v2_runner_on_ok(self, result):
        self._record(result, False)
    def v2_runner_on_failed(self, result, ignore_errors=False):
        self._record(result, True)
    def v2_runner_item_on_ok(self, result):
        self._record(result, False)
    def v2_runner_item_on_failed(self, result):
        self._record(result, True)
CB
export ANSIBLE_CALLBACK_PLUGINS=$work/callbacks
export ANSIBLE_CALLBACKS_ENABLED=dux_record

# play NAME PLAYBOOK [ARGS]: its JSON in $work/NAME.json.
play() {
  last=$1
  : >"$work/$1.json"
  DUX_RECORD=$work/$1.json ansible-playbook -i "$work/inventory.yml" "$work/$2" "${@:3}" \
    >"$work/$1.out" 2>"$work/$1.err"
  status=$?
  grep -qF -- "$password" "$work/$1.out" "$work/$1.err" &&
    fail "$1: the password shows in the output"
}

for mode in run check; do
  extra=()
  [ $mode = check ] && extra=(--check)
  play "info-$mode" info.yml "${extra[@]}"
  [ $status = 0 ] || fail "info $mode: ansible-playbook status $status"
  python3 - "$work/info-$mode.json" "$version" <<'PY' || fail "info $mode"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
version = sys.argv[2]
def items(task):
    return {l["result"]["item"]: dict(l["result"], failed=l["failed"])
            for l in lines if "item" in l["result"] and l["task"] == task}
results = items("dux.upgrade.firmware_info")
assert len(results) == 5, sorted(results)
upgrade = items("dux.upgrade.firmware")
for address, failed in (("10.99.1.11", False), ("10.99.1.13", True)):
    r = upgrade[address]
    assert r["failed"] == failed, r
    facts = ("product", "software_version", "hardware_version", "mac",
             "serial", "target_version", "needs_upgrade", "product_matches",
             "code")
    assert all(r[k] == results[address][k] for k in facts), (r, results[address])
want = {
    "10.99.1.11": ("needs-upgrade", "DUXT6eM", "7.1.4a", "SN-a-needs", True, True),
    "10.99.1.12": ("current", "DUXT6eM", version, "SN-a-current", False, True),
    "10.99.1.13": ("wrong-product", "DUX-R400", "7.1.4a", "SN-a-other", True, False),
}
for address, (code, product, sw, serial, needs, matches) in want.items():
    r = results[address]
    got = (r["code"], r["product"], r["software_version"], r["serial"],
           r["needs_upgrade"], r["product_matches"])
    assert got == (code, product, sw, serial, needs, matches), (address, got)
    assert r["hardware_version"] == "1.2" and r["mac"].startswith("00:0B:82"), r
    assert not r.get("failed") and r["changed"] is False, r
for address, code, words in (("10.99.1.14", "auth-failed", "refused the password"),
                             ("10.99.2.60", "no-response", "No Response")):
    r = results[address]
    assert r.get("failed") and r["changed"] is False, r
    assert r["code"] == code and words in r["msg"], r
    assert r["product"] is None and r["serial"] is None, r
PY
done
echo "PASS: firmware_info on each kind of device, run and check mode"

play discover discover.yml
[ $status = 0 ] || fail "discover: ansible-playbook status $status"
python3 - "$work/discover.json" <<'PY' || fail "discover"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
assert not any(l["failed"] for l in lines), [l for l in lines if l["failed"]]
def task(name):
    return [l["result"] for l in lines if l["task"] == name]
def hosts(name):
    return {l["host"]: l["result"] for l in lines if l["task"] == name}
added = {}
for r in task("Add the devices found to the inventory"):
    if "add_host" not in r:
        continue  # the loop's summary
    added[r["add_host"]["host_name"]] = sorted(r["add_host"]["groups"])
refused = {h: added.pop(h) for h in list(added) if "dux_refused" in added[h]}
want = {
    "10.99.1.11": ["dux_found", "product_duxt6em", "site_a"],
    "10.99.1.12": ["dux_found", "product_duxt6em", "site_a"],
    "10.99.1.13": ["dux_found", "product_dux_r400", "site_a"],
    "10.99.2.11": ["dux_found", "product_duxt6em", "site_b"],
    "10.99.2.12": ["dux_found", "product_dux_r400", "site_b"],
    "10.99.2.13": ["dux_found", "product_dux_0_owned_2j_ok_forged_", "site_b"],
}
assert added == want, added
assert refused == {"10.99.1.14": ["dux_refused", "site_a"]}, refused
info = hosts("Read the device's status page from its site's runner host")
assert sorted(info) == sorted(want), sorted(info)
for name, r in info.items():
    assert r["changed"] is False and not r.get("failed"), r
    assert r["device"] == name and r["serial"], r
msg = [r["msg"] for r in task("Report which devices need the upgrade")]
assert msg == ["need the upgrade: 10.99.1.11 10.99.2.11"], msg
# The facts as the device sent them (Latin-1 read as such).
hostile = info["10.99.2.13"]
assert hostile["product"] == "DUX\x1b]0;owned\x07\x1b[2J\x9b\r\nok: [forged]", hostile
assert "\x1b" not in hostile["msg"] and "\r" not in hostile["msg"], hostile
PY
# What the terminal would get: no control character from the device (the
# C1 CSI as UTF-8 is c2 9b), and no forged line.
python3 - "$work/discover.out" <<'PY' || fail "discover: escape sequences"
import re, sys
data = open(sys.argv[1], "rb").read()
text = data.decode("utf-8")
bad = re.findall(r"[\x00-\x08\x0b-\x1f\x7f-\x9f]", text)
assert not bad, sorted(set(bad))
assert not re.search(r"^ok: \[forged\]", text, re.M), "a forged line"
assert "owned" in text, "the device's label is not shown at all"
PY
echo "PASS: discover.yml, two sites, $(grep -c . "$work/discover.json") lines"

# Site b's scan interrupted by a signal during its sweep: that site fails,
# site a goes on.
cat >"$work/interrupted-batch" <<SH
#!/bin/bash
case " \$* " in
*" --scan=10.99.2.0/24 "*)
  "$batch" "\$@" <&0 &
  sleep 0.4
  kill -TERM \$!
  wait \$!
  ;;
*) exec "$batch" "\$@" ;;
esac
SH
chmod +x "$work/interrupted-batch"
sed "s|dux_program: '$batch'|dux_program: '$work/interrupted-batch'|" \
  "$work/inventory.yml" >"$work/inventory-int.yml"
last=interrupted
: >"$work/interrupted.json"
DUX_RECORD=$work/interrupted.json ansible-playbook -i "$work/inventory-int.yml" \
  "$work/discover.yml" >"$work/interrupted.out" 2>"$work/interrupted.err"
status=$?
[ $status = 2 ] || fail "interrupted: ansible-playbook status $status"
python3 - "$work/interrupted.json" <<'PY' || fail "interrupted"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
failed = [(l["host"], l["task"]) for l in lines if l["failed"]]
assert failed == [("runner-b", "Stop where the scan was interrupted")], failed
msg = [l["result"]["msg"] for l in lines if l["failed"]][0]
assert msg.startswith("the scan was interrupted by SIGTERM after"), msg
added = [l["result"]["add_host"]["host_name"] for l in lines
         if "add_host" in l["result"]]
assert added and all(h.startswith("10.99.1.") for h in added), added
PY
echo "PASS: an interrupted site fails"
for d in "${devices[@]}"; do
  read -r name addr kind <<<"$d"
  grep -q "^upgrade " "$work/dev/$name.events" && fail "$name got a trigger"
  grep -q "^http GET /admin/advanced" "$work/dev/$name.events" ||
    fail "$name was never read"
done
echo "PASS: no device told to fetch firmware"
