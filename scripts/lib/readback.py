#!/usr/bin/python3
"""Takes the firmware images back out of a built program and compares each,
in its role, with the file it must be: the target image (resource 726)
with TARGET, the transition image (319) with TRANSITION, or no transition
image when none is given.

  readback.py pe BATCH PROGRAM.exe TARGET [TRANSITION]
  readback.py elf PROGRAM SYMBOLS TARGET [TRANSITION]

pe:  a Windows program, read by the batch program BATCH (--show-image
     --json --force: the images in their roles, as a run would send them).
elf: a Linux program, whose images lie where the symbols
     dux_image_726_begin/_end and dux_image_319_begin/_end of SYMBOLS (the
     same program before it was stripped, or PROGRAM itself) say: their
     addresses are turned into offsets of PROGRAM through its program
     headers, so the roles hold even for images of the same length.

Prints one line, "ok ..." or "bad ...", and exits with 0 or 1.
"""
import hashlib
import json
import struct
import subprocess
import sys


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def wanted(paths):
    """The SHA-256 that each role must have; None for no transition."""
    target = sha256(open(paths[0], "rb").read())
    transition = sha256(open(paths[1], "rb").read()) if len(paths) > 1 else None
    return target, transition


def judge(got, want):
    names = ("target (726)", "transition (319)")
    wrong = []
    for name, g, w in zip(names, got, want):
        if g != w:
            wrong.append("%s is %s, not %s" % (name, g or "missing",
                                               w or "missing"))
    if wrong:
        print("bad " + "; ".join(wrong))
        return 1
    print("ok sha256 matches, each image in its role")
    return 0


def from_pe(batch, program, images):
    run = subprocess.run([batch, "--image", program, "--show-image", "--json",
                          "--force"], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, check=False)
    try:
        shown = json.loads(run.stdout)
    except ValueError:
        message = run.stderr.decode("utf-8", "replace").strip()
        print("bad the batch program cannot read it: " + message)
        return 1
    got = tuple((shown.get(role) or {}).get("sha256")
                for role in ("target", "transition"))
    return judge(got, wanted(images))


def symbols(path):
    out = subprocess.run(["nm", path], stdout=subprocess.PIPE, check=True)
    found = {}
    for line in out.stdout.decode("ascii", "replace").splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[2].startswith("dux_image_"):
            found[fields[2]] = int(fields[0], 16)
    return found


def loads(elf):
    """The (address, offset, size in the file) of each loaded segment."""
    if elf[:4] != b"\x7fELF" or elf[5] != 1:
        raise ValueError("not a little-endian ELF file")
    # The program header's layout, and where p_vaddr, p_offset and
    # p_filesz are in it.
    if elf[4] == 2:
        phoff, = struct.unpack_from("<Q", elf, 0x20)
        entsize, count = struct.unpack_from("<HH", elf, 0x36)
        layout, fields = "<IIQQQQQQ", (3, 2, 5)
    else:
        phoff, = struct.unpack_from("<I", elf, 0x1c)
        entsize, count = struct.unpack_from("<HH", elf, 0x2a)
        layout, fields = "<IIIIIIII", (2, 1, 4)
    out = []
    for i in range(count):
        header = struct.unpack_from(layout, elf, phoff + i * entsize)
        if header[0] == 1:  # PT_LOAD
            out.append(tuple(header[f] for f in fields))
    return out


def cut(elf, segments, begin, end):
    for address, offset, size in segments:
        if address <= begin and end <= address + size:
            return elf[offset + begin - address:offset + end - address]
    return None


def from_elf(program, symbol_file, images):
    elf = open(program, "rb").read()
    try:
        segments = loads(elf)
    except (ValueError, struct.error) as e:
        print("bad %s: %s" % (program, e))
        return 1
    table = symbols(symbol_file)
    got = []
    for rid in (726, 319):
        begin = table.get("dux_image_%d_begin" % rid)
        end = table.get("dux_image_%d_end" % rid)
        data = None
        if begin is not None and end is not None and begin <= end:
            data = cut(elf, segments, begin, end)
        got.append(sha256(data) if data is not None else None)
    return judge(tuple(got), wanted(images))


def main():
    if len(sys.argv) not in (5, 6) or sys.argv[1] not in ("pe", "elf"):
        sys.exit(__doc__)
    kind, a, b = sys.argv[1:4]
    images = sys.argv[4:]
    if kind == "pe":
        return from_pe(a, b, images)
    return from_elf(a, b, images)


if __name__ == "__main__":
    sys.exit(main())
