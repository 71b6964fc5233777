#!/usr/bin/env python3
"""Takes a picture of the guest's screen through QEMU's monitor and then presses Escape.

Usage: screenshot.py MONITOR_SOCKET OUTPUT.png [--min-colours N]

The monitor's screendump writes a PPM (P6) file, which is turned into a PNG here with zlib alone,
so no imaging package is needed. A picture of fewer than N colours (default 4) is a screen that
shows nothing drawn (a blank or a bare text console): it is kept, and the exit status is 3. Every
wait is bounded; the exit status is 0 when the PNG was written and shows enough colours.
"""

import os
import socket
import struct
import sys
import time
import zlib


def monitor_command(path, command, timeout=10.0):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
        sock.settimeout(timeout)
        sock.connect(path)
        time.sleep(0.3)  # the monitor's banner
        sock.sendall(command.encode("ascii") + b"\n")
        time.sleep(0.5)
        try:
            sock.recv(65536)
        except socket.timeout:
            pass


def read_ppm(path):
    with open(path, "rb") as stream:
        data = stream.read()
    fields, index = [], 0
    while len(fields) < 4:
        while data[index:index + 1].isspace():
            index += 1
        if data[index:index + 1] == b"#":
            index = data.index(b"\n", index) + 1
            continue
        start = index
        while not data[index:index + 1].isspace():
            index += 1
        fields.append(data[start:index])
    if fields[0] != b"P6" or int(fields[3]) != 255:
        raise ValueError("not an 8-bit P6 picture")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[index + 1:index + 1 + width * height * 3]
    if len(pixels) != width * height * 3:
        raise ValueError("picture shorter than its header says")
    return width, height, pixels


def colour_count(pixels, enough):
    """The colours of the picture, counted up to enough."""
    seen = set()
    for index in range(0, len(pixels) - 2, 3):
        seen.add(pixels[index:index + 3])
        if len(seen) >= enough:
            break
    return len(seen)


def write_png(path, width, height, pixels):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    stride = width * 3
    raw = b"".join(b"\x00" + pixels[row * stride:(row + 1) * stride] for row in range(height))
    with open(path, "wb") as stream:
        stream.write(b"\x89PNG\r\n\x1a\n")
        stream.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        stream.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        stream.write(chunk(b"IEND", b""))


def main():
    arguments = sys.argv[1:]
    minimum = 4
    if len(arguments) == 4 and arguments[2] == "--min-colours" and arguments[3].isdigit():
        minimum = int(arguments[3])
        arguments = arguments[:2]
    if len(arguments) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    sock, png = arguments
    ppm = png[:-4] + ".ppm" if png.endswith(".png") else png + ".ppm"
    if os.path.exists(ppm):
        os.remove(ppm)
    monitor_command(sock, f"screendump {ppm}")
    deadline = time.time() + 10
    size = -1
    while time.time() < deadline:  # the file is complete once its size stops changing
        if os.path.exists(ppm) and os.path.getsize(ppm) == size and size > 0:
            break
        size = os.path.getsize(ppm) if os.path.exists(ppm) else -1
        time.sleep(0.3)
    status = 1
    try:
        width, height, pixels = read_ppm(ppm)
        os.remove(ppm)
        write_png(png, width, height, pixels)
        colours = colour_count(pixels, minimum)
        status = 0
        if colours < minimum:
            print(f"screenshot: {png} shows {colours} colour(s), fewer than {minimum}: nothing drawn", file=sys.stderr)
            status = 3
    except (OSError, ValueError) as error:
        print(f"screenshot: {error}", file=sys.stderr)
    monitor_command(sock, "sendkey esc")
    return status


if __name__ == "__main__":
    sys.exit(main())
