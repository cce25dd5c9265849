#!/usr/bin/python3
"""Writes a small Windows program file (PE32 or PE32+, no code) whose
resource section holds firmware images the way the Windows build carries
them: type name "DUX_FIRMWARE", id 726 the target, 319 the transition.

  make_pe.py OUT TARGET [TRANSITION] [--plus] [--fault KIND]

KIND damages the file: other-type (the images under another type name),
table-outside (a table entry that points past the resource section),
data-outside (the target's data entry reaches past the end of the file),
header-outside (the PE header offset past the end of the file).
"""
import struct
import sys

FILE_ALIGN = 0x200
RSRC_RVA = 0x1000


def resource_section(images, type_name, fault):
    """The .rsrc bytes: root (one named type), type table (the ids), one
    language table per id, the data entries, the type's name, the data."""
    ids = sorted(images)
    root = 0
    type_table = 16 + 8
    lang_tables = type_table + 16 + 8 * len(ids)
    data_entries = lang_tables + len(ids) * (16 + 8)
    name = data_entries + 16 * len(ids)
    encoded = type_name.encode("utf-16-le")
    blobs = (name + 2 + len(encoded) + 15) & ~15
    out = bytearray()
    out += struct.pack("<IIHHHH", 0, 0, 0, 0, 1, 0)
    out += struct.pack("<II", 0x80000000 | name, 0x80000000 | type_table)
    out += struct.pack("<IIHHHH", 0, 0, 0, 0, 0, len(ids))
    for i, rid in enumerate(ids):
        target = lang_tables + i * 24
        if fault == "table-outside":
            target = 0x7ffffff0
        out += struct.pack("<II", rid, 0x80000000 | target)
    for i, rid in enumerate(ids):
        out += struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1)
        out += struct.pack("<II", 1033, data_entries + i * 16)
    at = blobs
    placed = []
    for rid in ids:
        placed.append(at)
        at = (at + len(images[rid]) + 7) & ~7
    for i, rid in enumerate(ids):
        size = len(images[rid])
        if fault == "data-outside" and rid == 726:
            size += 1 << 20
        out += struct.pack("<IIII", RSRC_RVA + placed[i], size, 0, 0)
    out += struct.pack("<H", len(type_name)) + encoded
    for i, rid in enumerate(ids):
        out += b"\0" * (placed[i] - len(out)) + images[rid]
    return bytes(out)


def main():
    args = sys.argv[1:]
    plus = "--plus" in args
    fault = None
    if "--fault" in args:
        fault = args[args.index("--fault") + 1]
        del args[args.index("--fault"):args.index("--fault") + 2]
    args = [a for a in args if a != "--plus"]
    out_path, target = args[0], args[1]
    images = {726: open(target, "rb").read()}
    if len(args) > 2:
        images[319] = open(args[2], "rb").read()
    type_name = "OTHER_THING" if fault == "other-type" else "DUX_FIRMWARE"
    rsrc = resource_section(images, type_name, fault)
    raw_size = (len(rsrc) + FILE_ALIGN - 1) & ~(FILE_ALIGN - 1)

    optional_size = 240 if plus else 224
    pe_at = 0x40
    dos = bytearray(64)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3c, 0x7fffff00 if fault == "header-outside"
                     else pe_at)
    coff = struct.pack("<HHIIIHH", 0x8664 if plus else 0x14c, 1, 0, 0, 0,
                       optional_size, 0x0102)
    optional = bytearray(optional_size)
    struct.pack_into("<H", optional, 0, 0x20b if plus else 0x10b)
    count_at = 108 if plus else 92
    struct.pack_into("<I", optional, count_at, 16)
    struct.pack_into("<II", optional, count_at + 4 + 2 * 8, RSRC_RVA, len(rsrc))
    section = struct.pack("<8sIIIIIIHHI", b".rsrc", len(rsrc), RSRC_RVA,
                          raw_size, FILE_ALIGN, 0, 0, 0, 0, 0x40000040)
    headers = bytes(dos) + b"PE\0\0" + coff + bytes(optional) + section
    with open(out_path, "wb") as f:
        f.write(headers + b"\0" * (FILE_ALIGN - len(headers)))
        f.write(rsrc + b"\0" * (raw_size - len(rsrc)))


main()
