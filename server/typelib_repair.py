#!/usr/bin/env python3
"""Repairs the one fault widl 7 leaves in serimuxsrv.tlb.

When a dispinterface comes before a dual interface, widl registers IDispatch from
stdole2.tlb twice: the dispinterface's own shortcut, then the ordinary import of
the interface's base. The second registration finds its GUID taken, keeps -1 as
the GUID's place, and writes its own index into the byte before it: the last
byte of the library's GUID. The library's order of types is part of its
interface, so the types are not reordered around the fault; instead the second
import is pointed at IDispatch's GUID and the library's GUID is written again.
A library without the fault is left as it is.

Usage: typelib_repair.py <widl's .tlb> <the .idl it came from> <repaired .tlb>
"""
import re
import struct
import sys
import uuid

IMPINFO_OFFSET_IS_GUID = 0x10000
IID_IDISPATCH = uuid.UUID("00020400-0000-0000-C000-000000000046").bytes_le


def main():
    tlb_path, idl_path, out_path = sys.argv[1], sys.argv[2], sys.argv[3]
    data = bytearray(open(tlb_path, "rb").read())
    idl = open(idl_path).read()
    m = re.search(r"uuid\(([0-9A-Fa-f-]{36})\)[^\]]*\]\s*library\s", idl)
    if data[:4] != b"MSFT" or not m:
        sys.exit("typelib_repair: %s is no MSFT library or %s names no library" % (tlb_path, idl_path))
    libid = uuid.UUID(m.group(1)).bytes_le

    posguid, varflags, ntypes = (struct.unpack_from("<i", data, o)[0] for o in (8, 20, 32))
    segdir = 0x54 + (4 if varflags & 0x100 else 0) + 4 * ntypes
    impinfo_at, impinfo_len = struct.unpack_from("<ii", data, segdir + 16 * 1)
    guid_at = struct.unpack_from("<i", data, segdir + 16 * 5)[0]

    lib_guid = guid_at + posguid
    if data[lib_guid:lib_guid + 15] != libid[:15]:
        sys.exit("typelib_repair: the library GUID differs beyond the known fault")

    infos = [impinfo_at + o for o in range(0, max(impinfo_len, 0), 12)]
    dispatch_guid = None
    for at in infos:
        flags, _, oguid = struct.unpack_from("<iii", data, at)
        if flags & IMPINFO_OFFSET_IS_GUID and oguid >= 0 and \
                data[guid_at + oguid:guid_at + oguid + 16] == IID_IDISPATCH:
            dispatch_guid = oguid
    lost = [at for at in infos
            if struct.unpack_from("<i", data, at)[0] & IMPINFO_OFFSET_IS_GUID
            and struct.unpack_from("<i", data, at + 8)[0] == -1]
    if len(lost) > 1 or (lost and dispatch_guid is None):
        sys.exit("typelib_repair: imports without GUID that are not the known fault")
    for at in lost:
        struct.pack_into("<i", data, at + 8, dispatch_guid)
    data[lib_guid + 15] = libid[15]
    open(out_path, "wb").write(data)


if __name__ == "__main__":
    main()
