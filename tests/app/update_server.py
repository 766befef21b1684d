#!/usr/bin/env python3
"""A local https server for the updater tests: serves a folder on 127.0.0.1 with its own certificate.

  update_server.py ROOT CERT KEY     prints the port, then serves until killed

Paths under /truncated/ announce the file's whole length but send half of it and close; paths
under /stall/ send the headers and then nothing; under /chunked/ the body comes in chunks of 16 KB
without a length. Byte ranges are served for resumed downloads.
"""
import http.server
import os
import ssl
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path
        mode = ""
        for prefix in ("/truncated/", "/stall/", "/chunked/"):
            if path.startswith(prefix):
                mode, path = prefix.strip("/"), "/" + path[len(prefix):]
        file = os.path.join(self.server.root, path.lstrip("/"))
        if not os.path.isfile(file):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(file, "rb") as f:
            data = f.read()
        start = 0
        rng = self.headers.get("Range")
        if rng and rng.startswith("bytes=") and rng.endswith("-"):
            start = int(rng[6:-1])
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))
        else:
            self.send_response(200)
        body = data[start:]
        if mode == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        if mode == "chunked":
            try:
                for at in range(0, len(body), 16384):
                    part = body[at:at + 16384]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                    self.wfile.flush()
                self.wfile.write(b"0\r\n\r\n")
                self.wfile.flush()
            except OSError:
                pass  # the client stopped taking
            self.close_connection = True
            return
        if mode == "stall":
            time.sleep(60)
            return
        if mode == "truncated":
            body = body[:len(body) // 2]
        self.wfile.write(body)
        self.wfile.flush()
        self.close_connection = True


def main():
    root, cert, key = sys.argv[1:4]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.root = root
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
