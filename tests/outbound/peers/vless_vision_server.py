#!/usr/bin/python3
"""A VLESS server with the "xtls-rprx-vision" flow, for the outbound wire tests.

Written from the public descriptions of VLESS and of the vision padding. Inside TLS
the client sends version 0, its 16-byte id, add-ons (a protobuf message whose field 1
names the flow), command 1 (TCP), port, address type (1 IPv4, 2 domain, 3 IPv6) and
address. With the flow each direction then begins with padded blocks: the first block
of a direction is led by the 16-byte id; a block is command (1), content length (2),
padding length (2), content, padding. Command 0 means more padded blocks follow, 1
that the direction goes on unpadded, 2 that it goes on unpadded and outside the outer
TLS (the raw bytes of the inner TLS connection straight on TCP).

The outer TLS runs over memory buffers so that the switch to raw TCP can pick up the
bytes that follow the last TLS record exactly.

Command 3 (mux) carries datagrams as XUDP frames inside the (padded) stream: metadata
length (2), then session id (2), status (1 new, 2 keep, 3 end, 4 keep-alive), option
(bit 0: data follows), and for new and keep frames network (2 = UDP), port, address
type (1 IPv4, 2 domain, 3 IPv6) and address, a new frame ending with an 8-byte global
id; data frames then carry a length (2) and the data. Answers are keep frames naming
their IPv4 sender.

Usage: vless_vision_server.py PORT UUID CERT KEY [--pad N] [--xudp-noise]
  --pad N        send the first N answer blocks padded (the last of them with command 1);
                 default 3
  --xudp-noise   put a keep-alive frame of another session, with data, before every
                 datagram answer (a client skips it whole)
"""
import os
import select
import socket
import ssl
import struct
import sys
import threading
import uuid as uuidlib


class Outer:
    """The outer TLS of one client, switchable to raw TCP on the reading side."""

    def __init__(self, sock, context):
        self.sock = sock
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        self.tls = context.wrap_bio(self.incoming, self.outgoing, server_side=True)
        self.raw = False

    def flush(self):
        data = self.outgoing.read()
        if data:
            self.sock.sendall(data)

    def handshake(self):
        while True:
            try:
                self.tls.do_handshake()
                self.flush()
                return
            except ssl.SSLWantReadError:
                self.flush()
                data = self.sock.recv(65536)
                if not data:
                    raise EOFError
                self.incoming.write(data)

    def read_records(self):
        """Plaintext of whole TLS records already buffered, one element each."""
        out = []
        while True:
            try:
                data = self.tls.read(65536)
            except ssl.SSLWantReadError:
                break
            except ssl.SSLZeroReturnError:
                out.append(None)
                break
            if not data:
                # An empty read is the client's close_notify (no data raises instead).
                out.append(None)
                break
            out.append(data)
        self.flush()
        return out

    def take_unread(self):
        """Bytes received but not yet taken by TLS: raw bytes once the client went direct."""
        return self.incoming.read()

    def write(self, data):
        self.tls.write(data)
        self.flush()


class VisionReader:
    """Removes the client's padding blocks."""

    def __init__(self, uid):
        self.uid = uid
        self.state = 3  # 3: nothing yet, 0: padded, 1: unpadded, 2: direct
        self.buffer = b""

    def feed(self, data):
        if self.state in (1, 2):
            return data
        self.buffer += data
        out = b""
        while self.state in (0, 3):
            lead = 16 if self.state == 3 else 0
            if len(self.buffer) < lead + 5:
                break
            if lead and self.buffer[:16] != self.uid:
                raise ValueError("id")
            cmd, length, padding = struct.unpack(">BHH", self.buffer[lead:lead + 5])
            if cmd > 2:
                raise ValueError("command")
            end = lead + 5 + length + padding
            if len(self.buffer) < end:
                break
            out += self.buffer[lead + 5:lead + 5 + length]
            self.buffer = self.buffer[end:]
            self.state = cmd
        if self.state in (1, 2):
            out += self.buffer
            self.buffer = b""
        return out


def parse_head(data):
    """(flow, host, port, bytes used) or None while incomplete."""
    if len(data) < 18:
        return None
    m = data[17]
    p = 18 + m
    if len(data) < p + 4:
        return None
    addons = data[18:p]
    flow = b""
    if len(addons) >= 2 and addons[0] == 0x0A:
        flow = addons[2:2 + addons[1]]
    if data[p] == 3:
        # Mux: the destinations travel in the XUDP frames.
        return flow, None, None, p + 1
    cmd, port, kind = data[p], struct.unpack(">H", data[p + 1:p + 3])[0], data[p + 3]
    if cmd != 1:
        raise ValueError("command")
    q = p + 4
    if kind == 1:
        if len(data) < q + 4:
            return None
        return flow, socket.inet_ntop(socket.AF_INET, data[q:q + 4]), port, q + 4
    if kind == 2:
        if len(data) < q + 1 or len(data) < q + 1 + data[q]:
            return None
        return flow, data[q + 1:q + 1 + data[q]].decode(), port, q + 1 + data[q]
    if kind == 3:
        if len(data) < q + 16:
            return None
        return flow, socket.inet_ntop(socket.AF_INET6, data[q:q + 16]), port, q + 16
    raise ValueError("address")


