#!/usr/bin/env python3
"""Counts the blocks of guest code QEMU translated for each start of a driver image.

Usage: entry_blocks.py SERIAL-LOG TRANSLATION-LOG

Under software emulation every load of an image puts it at a new address, so each block its start
runs is translated afresh, and the translation is most of what the image's own code costs. Unlike
cycles, the count does not depend on how busy the machine is. SERIAL-LOG is the entry_cost
scenario's, whose "IMAGE_LOADED <name> base <hex> size <hex>" lines say where each measured copy
ran; TRANSLATION-LOG is QEMU's in_asm log of the same boot (run-ovmf with KX_OVMF_TRANSLATION_LOG).
Prints, per image, the median over its copies of the blocks, instructions and bytes translated
in the copy's address range.
"""
import bisect
import re
import statistics
import sys

LOADED = re.compile(r"IMAGE_LOADED (\S+) base 0x([0-9a-fA-F]+) size 0x([0-9a-fA-F]+)")
INSTRUCTION = re.compile(r"^0x([0-9a-f]+):\s+((?:[0-9a-f]{2} )+)")


def copies(serial_log):
    found = []
    with open(serial_log, errors="replace") as log:
        for line in log:
            match = LOADED.search(line)
            if match:
                found.append((match.group(1), int(match.group(2), 16), int(match.group(3), 16)))
    return found


def blocks(translation_log):
    """(first address, instructions, bytes) of every translated block, in translation order."""
    found = []
    current = None
    with open(translation_log, errors="replace") as log:
        for line in log:
            if line.startswith("IN:"):
                current = None
                continue
            match = INSTRUCTION.match(line)
            if not match:
                continue
            size = len(match.group(2).split())
            if current is None:
                current = [int(match.group(1), 16), 0, 0]
                found.append(current)
            current[1] += 1
            current[2] += size
    return found


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    loaded = copies(sys.argv[1])
    if not loaded:
        print(f"entry_blocks: no IMAGE_LOADED line in {sys.argv[1]}", file=sys.stderr)
        return 1
    translated = sorted(blocks(sys.argv[2]))
    starts = [block[0] for block in translated]
    per_image = {}
    for name, base, size in loaded:
        first = bisect.bisect_left(starts, base)
        last = bisect.bisect_left(starts, base + size)
        inside = translated[first:last]
        per_image.setdefault(name, []).append(
            (len(inside), sum(block[1] for block in inside), sum(block[2] for block in inside)))
    for name, counts in per_image.items():
        print(f"FIGURE entry_blocks {name} blocks {statistics.median(c[0] for c in counts):g} "
              f"instructions {statistics.median(c[1] for c in counts):g} "
              f"bytes {statistics.median(c[2] for c in counts):g} copies {len(counts)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
