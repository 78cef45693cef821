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
    # Walk the parsed directory tree itself: looking every path up again by name is quadratic in
    # olefile, and slow for storages with thousands of entries.
    pending = [("", ole.root)]
    while pending:
        prefix, storage = pending.pop()
        for kid in storage.kids:
            path = prefix + kid.name
            clsid = clsid_hex(kid.clsid)
            if kid.entry_type == olefile.STGTY_STORAGE:
                print("D 0 - %s %s" % (clsid, path))
                pending.append((path + "/", kid))
                continue
            digest = hashlib.sha256()
            size = 0
            with ole._open(kid.isectStart, kid.size) as stream:
                while True:
                    chunk = stream.read(1 << 20)
                    if not chunk:
                        break
                    digest.update(chunk)
                    size += len(chunk)
            if size != kid.size:
                sys.stderr.write("%s: read %d bytes of %d\n" % (path, size, kid.size))
                return 1
            print("S %d %s %s %s" % (size, digest.hexdigest(), clsid, path))
    ole.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
