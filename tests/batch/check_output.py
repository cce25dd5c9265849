#!/usr/bin/python3
"""Judges the batch program's output code with Python's own JSON parser.

  check_output.py FUZZ_TOOL [SEED CASES]

Runs the tool (tests/batch/output_fuzz.cpp) and checks every line: each JSON
line parses as one object; every device text comes back as its bytes taken
as Latin-1; what the program passes on equals what the device's process
wrote; no terminal text holds a control character or bytes that are not
UTF-8.
"""
import json
import subprocess
import sys
import unicodedata

CONTROLS = set(range(0x20)) | set(range(0x7f, 0xa0)) | {
    0x2028, 0x2029, 0x200e, 0x200f, 0x061c} | set(range(0x202a, 0x202f)) | set(
        range(0x2066, 0x206a))


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def terminal_ok(text, what):
    for ch in text:
        if ord(ch) in CONTROLS or unicodedata.category(ch) == "Cc":
            fail("%s holds the control character U+%04X: %r" %
                 (what, ord(ch), text))


def main():
    tool = sys.argv[1]
    seed = sys.argv[2] if len(sys.argv) > 2 else "1"
    cases = sys.argv[3] if len(sys.argv) > 3 else "3000"
    out = subprocess.run([tool, seed, cases], stdout=subprocess.PIPE,
                         check=True).stdout
    fields = None
    counted = {}
    for number, raw in enumerate(out.split(b"\n")[:-1], 1):
        kind, _, rest = raw.partition(b"\t")
        kind = kind.decode()
        counted[kind] = counted.get(kind, 0) + 1
        where = "line %d (%s)" % (number, kind)
        if kind == "in":
            fields = [bytes.fromhex(h.decode()).decode("latin-1")
                      for h in rest.split(b"\t")]
            continue
        if kind == "raw":
            hexed, _, text = rest.partition(b"\t")
            try:
                shown = text.decode("utf-8")
            except UnicodeDecodeError:
                fail("%s: the terminal text is not UTF-8: %r" % (where, text))
            source = bytes.fromhex(hexed.decode())
            terminal_ok(shown, where)
            # Text that is UTF-8 without a control character stays as it is.
            try:
                plain = source.decode("utf-8")
            except UnicodeDecodeError:
                plain = None
            if plain is not None and not any(
                    ord(ch) in CONTROLS for ch in plain) and shown != plain:
                fail("%s: %r shown as %r" % (where, plain, shown))
            continue
        if kind == "term":
            try:
                shown = rest.decode("utf-8")
            except UnicodeDecodeError:
                fail("%s: not UTF-8: %r" % (where, rest))
            terminal_ok(shown, where)
            continue
        try:
            text = rest.decode("utf-8")
            value = json.loads(text)
        except (UnicodeDecodeError, ValueError) as e:
            fail("%s: not JSON (%s): %r" % (where, e, rest))
        if not isinstance(value, dict):
            fail("%s: not an object" % where)
        if kind == "rawjson":
            continue
        product, mac, serial, software, hardware, target = fields
        if kind in ("status", "forward"):
            want = {"event": "status", "device": "127.0.0.2",
                    "product": product, "mac": mac, "serial": serial,
                    "software_version": software,
                    "hardware_version": hardware, "target_version": target}
            for key, expected in want.items():
                if value.get(key) != expected:
                    fail("%s: %s is %r, the device sent %r" %
                         (where, key, value.get(key), expected))
            if kind == "status":
                status = value
            elif value != status:
                fail("%s: passed on as %r, written as %r" %
                     (where, value, status))
        elif kind == "result":
            expected = ("wrong product: the device reports %s, this program "
                        "carries firmware for %s" % (product, target))
            if value.get("message") != expected:
                fail("%s: message %r, expected %r" %
                     (where, value.get("message"), expected))
            if value.get("version_before") != software or value.get(
                    "product") != product:
                fail("%s: device texts changed: %r" % (where, value))
    if counted.get("in", 0) != int(cases) or len(counted) != 7:
        fail("cases seen: %r" % counted)
    print("PASS: %s cases, %d lines parsed with Python's json module" %
          (cases, sum(counted.values())))


main()
