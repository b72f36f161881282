#!/usr/bin/env python3
"""Loopback file server for the transfer rows' tests, over HTTP and HTTPS.

Prints one JSON line {"http", "https", "ca"} once both listen on 127.0.0.1, then
serves until its standard input ends. The HTTPS side uses a throw-away CA made
with the openssl tool (the update server's own).

  /data/NAME?size=N[&rate=BYTES_PER_S]  N deterministic bytes, optionally paced
  /html                                 an error page (text/html; charset=UTF-8)
  /json                                 a recorder error {"ZRRETURN_CODE": -21}
  /empty                                a 200 answer with no body
  /status?code=N                        an N answer whose body looks like a file
"""
import json
import shutil
import ssl
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from urllib.parse import parse_qs, urlparse

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from zrupdateserver import make_tls  # noqa: E402


def content(size):
    return bytes((i * 7) % 251 for i in range(size))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, kind, body, status=200):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urlparse(self.path)
        query = parse_qs(url.query)
        if url.path == "/html":
            return self.answer("text/html; charset=UTF-8",
                               b"<html><body><b>Erreur 500</b> <img src=x></body></html>")
        if url.path == "/json":
            return self.answer("application/json", json.dumps({"ZRRETURN_CODE": -21}).encode())
        if url.path == "/empty":
            return self.answer("application/octet-stream", b"")
        if url.path == "/status":
            return self.answer("application/octet-stream", b"Not found",
                               int(query.get("code", ["404"])[0]))
        if not url.path.startswith("/data/"):
            self.send_error(404)
            return
        body = content(int(query.get("size", ["1000"])[0]))
        rate = int(query.get("rate", ["0"])[0])
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        step = 4096
        try:
            for at in range(0, len(body), step):
                self.wfile.write(body[at:at + step])
                self.wfile.flush()
                if rate:
                    time.sleep(step / rate)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass


def main():
    work = Path(tempfile.mkdtemp(prefix="zrtransfer"))
    try:
        serve(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def serve(work):
    make_tls(work)
    plain = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    secure = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(work / "server.pem", work / "server.key")
    secure.socket = context.wrap_socket(secure.socket, server_side=True)
    for server in (plain, secure):
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps({"http": f"http://127.0.0.1:{plain.server_address[1]}",
                      "https": f"https://127.0.0.1:{secure.server_address[1]}",
                      "ca": str(work / "ca.pem")}), flush=True)
    while sys.stdin.buffer.read(4096):
        pass


if __name__ == "__main__":
    main()
