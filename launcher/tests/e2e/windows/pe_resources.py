#!/usr/bin/env python3
"""Prints what a Windows executable carries in its resources, one fact a line, for the
installer test to compare:
  subsystem N                        2 = window program, 3 = console program
  icon WxH ...                       the sizes of each icon group, in the group's order
  version-fixed A.B.C.D A.B.C.D      file and product version of the fixed version block
  version <Key> <value>              each string of the version block
  manifest <text on one line>
Usage: pe_resources.py FILE.exe
"""
import re
import struct
import sys

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


def main(path):
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        sys.exit("not a PE file")
    sections_count = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    print("subsystem", struct.unpack_from("<H", data, optional + 68)[0])
    # PE32+: the data directories start at 112; the resource table is the third.
    rsrc_rva, _ = struct.unpack_from("<II", data, optional + 112 + 2 * 8)
    sections = []
    for i in range(sections_count):
        s = optional + optional_size + 40 * i
        vsize, vaddr, rawsize, rawptr = struct.unpack_from("<IIII", data, s + 8)
        sections.append((vaddr, max(vsize, rawsize), rawptr))

    def offset(rva):
        for vaddr, size, rawptr in sections:
            if vaddr <= rva < vaddr + size:
                return rva - vaddr + rawptr
        raise ValueError(f"rva {rva:#x} is in no section")

    base = offset(rsrc_rva)

    def entries(table):
        named, ids = struct.unpack_from("<HH", data, base + table + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, base + table + 16 + 8 * i)
            yield name, target

    # type -> [(id or name, bytes)], the first language of each.
    resources = {}
    for type_id, type_target in entries(0):
        for name, name_target in entries(type_target & 0x7FFFFFFF):
            _, leaf = next(entries(name_target & 0x7FFFFFFF))
            rva, size = struct.unpack_from("<II", data, base + leaf)
            resources.setdefault(type_id, []).append((name, data[offset(rva):offset(rva) + size]))

    for _, group in resources.get(RT_GROUP_ICON, []):
        count = struct.unpack_from("<H", group, 4)[0]
        sizes = []
        for i in range(count):
            w, h = struct.unpack_from("<BB", group, 6 + 14 * i)
            sizes.append(f"{w or 256}x{h or 256}")
        print("icon", " ".join(sizes))

    for _, block in resources.get(RT_VERSION, []):
        fixed = block.find(struct.pack("<I", 0xFEEF04BD))
        if fixed >= 0:
            fms, fls, pms, pls = struct.unpack_from("<IIII", block, fixed + 8)
            print("version-fixed", f"{fms >> 16}.{fms & 0xFFFF}.{fls >> 16}.{fls & 0xFFFF}",
                  f"{pms >> 16}.{pms & 0xFFFF}.{pls >> 16}.{pls & 0xFFFF}")
        # A String entry: wLength, wValueLength, wType=1, key (UTF-16, NUL, padded), value.
        i = 0
        while True:
            i = block.find(b"\x01\x00", i)
            if i < 0:
                break
            start = i - 4
            i += 2
            if start < 0 or (start % 4):
                continue
            length, value_length = struct.unpack_from("<HH", block, start)
            end = block.find(b"\0\0", start + 6)
            while end >= 0 and (end - start) % 2:
                end = block.find(b"\0\0", end + 1)
            if end < 0 or value_length == 0:
                continue
            key = block[start + 6:end].decode("utf-16-le", "replace")
            if not re.fullmatch(r"[A-Za-z]+", key):
                continue
            value_at = (end + 2 + 3) & ~3
            value = block[value_at:value_at + 2 * value_length].decode("utf-16-le", "replace")
            if key not in ("StringFileInfo", "VarFileInfo", "Translation"):
                print("version", key, value.rstrip("\0"))

    for _, manifest in resources.get(RT_MANIFEST, []):
        print("manifest", " ".join(manifest.decode("utf-8", "replace").split()))


if __name__ == "__main__":
    main(sys.argv[1])
