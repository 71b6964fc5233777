#!/usr/bin/env python3
"""Carries one connection of the guest to a server on 127.0.0.1.

QEMU's user network starts this for every connection the guest opens to a guestfwd address
(guestfwd=...-cmd:...), with the connection on standard input and output. It connects to
127.0.0.1:PORT (never another host), copies both ways until either side closes, and ends after
--lifetime seconds at the latest. Writes nothing of its own: standard error is the guest's
connection too.
"""
import os
import select
import socket
import sys
import time


def main():
    port = int(sys.argv[1])
    lifetime = float(sys.argv[2]) if len(sys.argv) > 2 else 120.0
    deadline = time.monotonic() + lifetime
    upstream = socket.create_connection(("127.0.0.1", port), timeout=10)
    upstream.setblocking(False)
    guest_in, guest_out = 0, 1
    guest_open = True
    while time.monotonic() < deadline:
        watched = [upstream] + ([guest_in] if guest_open else [])
        ready, _, _ = select.select(watched, [], [], 0.5)
        if guest_open and guest_in in ready:
            data = os.read(guest_in, 65536)
            if data:
                upstream.setblocking(True)
                upstream.sendall(data)
                upstream.setblocking(False)
            else:
                guest_open = False
                upstream.shutdown(socket.SHUT_WR)
        if upstream in ready:
            try:
                data = upstream.recv(65536)
            except BlockingIOError:
                continue
            if not data:
                break
            view = memoryview(data)
            while view:
                written = os.write(guest_out, view)
                view = view[written:]
    upstream.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
