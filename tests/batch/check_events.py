#!/usr/bin/python3
"""Checks a run of dux-upgrade-batch --json: every line against the fields
that the manual page documents, each device's verdict against what the test
expects, and the report against the lines.

  check_events.py EVENTS EXIT_STATUS [--report FILE] [--expect FILE]
                  [--order ADDRESS,...] [--check] [--image FILE]
                  [--transition FILE]

EXIT_STATUS is the program's. The expect file has one device a line:
ADDRESS CODE [TEXT], where TEXT must occur in the result's message; the
devices in the order of the run's command line or inventory. Without it,
--order gives that order. With --image, every status and result carries
the version text and the SHA-256 of FILE, the image that the devices must
have been sent, and the SHA-256 of the --transition FILE (null without it).
"""
import json
import hashlib
import sys

NUMBER = (int, float)
TEXT_OR_NULL = (str, type(None))
# The documented fields of each event and their types.
FIELDS = {
    "status": {"product": str, "mac": str, "serial": str,
               "software_version": str, "hardware_version": str,
               "target_version": str, "needs_upgrade": bool,
               "product_matches": bool, "image_version": str,
               "image_sha256": str, "transition_image_sha256": TEXT_OR_NULL},
    "trigger": {"stage": str, "port": int},
    "progress": {"stage": str, "bytes": int, "total": int, "percent": int},
    "flash": {"stage": str, "seconds": NUMBER},
    "verified": {"stage": str, "version": str},
    "result": {"code": str, "ok": bool, "changed": bool, "message": str,
               "version_before": TEXT_OR_NULL, "version_after": TEXT_OR_NULL,
               "product": TEXT_OR_NULL, "seconds": NUMBER,
               "cpu_seconds": NUMBER, "max_rss_kb": int,
               "image_version": str, "image_sha256": str,
               "transition_image_sha256": TEXT_OR_NULL},
}
CODES = {"upgraded", "current", "needs-upgrade", "wrong-product",
         "auth-failed", "no-response", "upload-incomplete", "version-mismatch",
         "unverified", "failed", "timeout", "crashed", "interrupted",
         "busy", "not-a-device", "skipped"}
