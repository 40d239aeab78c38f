# One GET of /small over a connected socket, read to the server's end.
def fetch_small(s, size):
    """Sends the request, reads until the server closes; whether the whole file came."""
    s.sendall(b'GET /small HTTP/1.0\r\nHost: x\r\n\r\n')
    data = b''
    while True:
        b = s.recv(65536)
        if not b:
            break
        data += b
    s.close()
    body = data.split(b'\r\n\r\n', 1)[1] if b'\r\n\r\n' in data else b''
    return data.startswith(b'HTTP/1.0 200') and len(body) == size
