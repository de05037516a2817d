#!/usr/bin/env python3
"""Writes an executable's own line table into its reserved .cfgloc section.

The program was linked with an empty table of fixed size, so filling it in
place moves no address: the table describes exactly the binary that ships.
The line table is decoded from the executable's own DWARF .debug_line
(versions 2 to 5) in an ELF (32 or 64-bit) or PE image, so that any compiler
and any toolchain's binary tools give the same table.

Stored form (little-endian), read by process/fault_location.cpp:
  "CFGLOC01", mask (1 byte), 3 zero bytes, file count (u32), row count (u32),
  per file: length byte and the name, each character xor mask;
  zero bytes up to a multiple of 4;
  per row: code address (u32), file index (u16, 0xFFFF: none of ours), line (u16).
A row covers the code from its address up to the next row's.
"""
import argparse
import os
import struct
import sys

MAGIC = b"CFGLOC01"
MASK = 0x5A
NO_FILE = 0xFFFF
SOURCE_DIRS = ("src", "tests")


def fail(message):
    sys.exit("location table: " + message)


# --- Sections of the image ---------------------------------------------------


class Section:
    def __init__(self, name, offset, size, address):
        self.name, self.offset, self.size, self.address = name, offset, size, address


def elf_sections(image):
    is64 = image[4] == 2
    if image[5] != 1:
        fail("only little-endian images are read")
    if is64:
        shoff, = struct.unpack_from("<Q", image, 0x28)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", image, 0x3A)
    else:
        shoff, = struct.unpack_from("<I", image, 0x20)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", image, 0x2E)
    raw = []
    for i in range(shnum):
        at = shoff + i * shentsize
        if is64:
            name, _, flags, address, offset, size = struct.unpack_from("<IIQQQQ", image, at)
        else:
            name, _, flags, address, offset, size = struct.unpack_from("<IIIIII", image, at)
        raw.append((name, flags, address, offset, size))
    names_at = raw[shstrndx][3]
    sections = {}
    for name, flags, address, offset, size in raw:
        end = image.index(b"\0", names_at + name)
        label = image[names_at + name:end].decode()
        if flags & 0x800:  # SHF_COMPRESSED
            fail("compressed section %s: link without --compress-debug-sections" % label)
        sections[label] = Section(label, offset, size, address)
    return sections


def pe_sections(image):
    pe, = struct.unpack_from("<I", image, 0x3C)
    if image[pe:pe + 4] != b"PE\0\0":
        fail("not a PE image")
    count, = struct.unpack_from("<H", image, pe + 6)
    symbols, symbol_count = struct.unpack_from("<II", image, pe + 12)
    optional_size, = struct.unpack_from("<H", image, pe + 20)
    optional = pe + 24
    magic, = struct.unpack_from("<H", image, optional)
    if magic == 0x20B:
        image_base, = struct.unpack_from("<Q", image, optional + 24)
    else:
        image_base, = struct.unpack_from("<I", image, optional + 28)
    strings = symbols + symbol_count * 18
    sections = {}
    for i in range(count):
        at = optional + optional_size + i * 40
        label = image[at:at + 8].rstrip(b"\0").decode()
        virtual_size, address, raw_size, offset = struct.unpack_from("<IIII", image, at + 8)
        if label.startswith("/"):
            start = strings + int(label[1:])
            label = image[start:image.index(b"\0", start)].decode()
        size = min(virtual_size, raw_size) if virtual_size else raw_size
        sections[label] = Section(label, offset, size, image_base + address)
    return sections


def sections_of(image):
    if image[:4] == b"\x7fELF":
        return elf_sections(image)
    if image[:2] == b"MZ":
        return pe_sections(image)
    fail("neither an ELF nor a PE image")


# --- DWARF line programs -----------------------------------------------------


