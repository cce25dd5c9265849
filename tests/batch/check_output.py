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


def shown_on_terminal(source):
    """The terminal text of these bytes, said independently: each UTF-8
    sequence that Python's strict decoder takes is kept, every other byte
    is '?', and so is every control or format character."""
    out = []
    i = 0
    while i < len(source):
        for k in (1, 2, 3, 4):
            try:
                ch = source[i:i + k].decode("utf-8")
            except UnicodeDecodeError:
                continue
            if len(ch) == 1:
                out.append("?" if ord(ch) in CONTROLS else ch)
                i += k
                break
        else:
            out.append("?")
            i += 1
    return "".join(out)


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
            if shown != shown_on_terminal(source):
                fail("%s: %r shown as %r, expected %r" %
                     (where, source, shown, shown_on_terminal(source)))
            try:
                source.decode("utf-8")
                counted["valid utf-8"] = counted.get("valid utf-8", 0) + 1
            except UnicodeDecodeError:
                pass
            continue
        if kind == "term":
            try:
                shown = rest.decode("utf-8")
            except UnicodeDecodeError:
                fail("%s: not UTF-8: %r" % (where, rest))
            terminal_ok(shown, where)
            product, target = fields[0], fields[5]
            message = ("wrong product: the device reports %s, this program "
                       "carries firmware for %s" % (product, target))
            expected = "".join("?" if ord(ch) in CONTROLS else ch
                               for ch in "127.0.0.2 wrong-product " + message)
            if shown != expected:
                fail("%s: %r, expected %r" % (where, shown, expected))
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
    valid = counted.pop("valid utf-8", 0)
    if counted.get("in", 0) != int(cases) or len(counted) != 7:
        fail("cases seen: %r" % counted)
    # Valid UTF-8 must be a good share of the terminal texts, not a few
    # accidents among random bytes.
    if valid < int(cases) // 5:
        fail("only %d of %s terminal texts are valid UTF-8" % (valid, cases))
    print("PASS: %s cases (%d terminal texts of valid UTF-8), %d lines "
          "parsed with Python's json module" %
          (cases, valid, sum(counted.values())))


main()
