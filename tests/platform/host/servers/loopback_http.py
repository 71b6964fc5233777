#!/usr/bin/env python3
"""An HTTP file server for the download tests, on 127.0.0.1 only.

Serves the files of --root. With --user and --password every request must carry that user in
basic authentication, else 401. Paths may start with a fault prefix:

  /drop/NAME   announces the whole length, sends half the file and closes the connection;
  /stall/NAME  announces the whole length and then sends nothing for --stall seconds.

Binds a free port and prints "PORT <n>" once it listens. Ends by itself after --lifetime seconds or as soon as
the test process that started it is gone, so a test that dies leaves nothing behind. Logs nothing (no request line, no header).
"""
import argparse
import base64
import http.server
import os
import sys
import threading
import time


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
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--stall", type=float, default=5.0)
    parser.add_argument("--lifetime", type=float, default=300.0)
    args = parser.parse_args()
    root = os.path.realpath(args.root)
    expected = None
    if args.user is not None:
        token = base64.b64encode(f"{args.user}:{args.password or ''}".encode()).decode()
        expected = f"Basic {token}"

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, *_):
            pass

        def do_GET(self):
            if expected is not None and self.headers.get("Authorization") != expected:
                self.send_response(401)
                self.send_header("WWW-Authenticate", 'Basic realm="recovery"')
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            mode, name = "", self.path.lstrip("/")
            for prefix in ("drop/", "stall/"):
                if name.startswith(prefix):
                    mode, name = prefix[:-1], name[len(prefix):]
            path = os.path.realpath(os.path.join(root, name))
            if not path.startswith(root + os.sep) or not os.path.isfile(path):
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            size = os.path.getsize(path)
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            self.wfile.flush()
            with open(path, "rb") as source:
                if mode == "drop":
                    self.wfile.write(source.read(size // 2))
                    self.wfile.flush()
                    self.close_connection = True
                elif mode == "stall":
                    time.sleep(args.stall)
                else:
                    self.connection.sendfile(source)

    watch_parent()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Timer(args.lifetime, server.shutdown).start()
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever(poll_interval=0.2)
    os._exit(0)


if __name__ == "__main__":
    sys.exit(main())