class Reader:
    def __init__(self, data, at=0):
        self.data, self.at = data, at

    def take(self, form):
        value, = struct.unpack_from(form, self.data, self.at)
        self.at += struct.calcsize(form)
        return value

    def leb128(self, signed):
        value = shift = 0
        while True:
            byte = self.data[self.at]
            self.at += 1
            value |= (byte & 0x7F) << shift
            shift += 7
            if byte < 0x80:
                return value - (1 << shift) if signed and byte & 0x40 else value

    def uleb(self):
        return self.leb128(False)

    def sleb(self):
        return self.leb128(True)

    def cstring(self):
        end = self.data.index(b"\0", self.at)
        text = self.data[self.at:end].decode("utf-8", "replace")
        self.at = end + 1
        return text


def string_at(data, offset):
    if data is None:
        fail("a line table names a string section the image lacks")
    return data[offset:data.index(b"\0", offset)].decode("utf-8", "replace")


DW_LNCT_PATH, DW_LNCT_DIRECTORY_INDEX = 1, 2


def entry_list(reader, offset_size, strings, line_strings):
    """Version 5's directory or file list: (path, directory index) each."""
    formats = [(reader.uleb(), reader.uleb()) for _ in range(reader.take("<B"))]
    entries = []
    for _ in range(reader.uleb()):
        path, directory = "", 0
        for content, form in formats:
            if form == 0x08:  # string
                value = reader.cstring()
            elif form in (0x0E, 0x1F):  # strp, line_strp
                offset = reader.take("<Q" if offset_size == 8 else "<I")
                value = string_at(strings if form == 0x0E else line_strings, offset)
            elif form in (0x0B, 0x05, 0x06, 0x07):  # data1, 2, 4, 8
                value = reader.take({0x0B: "<B", 0x05: "<H", 0x06: "<I", 0x07: "<Q"}[form])
            elif form == 0x0F:  # udata
                value = reader.uleb()
            elif form == 0x1E:  # data16
                reader.at += 16
                value = None
            elif form == 0x09:  # block
                reader.at += reader.uleb()
                value = None
            else:
                fail("unknown form %#x in a line table header" % form)
            if content == DW_LNCT_PATH:
                path = value
            elif content == DW_LNCT_DIRECTORY_INDEX:
                directory = value
        entries.append((path, directory))
    return entries


def unit_files(reader, version, offset_size, strings, line_strings):
    """The unit's file names by index, joined to their directories."""
    if version >= 5:
        directories = [path for path, _ in entry_list(reader, offset_size, strings, line_strings)]
        files = entry_list(reader, offset_size, strings, line_strings)
        first = 0
    else:
        # Directory 0 is the compilation's own folder, which only the unit's
        # debugging information names; such names stay relative.
        directories = [""]
        while reader.data[reader.at] != 0:
            directories.append(reader.cstring())
        reader.at += 1
        files = []
        while reader.data[reader.at] != 0:
            name = reader.cstring()
            directory = reader.uleb()
            reader.uleb()
            reader.uleb()
            files.append((name, directory))
        reader.at += 1
        first = 1
    by_index = {}
    for i, (name, directory) in enumerate(files):
        folder = directories[directory] if directory < len(directories) else ""
        if not os.path.isabs(name):
            if folder and not os.path.isabs(folder) and directories[0]:
                folder = os.path.join(directories[0], folder)
            name = os.path.join(folder, name)
        by_index[first + i] = name
    return by_index


