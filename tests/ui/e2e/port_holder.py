"""Another program on a port the page used: every request gets a page of its own (200),
marked as the application marks its page (X-Pellumo-Page: 1, as anyone can), and its
request line is appended to the log file.
Usage: port_holder.py <port> <log file>"""
import http.server
import sys

port, log = int(sys.argv[1]), sys.argv[2]


class Holder(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(log, "a") as out:
            out.write(self.requestline + "\n")
        body = b"<!doctype html><title>Another program</title><p>Not the page you asked for.</p>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("X-Pellumo-Page", "1")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


http.server.ThreadingHTTPServer(("127.0.0.1", port), Holder).serve_forever()
