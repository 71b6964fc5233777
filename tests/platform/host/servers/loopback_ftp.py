#!/usr/bin/env python3
"""An FTP server for the download tests (pyftpdlib), on 127.0.0.1 only.

One user, --user with --password, may list and read the files of --root; anonymous logins are
refused. Binds a free port and prints "PORT <n>" once it listens; ends by itself after
--lifetime seconds or when the test process is gone. Logs only errors, and never a command line (passwords travel in them).
"""
import argparse
import logging
import os
import sys
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def watch_parent():
    """Ends the server when the test process that started it is gone, even if it crashed."""
    parent = os.getppid()

    def watch():
        while os.getppid() == parent:
            time.sleep(0.2)
        os._exit(0)

    threading.Thread(target=watch, daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--lifetime", type=float, default=300.0)
    args = parser.parse_args()
    logging.basicConfig(level=logging.ERROR)
    logging.getLogger("pyftpdlib").setLevel(logging.ERROR)

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, os.path.realpath(args.root), perm="elr")
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.banner = "recovery test server"
    handler.auth_failed_timeout = 0.1  # refuse wrong passwords at once; the tests try several
    watch_parent()
    server = FTPServer(("127.0.0.1", 0), handler)
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    print(f"PORT {server.socket.getsockname()[1]}", flush=True)
    server.serve_forever(timeout=0.2, blocking=True, handle_exit=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
