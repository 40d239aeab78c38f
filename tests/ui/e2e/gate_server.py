"""A gate for a script that must wait for the page: GET /gate answers "open" once the
file given exists, else "shut" after holding the request for up to two seconds.
Usage: gate_server.py <address> <port> <file>"""
import http.server
import os
import sys
import time

address, port, gate = sys.argv[1], int(sys.argv[2]), sys.argv[3]


class Gate(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        deadline = time.monotonic() + 2
        while not os.path.exists(gate) and time.monotonic() < deadline:
            time.sleep(0.05)
        body = b"open" if os.path.exists(gate) else b"shut"
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


http.server.ThreadingHTTPServer((address, port), Gate).serve_forever()
