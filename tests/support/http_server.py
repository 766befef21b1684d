#!/usr/bin/env python3
"""A local HTTP server for the download tests: 127.0.0.1 only, on a free port it prints first."""
import gzip
import http.server
import sys
import time
import urllib.parse

BODY = bytes(range(256)) * 4096  # 1 MiB with a known pattern


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, body, extra=()):
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path.split("?")[0]
        if path == "/file" or path.startswith("/img/"):
            # The file named by the query part, whatever the path says.
            name = urllib.parse.unquote(self.path.split("?", 1)[1]) if "?" in self.path else ""
            try:
                with open(name, "rb") as f:
                    self.send_body(f.read())
            except OSError:
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
        elif path == "/pattern":
            self.send_body(BODY)
        elif path == "/gzip":
            self.send_body(gzip.compress(BODY), [("Content-Encoding", "gzip")])
        elif path == "/gzip-bomb":
            # 64 MiB of zeros in about 64 KB: only the decoded size can stop it.
            self.send_body(gzip.compress(bytes(64 << 20), 9), [("Content-Encoding", "gzip")])
        elif path == "/paced":
            # Known length, sent in pieces so that the progress moves and a cancel lands mid-way.
            self.send_response(200)
            self.send_header("Content-Length", str(len(BODY)))
            self.end_headers()
            for i in range(0, len(BODY), 16384):
                self.wfile.write(BODY[i:i + 16384])
                self.wfile.flush()
                time.sleep(0.02)
        elif path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"x" * 10)
            self.wfile.flush()
            time.sleep(4)
        elif path == "/drip":
            # Two bytes a second, never a stall: only an overall deadline ends it.
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            try:
                for _ in range(20):
                    self.wfile.write(b"zz")
                    self.wfile.flush()
                    time.sleep(1)
            except OSError:
                pass
            self.close_connection = True
        elif path == "/endless":
            # No length announced: only the size limit stops it.
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            chunk = b"y" * 65536
            try:
                for _ in range(4096):
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
            except OSError:
                pass
        elif path == "/loop":
            self.send_response(302)
            self.send_header("Location", "/loop")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path == "/to-pattern":
            self.send_response(302)
            self.send_header("Location", "/pattern")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path == "/to-file-scheme":
            self.send_response(302)
            self.send_header("Location", "file:///etc/passwd")
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            self.send_response(404)
            self.send_header("Content-Length", "9")
            self.end_headers()
            self.wfile.write(b"not found")


class Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass  # clients that hang up on purpose


server = Server(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
