# An HTTP/1.0 origin whose bodies have no length: the close frames them. "/close"
# sends part of a body and closes; "/reset" sends the same and then resets the
# connection (SO_LINGER 0); "/stream" sends until the connection goes; a HEAD gets the
# head alone (a latency check's answer). Usage:
# aborting_origin.py ADDRESS PORT
import socket
import struct
import sys
import threading
import time

BODY = 300000


def serve(connection):
    request = b""
    while b"\r\n\r\n" not in request:
        data = connection.recv(4096)
        if not data:
            connection.close()
            return
        request += data
    path = request.split(b" ")[1]
    connection.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n")
    if request.startswith(b"HEAD "):
        connection.close()
        return
    try:
        if path == b"/stream":
            block = b"s" * 65536
            while True:
                connection.sendall(block)
        connection.sendall(b"b" * BODY)
        # The body is on its way before the end comes.
        time.sleep(0.5)
        if path == b"/reset":
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    connection.close()


listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind((sys.argv[1], int(sys.argv[2])))
listener.listen(16)
while True:
    threading.Thread(target=serve, args=(listener.accept()[0],), daemon=True).start()
