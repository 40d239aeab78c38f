#!/usr/bin/python3
"""Proxies that hand the client the destination's first bytes in the same write as
their own answer, for destinations that speak first (a greeting).

Written from the public descriptions of HTTP CONNECT (RFC 9110), SOCKS5 (RFC 1928)
and WebSocket (RFC 6455) with the Trojan request head. In every mode the proxy
connects to the destination first, waits for its greeting and sends it right behind
its answer:
  http    "HTTP/1.1 200 ..." and the greeting in one write
  socks5  the CONNECT reply cut into 4 and 6 bytes, the greeting in the second write
  ws      the "101" answer and the greeting as a binary frame in one write; the
          client's frames carry a Trojan request, whose head is dropped
Usage: first_speaker_proxy.py PORT MODE DESTINATION_PORT
"""
import base64
import hashlib
import socket
import struct
import sys
import threading
import time

from peer_wire import recv_exact, serve_forever

WS_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def recv_head(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            raise EOFError
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    return head, rest


def relay(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
        sink.shutdown(socket.SHUT_WR)
    except OSError:
        pass


def frame(payload):
    n = len(payload)
    if n < 126:
        head = struct.pack(">BB", 0x82, n)
    elif n < 65536:
        head = struct.pack(">BBH", 0x82, 126, n)
    else:
        head = struct.pack(">BBQ", 0x82, 127, n)
    return head + payload


class FrameReader:
    """The payload of the client's masked frames, as one byte stream."""

    def __init__(self, sock, early):
        self.sock = sock
        self.buffer = early

    def _need(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError
            self.buffer += chunk

    def read(self):
        self._need(2)
        opcode, length = self.buffer[0] & 0x0F, self.buffer[1] & 0x7F
        at = 2
        if length == 126:
            self._need(4)
            length, at = struct.unpack(">H", self.buffer[2:4])[0], 4
        elif length == 127:
            self._need(10)
            length, at = struct.unpack(">Q", self.buffer[2:10])[0], 10
        self._need(at + 4 + length)
        mask = self.buffer[at:at + 4]
        body = bytes(b ^ mask[i % 4] for i, b in enumerate(self.buffer[at + 4:at + 4 + length]))
        self.buffer = self.buffer[at + 4 + length:]
        if opcode == 8:
            raise EOFError
        return body


def serve_ws(client, destination_port):
    head, early = recv_head(client)
    key = b""
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"sec-websocket-key:"):
            key = line.split(b":", 1)[1].strip()
    upstream = socket.create_connection(("127.0.0.1", destination_port))
    greeting = upstream.recv(65536)
    accept = base64.b64encode(hashlib.sha1(key + WS_GUID).digest())
    client.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n" + frame(greeting))

    def down():
        try:
            while True:
                data = upstream.recv(65536)
                if not data:
                    break
                client.sendall(frame(data))
        except OSError:
            pass

    downward = threading.Thread(target=down, daemon=True)
    downward.start()
    reader = FrameReader(client, early)
    stream = b""
    # The Trojan head: 56 key characters, CR LF, command, address, port, CR LF.
    while True:
        stream += reader.read()
        if len(stream) >= 60 and stream[58] in (1, 3):
            kind = stream[59]
            if kind == 3 and len(stream) > 60:
                end = 61 + stream[60] + 2 + 2
            elif kind == 1:
                end = 60 + 4 + 2 + 2
            else:
                end = 60 + 16 + 2 + 2
            if len(stream) >= end:
                stream = stream[end:]
                break
    if stream:
        upstream.sendall(stream)
    try:
        while True:
            upstream.sendall(reader.read())
    except (EOFError, OSError):
        pass
    try:
        upstream.shutdown(socket.SHUT_WR)
    except OSError:
        pass
    downward.join()


def serve(client, mode, destination_port):
    try:
        if mode == "ws":
            serve_ws(client, destination_port)
            return
        if mode == "http":
            recv_head(client)
            upstream = socket.create_connection(("127.0.0.1", destination_port))
            greeting = upstream.recv(65536)
            client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n" + greeting)
        else:
            greeting = recv_exact(client, 2)
            recv_exact(client, greeting[1])
            client.sendall(b"\x05\x00")
            request = recv_exact(client, 5)
            recv_exact(client, request[4] + 2)
            upstream = socket.create_connection(("127.0.0.1", destination_port))
            greeting = upstream.recv(65536)
            client.sendall(b"\x05\x00\x00\x01")
            time.sleep(0.05)
            client.sendall(socket.inet_aton("127.0.0.1") + struct.pack(">H", destination_port) + greeting)
        downward = threading.Thread(target=relay, args=(upstream, client), daemon=True)
        downward.start()
        relay(client, upstream)
        downward.join()
    except (OSError, EOFError):
        pass
    finally:
        client.close()


def main():
    port, mode, destination_port = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    serve_forever(port, serve, mode, destination_port)


if __name__ == "__main__":
    main()
