#!/usr/bin/python3
"""An AnyTLS server that carries many streams on one session, for the reuse tests.

Written from the public description of the protocol. Inside TLS the client first
sends SHA-256(password), a 2-byte big-endian padding length and that much padding.
Then both sides exchange frames: command (1 byte), stream id (4), length (2), data.
Commands: 0 padding, 1 open a stream, 2 stream data, 3 end of a stream, 4 client
settings, 5 alert, 6 padding scheme, 7 stream opened, 8 heartbeat request, 9 heartbeat
answer, 10 server settings. A stream's first data names its destination as a SOCKS
address (type, address, port). Streams may follow each other on one session; every
stream gets its own connection to its destination.

Usage: anytls_streams_server.py PORT PASSWORD CERT KEY COUNT_FILE [alert:N | cut:N]
COUNT_FILE gets the number of TLS sessions accepted so far, rewritten at each one.
Once a stream has carried N bytes of its destination: with alert, an alert
("overloaded") follows and nothing more, the session left open; with cut, the
session's connection ends at once, without the stream's end or TLS's closing alert.
"""
import hashlib
import socket
import ssl
import struct
import sys
import threading

OPEN, DATA, END, SETTINGS, ALERT, OPENED, PING, PONG, SERVER_SETTINGS = 1, 2, 3, 4, 5, 7, 8, 9, 10


def read_exactly(sock, n):
    data = bytearray()
    while len(data) < n:
        part = sock.recv(n - len(data))
        if not part:
            raise EOFError
        data += part
    return bytes(data)


def socks_address(data):
    kind = data[0]
    if kind == 1:
        return socket.inet_ntoa(data[1:5]), int.from_bytes(data[5:7], "big"), 7
    if kind == 3:
        n = data[1]
        return data[2:2 + n].decode(), int.from_bytes(data[2 + n:4 + n], "big"), n + 4
    if kind == 4:
        return socket.inet_ntop(socket.AF_INET6, data[1:17]), int.from_bytes(data[17:19], "big"), 19
    raise ValueError("unknown address type")


class Session:
    def __init__(self, tls, password, ending=None):
        self.tls = tls
        self.password = password
        self.ending = ending  # (kind, bytes) or None
        self.send_lock = threading.Lock()
        self.streams = {}  # stream id -> [destination socket or None, pending bytes]
        self.version = 1

    def send_frame(self, command, stream, data=b""):
        with self.send_lock:
            self.tls.sendall(struct.pack(">BIH", command, stream, len(data)) + data)

    def downstream(self, stream, destination):
        sent = 0
        try:
            while True:
                data = destination.recv(16384)
                if not data:
                    break
                self.send_frame(DATA, stream, data)
                sent += len(data)
                if self.ending and sent >= self.ending[1]:
                    if self.ending[0] == "alert":
                        self.send_frame(ALERT, 0, b"overloaded")
                    else:
                        self.tls.shutdown(socket.SHUT_RDWR)
                    return
            self.send_frame(END, stream)
        except OSError:
            pass

    def run(self):
        head = read_exactly(self.tls, 34)
        if head[:32] != hashlib.sha256(self.password.encode()).digest():
            return
        read_exactly(self.tls, int.from_bytes(head[32:34], "big"))
        while True:
            command, stream, length = struct.unpack(">BIH", read_exactly(self.tls, 7))
            data = read_exactly(self.tls, length) if length else b""
            if command == SETTINGS:
                for line in data.decode().split("\n"):
                    if line.startswith("v="):
                        self.version = int(line[2:] or "1")
                if self.version >= 2:
                    self.send_frame(SERVER_SETTINGS, 0, b"v=2")
            elif command == OPEN:
                self.streams[stream] = [None, b""]
            elif command == DATA and stream in self.streams:
                entry = self.streams[stream]
                if entry[0] is None:
                    entry[1] += data
                    try:
                        host, port, used = socks_address(entry[1])
                    except (IndexError, ValueError):
                        continue
                    destination = socket.create_connection((host, port))
                    entry[0] = destination
                    if self.version >= 2:
                        self.send_frame(OPENED, stream)
                    if entry[1][used:]:
                        destination.sendall(entry[1][used:])
                    threading.Thread(target=self.downstream, args=(stream, destination), daemon=True).start()
                elif data:
                    entry[0].sendall(data)
            elif command == END and stream in self.streams:
                destination = self.streams.pop(stream)[0]
                if destination is not None:
                    try:
                        destination.shutdown(socket.SHUT_WR)
                    except OSError:
                        pass
            elif command == PING:
                self.send_frame(PONG, stream)
            elif command in (0, PONG):
                pass
            else:
                return


def main():
    port, password, cert, key, count_file = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
    ending = None
    if len(sys.argv) > 6:
        kind, count = sys.argv[6].split(":")
        ending = (kind, int(count))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(64)
    sessions = 0
    lock = threading.Lock()

    def serve(raw):
        nonlocal sessions
        tls = None
        try:
            tls = context.wrap_socket(raw, server_side=True)
            with lock:
                sessions += 1
                with open(count_file, "w") as out:
                    out.write(str(sessions))
            Session(tls, password, ending).run()
        except (OSError, EOFError, ssl.SSLError, ValueError):
            pass
        finally:
            try:
                (tls or raw).close()
            except OSError:
                pass

    while True:
        raw, _ = listener.accept()
        threading.Thread(target=serve, args=(raw,), daemon=True).start()


if __name__ == "__main__":
    main()
