#!/usr/bin/env python3
"""pe-code-section.py EXE: marks the one section with contents of a bare
Windows program (cmake/program.ld) as code.

The linker tells the loader where the import tables are only by the section
named .idata, and gives a section of that name the rights of data: readable
and writable. The programs hold their code in that section too, so it must
also be executable, or a processor that enforces the execute right stops at
the first instruction. This sets that right (and the code flag, with the
header's size and base of code) on the section that holds the entry point.
Running it again changes nothing."""
import struct
import sys

CNT_CODE = 0x00000020
MEM_EXECUTE = 0x20000000

path = sys.argv[1]
with open(path, "r+b") as f:
    data = bytearray(f.read())
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        sys.exit(f"{path}: not a PE file")
    count, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    entry = struct.unpack_from("<I", data, optional + 16)[0]
    table = optional + optional_size
    for i in range(count):
        at = table + 40 * i
        name = data[at:at + 8].rstrip(b"\0")
        virtual_size, address, raw_size = struct.unpack_from("<III", data, at + 8)
        if address <= entry < address + virtual_size:
            if name != b".idata":
                sys.exit(f"{path}: the entry point lies in {name.decode()}, not in .idata")
            flags = struct.unpack_from("<I", data, at + 36)[0]
            struct.pack_into("<I", data, at + 36, flags | CNT_CODE | MEM_EXECUTE)
            struct.pack_into("<I", data, optional + 4, raw_size)   # SizeOfCode
            struct.pack_into("<I", data, optional + 20, address)   # BaseOfCode
            break
    else:
        sys.exit(f"{path}: no section holds the entry point")
    f.seek(0)
    f.write(data)