def line_rows(debug_line, strings, line_strings):
    """(address, order, path or None, line) for every row; None ends a sequence."""
    order = 0
    at = 0
    while at < len(debug_line):
        reader = Reader(debug_line, at)
        length = reader.take("<I")
        offset_size = 4
        if length == 0xFFFFFFFF:
            length = reader.take("<Q")
            offset_size = 8
        end = reader.at + length
        at = end
        version = reader.take("<H")
        if not 2 <= version <= 5:
            fail("line table version %d" % version)
        address_size = 0
        if version >= 5:
            address_size = reader.take("<B")
            reader.take("<B")
        header_length = reader.take("<Q" if offset_size == 8 else "<I")
        program = reader.at + header_length
        min_length = reader.take("<B")
        if version >= 4:
            reader.take("<B")
        default_is_stmt = reader.take("<B")
        line_base = reader.take("<b")
        line_range = reader.take("<B")
        opcode_base = reader.take("<B")
        operand_counts = [reader.take("<B") for _ in range(opcode_base - 1)]
        files = unit_files(reader, version, offset_size, strings, line_strings)
        del default_is_stmt  # every row counts, statement or not

        reader.at = program
        address, file, line = 0, 1, 1
        while reader.at < end:
            opcode = reader.take("<B")
            if opcode >= opcode_base:
                adjusted = opcode - opcode_base
                address += (adjusted // line_range) * min_length
                line += line_base + adjusted % line_range
                order += 1
                yield address, order, files.get(file), line
            elif opcode == 0:
                size = reader.uleb()
                after = reader.at + size
                sub = reader.take("<B")
                if sub == 1:  # end_sequence
                    order += 1
                    yield address, order, None, 0
                    address, file, line = 0, 1, 1
                elif sub == 2:  # set_address
                    width = address_size or size - 1
                    address = int.from_bytes(reader.data[reader.at:reader.at + width], "little")
                reader.at = after
            elif opcode == 1:  # copy
                order += 1
                yield address, order, files.get(file), line
            elif opcode == 2:  # advance_pc
                address += reader.uleb() * min_length
            elif opcode == 3:  # advance_line
                line += reader.sleb()
            elif opcode == 4:  # set_file
                file = reader.uleb()
            elif opcode == 8:  # const_add_pc
                address += ((255 - opcode_base) // line_range) * min_length
            elif opcode == 9:  # fixed_advance_pc
                address += reader.take("<H")
            else:
                for _ in range(operand_counts[opcode - 1]):
                    reader.uleb()


# --- The table ---------------------------------------------------------------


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


def our_name(path, root, files):
    """The name a report gives a source of ours, None for anybody else's."""
    if path is None:
        return None
    path = path.replace("\\", "/")
    if os.path.isabs(path):
        full = os.path.realpath(path)
        if not full.startswith(root + os.sep):
            return None
        relative = os.path.relpath(full, root).replace(os.sep, "/")
        return report_name(relative) if relative.split("/")[0] in SOURCE_DIRS else None
    # A name left relative (an old line table without its folder): ours when
    # its base name is one of ours and no other.
    found = files.get(os.path.basename(path))
    return report_name(found) if found else None


def build_table(rows, root):
    root = os.path.realpath(root)
    files = our_files(root)
    named = {}

    def name_of(path):
        if path not in named:
            named[path] = our_name(path, root, files)
        return named[path]

    rows = [(address, order, name_of(path), line) for address, order, path, line in rows]
    # At one address the last row of our code wins over an earlier one, over
    # others' code (inlined from a library header) and over the end of a
    # sequence.
    at = {}
    for address, order, name, line in sorted(rows, key=lambda r: (r[0], r[2] is not None, r[1])):
        at[address] = (name, min(line, 0xFFFF))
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
            fail("address %#x does not fit 32 bits (link position-dependent)" % address)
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
            fail("name too long for a report: " + name)
        out += bytes([len(data)]) + bytes(c ^ MASK for c in data)
    out += bytes(-len(out) % 4)
    for address, file, line in table:
        out += struct.pack("<IHH", address, file, line)
    return bytes(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-root", required=True)
    parser.add_argument("executable")
    args = parser.parse_args()

    with open(args.executable, "rb") as handle:
        image = handle.read()
    sections = sections_of(image)
    reserved = sections.get(".cfgloc")
    if reserved is None:
        fail("no .cfgloc section in " + args.executable)
    if image[reserved.offset:reserved.offset + len(MAGIC)] != MAGIC:
        fail("the reserved table is not where the section headers say")
    if ".debug_line" not in sections:
        fail("no line table in %s (build with -g)" % args.executable)

    def contents(name):
        section = sections.get(name)
        return image[section.offset:section.offset + section.size] if section else None

    rows = line_rows(contents(".debug_line"), contents(".debug_str"), contents(".debug_line_str"))
    names, table = build_table(rows, args.source_root)
    data = encode(names, table)
    if len(data) > reserved.size:
        fail("%d bytes needed, %d reserved" % (len(data), reserved.size))
    with open(args.executable, "r+b") as handle:
        handle.seek(reserved.offset)
        handle.write(data + bytes(reserved.size - len(data)))


if __name__ == "__main__":
    main()
