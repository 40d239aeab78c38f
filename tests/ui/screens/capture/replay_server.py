# The replay tests' loopback HTTP server: writes each request as it came (head and
# body bytes) to <folder>/request-<n>, answers 200 with a small text body.
# Usage: python3 replay_server.py <folder> <port file>
import os
import socket
import sys

folder, port_file = sys.argv[1], sys.argv[2]
server = socket.socket()
server.bind(('127.0.0.1', 0))
server.listen(8)
with open(port_file + '.tmp', 'w') as f:
    f.write(str(server.getsockname()[1]))
os.rename(port_file + '.tmp', port_file)
count = 0
while True:
    client, _ = server.accept()
    data = b''
    while b'\r\n\r\n' not in data:
        chunk = client.recv(65536)
        if not chunk:
            break
        data += chunk
    head, _, body = data.partition(b'\r\n\r\n')
    length = 0
    for line in head.split(b'\r\n')[1:]:
        name, _, value = line.partition(b':')
        if name.strip().lower() == b'content-length':
            length = int(value.strip())
    while len(body) < length:
        chunk = client.recv(65536)
        if not chunk:
            break
        body += chunk
    count += 1
    with open(os.path.join(folder, 'request-%d' % count), 'wb') as f:
        f.write(head + b'\r\n\r\n' + body)
    answer = b'replayed \xc3\xa9'
    client.sendall(b'HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nX-Test: yes\r\n'
                   b'Content-Length: ' + str(len(answer)).encode() + b'\r\nConnection: close\r\n\r\n' + answer)
    client.close()
