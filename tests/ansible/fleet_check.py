#!/usr/bin/python3
"""Judges one playbook run of the fleet test.

    fleet_check.py OUTPUT TREE EXPECT...

OUTPUT is what ansible-playbook printed, TREE the folder of the tree
callback (one JSON result per host). Each EXPECT is
HOST=OUTCOME|CODE|BEFORE|AFTER[|MESSAGE]: OUTCOME is changed, ok or failed,
what the host's line of the play recap must count; CODE the program's result
code in the task's result; BEFORE and AFTER the versions it must return
(empty: none); MESSAGE the task's message, exactly, or with a leading ~ a
text that the message contains. Prints the play recap and one line per
host; exits 1 on the first mismatch.
"""

import json
import os
import re
import sys

RECAP = re.compile(r'^(\S+)\s*:\s*ok=(\d+)\s+changed=(\d+)\s+unreachable=(\d+)'
                   r'\s+failed=(\d+)')
COUNTS = {'changed': (1, 1, 0), 'ok': (1, 0, 0), 'failed': (0, 0, 1)}


def fail(text):
    print('FAIL: ' + text)
    sys.exit(1)


def main():
    output, tree, expects = sys.argv[1], sys.argv[2], sys.argv[3:]
    with open(output, encoding='utf-8', errors='replace') as f:
        text = f.read()
    lines = text.splitlines()
    if 'PLAY RECAP ' not in ''.join(lines):
        fail('%s has no play recap' % output)
    start = max(i for i, line in enumerate(lines) if line.startswith('PLAY RECAP '))
    recap = {}
    for line in lines[start + 1:]:
        m = RECAP.match(line)
        if m:
            recap[m.group(1)] = tuple(int(n) for n in m.group(2, 3, 4, 5))
            print(line.rstrip())
    hosts = {}
    for expect in expects:
        host, values = expect.split('=', 1)
        values = values.split('|')
        hosts[host] = (values + [''])[:5]
    if sorted(recap) != sorted(hosts):
        fail('the recap lists %s, expected %s' % (sorted(recap), sorted(hosts)))

    # What the recap counts, device by device.
    totals = {'changed': 0, 'ok': 0, 'failed': 0}
    for ok, changed, unreachable, failed in recap.values():
        totals['failed' if failed or unreachable else
               'changed' if changed else 'ok'] += 1
    print('recap: %(changed)d changed, %(ok)d ok, %(failed)d failed' % totals)
    for host, (outcome, code, before, after, message) in sorted(hosts.items()):
        ok, changed, unreachable, failed = recap[host]
        if (ok, changed, failed) != COUNTS[outcome] or unreachable:
            fail('%s: recap ok=%d changed=%d unreachable=%d failed=%d, expected %s'
                 % (host, ok, changed, unreachable, failed, outcome))
        with open(os.path.join(tree, host), encoding='utf-8') as f:
            result = json.load(f)
        got = (result.get('code'), result.get('version_before'),
               result.get('version_after'))
        want = (code, before or None, after or None)
        if got != want:
            fail('%s: code, versions %s, expected %s (msg: %s)'
                 % (host, got, want, result.get('msg')))
        # --diff shows the versions of each changed device (none when a
        # forced upgrade flashed the same version again).
        diff = ('--- before: {0}\n+++ after: {0}\n@@ -1 +1 @@\n'
                '-software_version: {1}\n+software_version: {2}\n').format(
                    result.get('device'), before, after)
        if (outcome == 'changed' and before != after) != (diff in text):
            fail('%s: %s, diff %r shown: %s' % (host, outcome, diff, diff in text))
        msg = result.get('msg') or ''
        if not msg:
            fail('%s: no message' % host)
        if message and not (message[1:] in msg if message.startswith('~')
                            else message == msg):
            fail('%s: message %r, expected %r' % (host, msg, message))
        print('%-12s %-8s %-14s %s -> %s  %s'
              % (host, outcome, code, before or '-', after or '-',
                 result['msg'].splitlines()[0]))


if __name__ == '__main__':
    main()
