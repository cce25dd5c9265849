#!/usr/bin/python3
"""The CPU of one device's process of dux-upgrade-batch, phase by phase,
natively: the batch program upgrades one device; its JSON events mark the
phases, and the device's process's threads are read from
/proc/PID/task/TID/schedstat (the scheduler's account, in nanoseconds) every
2 ms; its last phase is closed with the cpu_seconds of its result (the
rusage of the whole process). Not a test: CPU times vary with the load.

    phase_cpu.py BATCH DEVICE-ADDRESS [ARG...]   (the batch program's
    arguments follow the address; its stdin is this script's)"""
import json
import os
import select
import subprocess
import sys
import time


def children(pid):
    out = []
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/children") as f:
                out += [int(c) for c in f.read().split()]
    except OSError:
        pass
    return out


def thread_cpu(pid, seen):
    """Adds the threads of pid to seen (tid -> most ns seen)."""
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                ns = int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            continue
        seen[tid] = max(seen.get(tid, 0), ns)


def main():
    batch, address, rest = sys.argv[1], sys.argv[2], sys.argv[3:]
    p = subprocess.Popen([batch, *rest, "--json", address],
                         stdout=subprocess.PIPE)
    os.set_blocking(p.stdout.fileno(), False)
    device, seen, marks, partial = None, {}, [], b""
    result = None
    bound = time.monotonic() + 300
    while time.monotonic() < bound:
        if device is None:
            kids = children(p.pid)
            device = kids[0] if kids else None
        if device is not None:
            thread_cpu(device, seen)
        ready, _, _ = select.select([p.stdout], [], [], 0.002)
        if not ready:
            continue
        chunk = p.stdout.read()
        if not chunk:
            break
        partial += chunk
        *lines, partial = partial.split(b"\n")
        for line in lines:
            try:
                e = json.loads(line)
            except ValueError:
                continue
            name = e.get("event")
            if name == "result":
                result = e
            elif name in ("status", "trigger", "flash", "verified"):
                marks.append((name, sum(seen.values()) / 1e9))
    p.wait(timeout=30)
    if not result or result.get("code") != "upgraded":
        sys.exit(f"the device was not upgraded: {result}")
    names = {"status": "fork, start, status page and Digest",
             "trigger": "confirmation and trigger",
             "flash": "listener waiting and transfer",
             "verified": "flash wait and verification"}
    before = 0.0
    print(f"{'phase (native, ends at the event)':40} {'CPU s':>8}")
    for name, at in marks:
        print(f"{names[name]:40} {at - before:8.4f}")
        before = at
    total = result.get("cpu_seconds", 0)
    print(f"{'the end (to the process exit)':40} {total - before:8.4f}")
    print(f"{'the whole process (rusage)':40} {total:8.4f}")


main()
