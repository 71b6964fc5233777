#!/usr/bin/env python3
"""Prints each driver image's size, its sections and the share its string packages take.

Usage: image_sizes.py FIRMWARE-BUILD-DIR [IMAGE...]   (default: the three driver images)
The string packages are the byte arrays the string compiler generated for the image's driver
(<build>/<driver folder>/generated/**/*.cpp); each array is counted once, whole.
"""
import glob
import os
import re
import struct
import sys

IMAGES = {"VexOsRecovery": "recovery", "DisplayCheckDxe": "display_check", "UsbPortPolicyDxe": "usb_port_policy"}


def sections(path):
    with open(path, "rb") as handle:
        data = handle.read()
    if data[:2] != b"MZ":
        raise ValueError(f"{path} is no PE image")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError(f"{path} has no PE signature")
    count = struct.unpack_from("<H", data, pe + 6)[0]
    optional = struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optional
    found = []
    for index in range(count):
        name, virtual_size, _, raw_size = struct.unpack_from("<8sIII", data, table + 40 * index)
        found.append((name.rstrip(b"\0").decode("ascii", "replace"), virtual_size, raw_size))
    return len(data), found


def string_package_bytes(build, folder):
    total = 0
    for source in glob.glob(os.path.join(build, folder, "**", "generated", "**", "*.cpp"), recursive=True):
        with open(source, encoding="utf-8") as handle:
            text = handle.read()
        for body in re.findall(r"UINT8 \w+\[\] = \{(.*?)\};", text, re.S):
            total += len(re.findall(r"0x[0-9a-fA-F]{2}", body))
    return total


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    build = sys.argv[1]
    names = sys.argv[2:] or list(IMAGES)
    status = 0
    for name in names:
        path = os.path.join(build, name + ".efi")
        try:
            size, found = sections(path)
        except (OSError, ValueError, struct.error) as error:
            print(f"image_sizes: {error}", file=sys.stderr)
            status = 1
            continue
        strings = string_package_bytes(build, IMAGES.get(name, ""))
        share = f"{100 * strings / size:.0f}%" if size else "-"
        print(f"{name:18} {size:8d} bytes; string packages {strings:7d} bytes ({share}); "
              f"without them {size - strings:7d} bytes")
        print("    " + "  ".join(f"{n} {v}" for n, v, _ in found))
    return status


if __name__ == "__main__":
    sys.exit(main())
