#!/usr/bin/env python3
"""Writes an executable's own line table into its reserved .cfgloc section.

The program was linked with an empty table of fixed size, so filling it in
place moves no address: the table describes exactly the binary that ships.
The line table is read with the objdump of the target's toolchain.

Stored form (little-endian), read by process/fault_location.cpp:
  "CFGLOC01", mask (1 byte), 3 zero bytes, file count (u32), row count (u32),
  per file: length byte and the name, each character xor mask;
  zero bytes up to a multiple of 4;
  per row: code address (u32), file index (u16, 0xFFFF: none of ours), line (u16).
A row covers the code from its address up to the next row's.
"""
import argparse
import os
import re
import struct
import subprocess
import sys

MAGIC = b"CFGLOC01"
MASK = 0x5A
NO_FILE = 0xFFFF
SOURCE_DIRS = ("src", "tests")


def run(objdump, *args):
    return subprocess.run([objdump, *args], check=True, capture_output=True, text=True).stdout


def our_files(root):
    by_name = {}
    for top in SOURCE_DIRS:
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in names:
                path = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
                by_name.setdefault(name, []).append(path)
    return {name: paths[0] for name, paths in by_name.items() if len(paths) == 1}


def report_name(path):
    return path[len("src/"):] if path.startswith("src/") else path


ROW = re.compile(r"^(\S+)\s+(\d+|-)\s+(0x[0-9a-fA-F]+)(?:\s+\d+)?(?:\s+x)?\s*$")


def line_rows(text, root, files):
    """(address, order, name or None, line) for every row; None ends a sequence."""
    root = os.path.realpath(root)
    unit = None
    order = 0
    for raw in text.splitlines():
        if raw.startswith("CU: "):
            path = raw[4:].rstrip(":")
            full = os.path.realpath(path) if os.path.isabs(path) else None
            unit = None
            if full and full.startswith(root + os.sep):
                unit = os.path.relpath(full, root).replace(os.sep, "/")
            continue
        match = ROW.match(raw)
        if not match:
            continue
        base, line, address = match.group(1), match.group(2), int(match.group(3), 16)
        order += 1
        if line == "-":
            yield address, order, None, 0
            continue
        path = unit if unit and os.path.basename(unit) == base else files.get(base)
        yield address, order, (report_name(path) if path else None), min(int(line), 0xFFFF)


def build_table(rows):
    # At one address the last row that starts code wins over an earlier one
    # and over the end of another sequence.
    at = {}
    for address, order, name, line in sorted(rows, key=lambda r: (r[0], r[2] is not None, r[1])):
        at[address] = (name, line)
    names, index, table = [], {}, []
    last = None
    for address in sorted(at):
        name, line = at[address]
        if name is not None and name not in index:
            index[name] = len(names)
            names.append(name)
        entry = (index[name], line) if name is not None else (NO_FILE, 0)
        if entry == last:
            continue
        if address > 0xFFFFFFFF:
            sys.exit("location table: address %#x does not fit 32 bits (link position-dependent)" % address)
        table.append((address, *entry))
        last = entry
    if table and table[-1][1] != NO_FILE:
        table.append((table[-1][0] + 1, NO_FILE, 0))
    return names, table


def encode(names, table):
    out = bytearray(MAGIC + bytes([MASK, 0, 0, 0]) + struct.pack("<II", len(names), len(table)))
    for name in names:
        data = name.encode()
        if len(data) > 120:
            sys.exit("location table: name too long for a report: " + name)
        out += bytes([len(data)]) + bytes(c ^ MASK for c in data)
    out += bytes(-len(out) % 4)
    for address, file, line in table:
        out += struct.pack("<IHH", address, file, line)
    return bytes(out)


def section(objdump, executable):
    for raw in run(objdump, "-h", "-w", executable).splitlines():
        fields = raw.split()
        if len(fields) >= 6 and fields[1] == ".cfgloc":
            return int(fields[2], 16), int(fields[5], 16)
    sys.exit("location table: no .cfgloc section in " + executable)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--source-root", required=True)
    parser.add_argument("executable")
    args = parser.parse_args()

    size, offset = section(args.objdump, args.executable)
    with open(args.executable, "rb") as image:
        image.seek(offset)
        if image.read(len(MAGIC)) != MAGIC:
            sys.exit("location table: the reserved table is not where objdump says")
    text = run(args.objdump, "--dwarf=decodedline", "-w", args.executable)
    names, table = build_table(line_rows(text, args.source_root, our_files(args.source_root)))
    data = encode(names, table)
    if len(data) > size:
        sys.exit("location table: %d bytes needed, %d reserved" % (len(data), size))
    with open(args.executable, "r+b") as image:
        image.seek(offset)
        image.write(data + bytes(size - len(data)))


if __name__ == "__main__":
    main()