class Answer:
    """The answer direction: the response head, then padded blocks, then plain bytes."""

    def __init__(self, outer, uid, pad_blocks):
        self.outer = outer
        self.uid = uid
        self.pad_blocks = pad_blocks if uid else 0
        self.sent_blocks = 0
        self.head_sent = False

    def send(self, data):
        out = b"" if self.head_sent else b"\x00\x00"
        self.head_sent = True
        if self.sent_blocks < self.pad_blocks:
            self.sent_blocks += 1
            cmd = 1 if self.sent_blocks == self.pad_blocks else 0
            lead = self.uid if self.sent_blocks == 1 else b""
            padding = os.urandom(1)[0]
            out += lead + struct.pack(">BHH", cmd, len(data), padding) + data + bytes(padding)
        else:
            out += data
        self.outer.write(out)


class XUDP:
    """The client's XUDP frames, sent on as datagrams."""

    def __init__(self, upstream):
        self.upstream = upstream
        self.buffer = b""

    def feed(self, data):
        self.buffer += data
        while len(self.buffer) >= 2:
            meta = struct.unpack(">H", self.buffer[:2])[0]
            if len(self.buffer) < 2 + meta:
                return
            m = self.buffer[2:2 + meta]
            status, option = m[2], m[3]
            end = 2 + meta
            length = 0
            if option & 1:
                if len(self.buffer) < end + 2:
                    return
                length = struct.unpack(">H", self.buffer[end:end + 2])[0]
                if len(self.buffer) < end + 2 + length:
                    return
            data_bytes = self.buffer[end + 2:end + 2 + length]
            self.buffer = self.buffer[end + (2 + length if option & 1 else 0):]
            if status not in (1, 2) or not option & 1:
                continue
            if m[4] != 2:
                raise ValueError("network")
            port, kind = struct.unpack(">H", m[5:7])[0], m[7]
            if kind == 1:
                host = socket.inet_ntoa(m[8:12])
            elif kind == 2:
                host = m[9:9 + m[8]].decode()
            else:
                raise ValueError("address")
            self.upstream.sendto(data_bytes, (host, port))


def xudp_answer(data, sender, noise):
    out = b""
    if noise:
        junk = b"skip me"
        out += struct.pack(">HHBB", 4, 7, 4, 1) + struct.pack(">H", len(junk)) + junk
    meta = struct.pack(">HBBBH", 0, 2, 1, 2, sender[1]) + bytes([1]) + socket.inet_aton(sender[0])
    return out + struct.pack(">H", len(meta)) + meta + struct.pack(">H", len(data)) + data


def serve(sock, context, uid, pad_blocks, noise=False):
    outer = Outer(sock, context)
    upstream = None
    try:
        outer.handshake()
        received = b""
        head = None
        while head is None:
            for record in outer.read_records():
                if record is None:
                    return
                received += record
            head = parse_head(received)
            if head is None:
                data = sock.recv(65536)
                if not data:
                    return
                outer.incoming.write(data)
        flow, host, port, used = head
        if received[1:17] != uid:
            return
        vision = flow == b"xtls-rprx-vision"
        reader = VisionReader(uid) if vision else None
        mux = None
        if host is None:
            upstream = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            upstream.bind(("127.0.0.1", 0))
            mux = XUDP(upstream)
        else:
            upstream = socket.create_connection((host, port))
        early = received[used:]

        def to_upstream(data):
            if reader:
                data = reader.feed(data)
            if data and mux:
                mux.feed(data)
            elif data:
                upstream.sendall(data)

        if early:
            to_upstream(early)
        answer = Answer(outer, uid if vision else None, pad_blocks)
        while True:
            readable, _, _ = select.select([sock, upstream], [], [])
            if sock in readable:
                data = sock.recv(65536)
                if not data:
                    # The client is done sending; keep answering until the destination ends.
                    upstream.shutdown(socket.SHUT_WR)
                    while True:
                        data = upstream.recv(16384)
                        if not data:
                            return
                        answer.send(data)
                if outer.raw:
                    upstream.sendall(data)
                else:
                    outer.incoming.write(data)
                    for record in outer.read_records():
                        if record is None:
                            upstream.shutdown(socket.SHUT_WR)
                            break
                        to_upstream(record)
                        if reader and reader.state == 2:
                            # Everything after the record that switched is the inner
                            # connection's raw bytes.
                            outer.raw = True
                            rest = outer.take_unread()
                            if rest:
                                upstream.sendall(rest)
                            break
            if upstream in readable and mux:
                data, sender = upstream.recvfrom(65535)
                answer.send(xudp_answer(data, sender, noise))
            elif upstream in readable:
                data = upstream.recv(16384)
                if not data:
                    try:
                        outer.tls.unwrap()
                    except ssl.SSLError:
                        pass
                    outer.flush()
                    return
                answer.send(data)
    except (OSError, EOFError, ValueError, ssl.SSLError):
        pass
    finally:
        if upstream is not None:
            upstream.close()
        sock.close()


def main():
    args = sys.argv[1:]
    pad_blocks = 3
    if "--pad" in args:
        i = args.index("--pad")
        pad_blocks = int(args[i + 1])
        del args[i:i + 2]
    noise = "--xudp-noise" in args
    if noise:
        args.remove("--xudp-noise")
    port, uid, cert, key = int(args[0]), uuidlib.UUID(args[1]).bytes, args[2], args[3]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    while True:
        sock, _ = listener.accept()
        threading.Thread(target=serve, args=(sock, context, uid, pad_blocks, noise), daemon=True).start()


if __name__ == "__main__":
    main()
