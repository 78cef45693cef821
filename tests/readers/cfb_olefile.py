#!/usr/bin/python3
"""Dumps a compound file's tree as olefile sees it: one "KIND SIZE SHA256 CLSID PATH" line per entry.

KIND is R (root), D (storage) or S (stream); CLSID is the 16 bytes as stored, in hex. olefile runs
with defects raised as errors, so a structural fault fails the dump instead of being repaired.
Usage: cfb_olefile.py FILE
"""
import hashlib
import sys
import uuid

import olefile


def clsid_hex(text):
    return uuid.UUID(text).bytes_le.hex() if text else "0" * 32


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: cfb_olefile.py FILE\n")
        return 2
    ole = olefile.OleFileIO(sys.argv[1], raise_defects=olefile.DEFECT_INCORRECT)
    print("R 0 - %s " % clsid_hex(ole.root.clsid))
    for parts in ole.listdir(streams=True, storages=True):
        path = "/".join(parts)
        clsid = clsid_hex(ole.getclsid(parts))
        if ole.get_type(parts) == olefile.STGTY_STORAGE:
            print("D 0 - %s %s" % (clsid, path))
            continue
        digest = hashlib.sha256()
        size = 0
        with ole.openstream(parts) as stream:
            while True:
                chunk = stream.read(1 << 20)
                if not chunk:
                    break
                digest.update(chunk)
                size += len(chunk)
        if size != ole.get_size(parts):
            sys.stderr.write("%s: read %d bytes of %d\n" % (path, size, ole.get_size(parts)))
            return 1
        print("S %d %s %s %s" % (size, digest.hexdigest(), clsid, path))
    ole.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
