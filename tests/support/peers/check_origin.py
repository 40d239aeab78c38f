#!/usr/bin/env python3
"""A plain HTTP origin for the check tests, written from the HTTP/1.1 message syntax
(RFC 9112): per connection it reads one request head up to its empty line and answers
as its mode says.

usage: check_origin.py ADDRESS PORT MODE [LOG]

MODE
  answer        a "204 No Content" head, then the connection is closed
  delay:MS      the same answer MS milliseconds after the request
  body          the head followed by body bytes (no answer to a HEAD request)
  cut           a status line and one header without the empty line, then close
  binary        bytes that are not text
  silent        reads the request and never answers
  hold:CONTROL  keeps every connection until a line "release" arrives on a
                connection to 127.0.0.1:CONTROL, then answers the oldest one held
                (waiting up to 10 s for one to be held: a client's connection can
                still be on its way through a proxy when it counts as started)
  raw:FILE      the bytes of FILE as they are, then the connection is closed
  split:FILE:N  the first N bytes of FILE, then after 200 ms the rest

With PLM_ORIGIN_DEVICE set, the listener (and so every connection) is bound to that
interface.

LOG  every request head is appended to this file, followed by a line "--".
"""
import collections
import os
import socket
import socketserver
import sys
import threading
import time

ANSWER = b"HTTP/1.1 204 No Content\r\nServer: check-origin\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"


def read_head(connection):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = connection.recv(4096)
        if not chunk:
            return None
        data += chunk
    return data


class Origin:
    def __init__(self, mode, log):
        self.mode = mode
        self.log = log
        self.lock = threading.Lock()
        self.held = collections.deque()
        self.changed = threading.Condition(self.lock)

    def record(self, head):
        if not self.log:
            return
        with self.lock, open(self.log, "ab") as out:
            out.write(head + b"--\n")

    def serve(self, connection):
        head = read_head(connection)
        if head is None:
            return
        self.record(head)
        mode = self.mode
        if mode == "answer":
            connection.sendall(ANSWER)
        elif mode.startswith("delay:"):
            time.sleep(int(mode[6:]) / 1000.0)
            connection.sendall(ANSWER)
        elif mode == "body":
            connection.sendall(ANSWER.replace(b"Content-Length: 0", b"Content-Length: 5") + b"hello")
        elif mode == "cut":
            connection.sendall(b"HTTP/1.1 204 No Content\r\nServer: check-origin\r\n")
        elif mode == "binary":
            connection.sendall(b"\xff\xfe\x00\x81 not text\r\n\r\n")
        elif mode.startswith("raw:"):
            with open(mode[4:], "rb") as source:
                connection.sendall(source.read())
        elif mode.startswith("split:"):
            path, cut = mode[6:].rsplit(":", 1)
            with open(path, "rb") as source:
                data = source.read()
            connection.sendall(data[: int(cut)])
            time.sleep(0.2)
            connection.sendall(data[int(cut):])
        elif mode == "silent" or mode.startswith("hold:"):
            released = threading.Event()
            if mode.startswith("hold:"):
                with self.lock:
                    self.held.append(released)
                    self.changed.notify_all()
            # Held until released, or until the client goes away.
            connection.settimeout(0.2)
            while not released.is_set():
                try:
                    if connection.recv(1) == b"":
                        return
                except socket.timeout:
                    pass
                except OSError:
                    return
            connection.sendall(ANSWER)
        time.sleep(0.05)

    def release(self):
        with self.lock:
            if self.changed.wait_for(lambda: self.held, timeout=10):
                self.held.popleft().set()


def main():
    address, port, mode = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    origin = Origin(mode, sys.argv[4] if len(sys.argv) > 4 else None)

    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
            try:
                origin.serve(self.request)
            except OSError:
                pass

    class Server(socketserver.ThreadingTCPServer):
        allow_reuse_address = True
        daemon_threads = True

    class BoundServer(Server):
        def server_bind(self):
            device = os.environ.get("PLM_ORIGIN_DEVICE")
            if device:
                self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, device.encode())
            super().server_bind()

    if mode.startswith("hold:"):
        class Control(socketserver.StreamRequestHandler):
            def handle(self):
                for line in self.rfile:
                    if line.strip() == b"release":
                        origin.release()
                        self.wfile.write(b"ok\n")

        control = Server(("127.0.0.1", int(mode[5:])), Control)
        threading.Thread(target=control.serve_forever, daemon=True).start()

    BoundServer((address, port), Handler).serve_forever()


if __name__ == "__main__":
    main()
