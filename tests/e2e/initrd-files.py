#!/usr/bin/env python3
"""Prints the paths an initramfs image holds, one a line: the members of its
uncompressed early archive and of the main one after it, uncompressed or
compressed with gzip, as Debian's mkinitramfs writes them (cpio, newc format).

Usage: tests/e2e/initrd-files.py IMAGE
"""
import gzip
import sys

NEWC = b"070701"
HEADER = 110


def members(data, at=0):
    """Yields the names of the cpio archive at `at`; returns where it ends."""
    while data[at:at + 6] == NEWC:
        fields = [int(data[at + 6 + 8 * i:at + 14 + 8 * i], 16) for i in range(13)]
        size, name_size = fields[6], fields[11]
        name = data[at + HEADER:at + HEADER + name_size - 1].decode("utf-8", "replace")
        at = (at + HEADER + name_size + 3) & ~3
        at = (at + size + 3) & ~3
        if name == "TRAILER!!!":
            break
        yield name
    return at


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    at = 0
    while at < len(data):
        while at < len(data) and data[at] == 0:
            at += 1
        if data[at:at + 6] == NEWC:
            walk = members(data, at)
            try:
                while True:
                    print(next(walk))
            except StopIteration as end:
                at = end.value
        elif data[at:at + 2] == b"\x1f\x8b":
            for name in members(gzip.decompress(data[at:])):
                print(name)
            return
        elif at < len(data):
            sys.exit(f"initrd-files: {sys.argv[1]}: no cpio or gzip data at byte {at}")


if __name__ == "__main__":
    main()
