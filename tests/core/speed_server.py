#!/usr/bin/env python3
"""Plain HTTP server for the download-speed test, on 127.0.0.1.

    speed_server.py --port-file F [--cert C --key K]

GET <prefix>/lib/256k.bytes answers 262,144 bytes. The prefix /slow waits one second
before answering; /hang never answers. With a certificate and its key it speaks HTTPS."""
import argparse
import http.server
import os
import ssl
import time

SIZE = 256 * 1024


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if not self.path.endswith("/lib/256k.bytes"):
            self.send_error(404)
            return
        if self.path.startswith("/hang/"):
            time.sleep(60)
            return
        if self.path.startswith("/slow/"):
            time.sleep(1)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(SIZE))
        self.end_headers()
        self.wfile.write(b"z" * SIZE)


parser = argparse.ArgumentParser()
parser.add_argument("--port-file", required=True)
parser.add_argument("--cert")
parser.add_argument("--key")
args = parser.parse_args()
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
if args.cert:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
with open(args.port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(args.port_file + ".tmp", args.port_file)
server.serve_forever()