OK_CODES = {"upgraded", "current", "needs-upgrade"}
STAGES = {"transition", "target"}


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def check_line(number, value):
    where = "line %d" % number
    if not isinstance(value, dict):
        fail("%s: not an object" % where)
    event = value.get("event")
    if event not in FIELDS:
        fail("%s: undocumented event %r" % (where, event))
    if not isinstance(value.get("device"), str):
        fail("%s: no device" % where)
    for key, kind in FIELDS[event].items():
        if key not in value:
            fail("%s: %s without %s" % (where, event, key))
        # A JSON true is no number here.
        if not isinstance(value[key], kind) or (
                kind is not bool and isinstance(value[key], bool)):
            fail("%s: %s.%s is %r" % (where, event, key, value[key]))
    extra = set(value) - set(FIELDS[event]) - {"event", "device"}
    if extra:
        fail("%s: %s has undocumented fields %s" % (where, event, extra))
    if "stage" in value and value["stage"] not in STAGES:
        fail("%s: stage %r" % (where, value["stage"]))
    if event == "trigger" and not 69 <= value["port"] <= 168:
        fail("%s: port %d outside 69-168" % (where, value["port"]))
    if event == "progress":
        b, t, p = value["bytes"], value["total"], value["percent"]
        if not (0 <= b <= t and t > 0 and p == b * 100 // t):
            fail("%s: progress %d/%d %d%%" % (where, b, t, p))
    if event == "result":
        if value["code"] not in CODES:
            fail("%s: code %r" % (where, value["code"]))
        if value["ok"] != (value["code"] in OK_CODES):
            fail("%s: ok %r for %s" % (where, value["ok"], value["code"]))


def image_facts(path):
    """The version text at header offset 92 and the SHA-256 of an image."""
    with open(path, "rb") as f:
        data = f.read()
    version = data[92:128].split(b"\0", 1)[0].decode("latin-1")
    return version, hashlib.sha256(data).hexdigest()


def main():
    events_path, exit_status = sys.argv[1], int(sys.argv[2])
    args = sys.argv[3:]
    report_path = expect_path = given_order = image = transition = None
    check = False
    while args:
        a = args.pop(0)
        if a == "--report":
            report_path = args.pop(0)
        elif a == "--expect":
            expect_path = args.pop(0)
        elif a == "--order":
            given_order = args.pop(0).split(",")
        elif a == "--check":
            check = True
        elif a == "--image":
            image = image_facts(args.pop(0))
        elif a == "--transition":
            transition = image_facts(args.pop(0))[1]
    with open(events_path, "rb") as f:
        lines = f.read().split(b"\n")
    if lines[-1] != b"":
        fail("the output does not end with a line end")
    results = {}
    per_device = {}
    for number, raw in enumerate(lines[:-1], 1):
        try:
            value = json.loads(raw.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as e:
            fail("line %d is not JSON (%s): %r" % (number, e, raw))
        check_line(number, value)
        device = value["device"]
        if device in results:
            fail("line %d: %s after the device's result" %
                 (number, value["event"]))
        per_device.setdefault(device, []).append(value)
        if "image_sha256" in value and image is not None:
            got = (value["image_version"], value["image_sha256"])
            if got != image:
                fail("line %d: image %r, the file is %r" % (number, got, image))
            if value["transition_image_sha256"] != transition:
                fail("line %d: transition image %r, the file's %r" %
                     (number, value["transition_image_sha256"], transition))
        if value["event"] == "result":
            results[device] = value
    for device, events in per_device.items():
        if device not in results:
            fail("%s has no result" % device)
        kinds = [e["event"] for e in events]
        result = results[device]
        if result["code"] == "upgraded":
            # status, then for each image: trigger, progress..., flash.
            if kinds[0] != "status" or kinds[-2:] != ["verified", "result"]:
                fail("%s: events %s" % (device, kinds))
            if result["version_after"] != events[-2]["version"]:
                fail("%s: verified %r, result %r" %
                     (device, events[-2]["version"], result["version_after"]))
        if "trigger" in kinds and not result["changed"]:
            fail("%s: told to fetch an image, yet not changed" % device)
        if "trigger" not in kinds and result["changed"]:
            fail("%s: changed without a trigger" % device)
        if check and "trigger" in kinds:
            fail("%s: --check sent a trigger" % device)
        # Each transfer that ended: its last progress is the whole image.
        stage_progress = {}
        for e in events:
            if e["event"] == "progress":
                stage_progress[e["stage"]] = e
            if e["event"] == "flash" and result["code"] == "upgraded":
                last = stage_progress.get(e["stage"])
                if not last or last["bytes"] != last["total"]:
                    fail("%s: flash after progress %r" % (device, last))
    order = given_order or list(per_device)
    if expect_path:
        expected = []
        with open(expect_path) as f:
            for line in f:
                parts = line.split(None, 2)
                if parts:
                    expected.append(parts)
        for parts in expected:
            device, code = parts[0], parts[1]
            text = parts[2].strip() if len(parts) > 2 else ""
            got = results.get(device)
            if not got:
                fail("no result for %s" % device)
            if got["code"] != code or text not in got["message"]:
                fail("%s: %s %r, expected %s %r" %
                     (device, got["code"], got["message"], code, text))
        if len(expected) != len(results):
            fail("%d results, %d expected" % (len(results), len(expected)))
        order = [parts[0] for parts in expected]
    codes = [results[d]["code"] for d in order]
    if any(c not in OK_CODES for c in codes):
        want_exit = 1
    elif all(c == "current" for c in codes):
        want_exit = 2
    else:
        want_exit = 0
    if exit_status != want_exit:
        fail("exit status %d for %s, expected %d" %
             (exit_status, codes, want_exit))
    if report_path:
        with open(report_path, "rb") as f:
            report = json.loads(f.read().decode("utf-8"))
        for key in ("program", "version", "product", "target_version",
                    "transition_version", "check", "exit_status", "devices",
                    "summary"):
            if key not in report:
                fail("report without %s" % key)
        if report["exit_status"] != exit_status or report["check"] != check:
            fail("report: exit_status %r check %r" %
                 (report["exit_status"], report["check"]))
        if [r["device"] for r in report["devices"]] != order:
            fail("report's devices %r, expected the order %r" %
                 ([r["device"] for r in report["devices"]], order))
        for r in report["devices"]:
            if r != results[r["device"]]:
                fail("report of %s: %r, the line said %r" %
                     (r["device"], r, results[r["device"]]))
        s = report["summary"]
        want = {"total": len(codes),
                "upgraded": codes.count("upgraded"),
                "current": codes.count("current"),
                "needs_upgrade": codes.count("needs-upgrade"),
                "failed": sum(c not in OK_CODES for c in codes),
                "interrupted": codes.count("interrupted"),
                "skipped": codes.count("skipped")}
        if s != want:
            fail("report summary %r, expected %r" % (s, want))
    print("PASS: %d lines, %d devices: %s; exit %d" %
          (len(lines) - 1, len(results),
           ", ".join("%s %d" % (c, codes.count(c)) for c in sorted(set(codes))),
           exit_status))


main()
