#!/usr/bin/python3
"""Dumps a compound file's tree as libolecf's tools see it (olecfinfo for the tree and sizes,
olecfexport for the bytes), as "KIND SIZE SHA256 CLSID PATH" lines. These tools show neither
entry types nor class ids, so those fields are "*" (match anything); a storage shows as an item
of size 0. Usage: cfb_olecf.py FILE
"""
import hashlib
import os
import re
import subprocess
import sys
import tempfile

ITEM = re.compile(r"^( *)(.*) \((\d+) bytes\)$")


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: cfb_olecf.py FILE\n")
        return 2
    source = sys.argv[1]
    info = subprocess.run(["olecfinfo", source], capture_output=True, text=True, check=True).stdout
    items = []
    stack = []
    in_items = False
    for line in info.splitlines():
        if line.startswith("Storage and stream items:"):
            in_items = True
            continue
        if not in_items:
            continue
        m = ITEM.match(line)
        if not m:
            if line.strip():
                in_items = False
            continue
        depth = len(m.group(1)) // 2
        del stack[depth:]
        stack.append(m.group(2))
        if depth == 0:
            continue  # the root
        items.append(("/".join(stack[1:]), int(m.group(3))))
    if not items and "Root Entry" not in info:
        sys.stderr.write("olecfinfo listed no root\n")
        return 1
    print("R * * * ")
    with tempfile.TemporaryDirectory() as tmp:
        target = os.path.join(tmp, "x")
        subprocess.run(["olecfexport", "-t", target, source], capture_output=True, check=True)
        export = target + ".export" if os.path.isdir(target + ".export") else target
        for path, size in items:
            data_file = os.path.join(export, *path.split("/"), "StreamData.bin")
            digest = hashlib.sha256()
            got = 0
            with open(data_file, "rb") as f:
                while True:
                    chunk = f.read(1 << 20)
                    if not chunk:
                        break
                    digest.update(chunk)
                    got += len(chunk)
            if got != size:
                sys.stderr.write("%s: exported %d bytes of %d\n" % (path, got, size))
                return 1
            print("* %d %s * %s" % (size, digest.hexdigest() if size else "*", path))
    return 0


if __name__ == "__main__":
    sys.exit(main())
