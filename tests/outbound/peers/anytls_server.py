#!/usr/bin/python3
"""An AnyTLS server for the outbound wire tests.

Written from the public description of the protocol: inside TLS the client sends
SHA-256(password), a 2-byte padding length and that many padding bytes; then frames
of command (1), stream id (4), length (2) and data. A stream opens with command 1;
its first data frame names the destination as a SOCKS address; the server answers a
version 2 client with command 7 (stream open) and relays data frames (command 2)
until either side ends the stream (command 3). Command 4 carries the client's
settings (answered with command 10), 8 and 9 are heartbeats, 0 is padding.

A stream to sp.v2.udp-over-tcp.arpa carries datagrams (UDP over TCP, version 2): an
is-connect byte and a SOCKS address, then frames of family (0 IPv4, 1 IPv6, 2 name),
address, port, payload length and payload, both ways; answers name their IPv4 sender.

Usage:
  anytls_server.py PORT PASSWORD CERT KEY [--scheme TEXT] [--heartbeat] [--alert TEXT] [--tls12]
    --scheme     send this padding scheme (command 6) after the client's settings
    --heartbeat  send a heartbeat request right after the stream opens
    --alert      answer the stream with an alert (command 5) carrying TEXT
    --tls12      speak TLS 1.2 at most
"""
import hashlib
import socket
import ssl
import struct
import sys
import threading

from peer_wire import recv_exact, serve_forever, uot_answer


def frame(cmd, sid, data=b""):
    return struct.pack(">BIH", cmd, sid, len(data)) + data


def read_frame(sock):
    cmd, sid, length = struct.unpack(">BIH", recv_exact(sock, 7))
    return cmd, sid, recv_exact(sock, length) if length else b""


def parse_address(data):
    """A SOCKS address: (host, port, bytes used)."""
    kind = data[0]
    if kind == 1:
        return socket.inet_ntop(socket.AF_INET, data[1:5]), struct.unpack(">H", data[5:7])[0], 7
    if kind == 3:
        n = data[1]
        return data[2:2 + n].decode(), struct.unpack(">H", data[2 + n:4 + n])[0], 4 + n
    if kind == 4:
        return socket.inet_ntop(socket.AF_INET6, data[1:17]), struct.unpack(">H", data[17:19])[0], 19
    raise ValueError("address type")


class Session:
    def __init__(self, client, options):
        self.client = client
        self.options = options
        self.lock = threading.Lock()
        self.upstream = None
        self.sid = None
        self.datagrams = None  # the UDP-over-TCP stream's unread bytes

    def pump_datagrams(self, sid):
        try:
            while True:
                data, sender = self.upstream.recvfrom(65535)
                self.send(frame(2, sid, uot_answer(data, sender)))
        except OSError:
            pass

    def take_datagrams(self, data):
        self.datagrams += data
        buf = self.datagrams
        if self.request_pending:
            try:
                _, _, used = parse_address(buf[1:])
            except (IndexError, ValueError):
                return
            buf = buf[1 + used:]
            self.request_pending = False
        while buf:
            family = buf[0]
            if family == 0 and len(buf) >= 7:
                host, at = socket.inet_ntoa(buf[1:5]), 5
            elif family == 2 and len(buf) >= 2 and len(buf) >= 2 + buf[1]:
                host, at = buf[2:2 + buf[1]].decode(), 2 + buf[1]
            elif family in (0, 2):
                break
            else:
                raise ValueError("family")
            if len(buf) < at + 4:
                break
            port, length = struct.unpack(">HH", buf[at:at + 4])
            if len(buf) < at + 4 + length:
                break
            self.upstream.sendto(buf[at + 4:at + 4 + length], (host, port))
            buf = buf[at + 4 + length:]
        self.datagrams = buf

    def send(self, data):
        with self.lock:
            self.client.sendall(data)

    def pump_down(self, sid):
        """The destination's bytes as data frames, then the end of the stream."""
        try:
            while True:
                data = self.upstream.recv(16384)
                if not data:
                    break
                self.send(frame(2, sid, data))
            self.send(frame(3, sid))
        except OSError:
            pass

    def run(self):
        auth = recv_exact(self.client, 34)
        if auth[:32] != hashlib.sha256(self.options["password"].encode()).digest():
            return
        recv_exact(self.client, struct.unpack(">H", auth[32:])[0])
        pending = b""
        while True:
            cmd, sid, data = read_frame(self.client)
            if cmd == 4:
                settings = dict(line.split("=", 1) for line in data.decode().split("\n") if "=" in line)
                if settings.get("v") == "2":
                    self.send(frame(10, 0, b"v=2"))
                if self.options.get("scheme"):
                    self.send(frame(6, 0, self.options["scheme"].encode()))
            elif cmd == 1:
                self.sid = sid
                pending = b""
            elif cmd == 2 and sid == self.sid:
                if self.upstream is None:
                    pending += data
                    try:
                        host, port, used = parse_address(pending)
                    except (IndexError, ValueError):
                        continue
                    if self.options.get("alert"):
                        self.send(frame(5, 0, self.options["alert"].encode()))
                        return
                    if host == "sp.v2.udp-over-tcp.arpa":
                        self.upstream = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                        self.upstream.bind(("127.0.0.1", 0))
                        self.datagrams, self.request_pending = b"", True
                        self.send(frame(7, sid))
                        threading.Thread(target=self.pump_datagrams, args=(sid,), daemon=True).start()
                        self.take_datagrams(pending[used:])
                        continue
                    self.upstream = socket.create_connection((host, port))
                    self.send(frame(7, sid))
                    if self.options.get("heartbeat"):
                        self.send(frame(8, sid))
                    rest = pending[used:]
                    if rest:
                        self.upstream.sendall(rest)
                    threading.Thread(target=self.pump_down, args=(sid,), daemon=True).start()
                elif self.datagrams is not None:
                    self.take_datagrams(data)
                elif data:
                    self.upstream.sendall(data)
            elif cmd == 3 and sid == self.sid and self.datagrams is not None:
                return
            elif cmd == 3 and sid == self.sid and self.upstream is not None:
                self.upstream.shutdown(socket.SHUT_WR)
            elif cmd == 8:
                self.send(frame(9, sid))
            elif cmd in (0, 9):
                pass
            else:
                return


def serve(raw, context, options):
    client = None
    try:
        client = context.wrap_socket(raw, server_side=True)
        Session(client, options).run()
    except (OSError, EOFError, ssl.SSLError, ValueError):
        pass
    finally:
        try:
            (client or raw).close()
        except OSError:
            pass


def main():
    args = sys.argv[1:]
    options = {"heartbeat": False}
    for flag in ("--scheme", "--alert"):
        if flag in args:
            i = args.index(flag)
            options[flag[2:]] = args[i + 1]
            del args[i:i + 2]
    if "--heartbeat" in args:
        options["heartbeat"] = True
        args.remove("--heartbeat")
    tls12 = "--tls12" in args
    if tls12:
        args.remove("--tls12")
    port, options["password"], cert, key = int(args[0]), args[1], args[2], args[3]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    if tls12:
        context.maximum_version = ssl.TLSVersion.TLSv1_2
    serve_forever(port, serve, context, options)


if __name__ == "__main__":
    main()
