#!/usr/bin/env python3
"""Loopback HTTPS endpoint for snapshot uploads, with a throw-away CA.

Prints one JSON line with its address and CA file, then one JSON line per POST it
receives: the cookie and set-cookie request headers and the parts of the multipart
form (name, file name, content type, size, and the text of the text parts). Runs until
its standard input closes.
"""

import json
import ssl
import sys
import tempfile
import threading
from email.parser import BytesParser
from email.policy import HTTP
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from zrupdateserver import make_tls  # noqa: E402

LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        head = f"Content-Type: {self.headers.get('Content-Type', '')}\r\n\r\n".encode()
        message = BytesParser(policy=HTTP).parsebytes(head + body)
        parts = []
        if message.is_multipart():
            for part in message.iter_parts():
                data = part.get_payload(decode=True) or b""
                entry = {"name": part.get_param("name", header="content-disposition"),
                         "filename": part.get_filename(),
                         "type": part.get("Content-Type"),
                         "size": len(data),
                         "jpeg": data[:3] == b"\xff\xd8\xff"}
                if part.get_filename() is None:
                    entry["text"] = data.decode("latin-1")
                parts.append(entry)
        report = {"path": self.path, "multipart": message.is_multipart(),
                  "cookie": self.headers.get("Cookie"), "set_cookie": self.headers.get("Set-Cookie"),
                  "parts": parts}
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"OK")
        with LOCK:
            print(json.dumps(report), flush=True)


def main():
    with tempfile.TemporaryDirectory() as work:
        tls = Path(work)
        make_tls(tls)
        server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(tls / "server.pem", tls / "server.key")
        server.socket = context.wrap_socket(server.socket, server_side=True)
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
        print(json.dumps({"https": f"https://127.0.0.1:{server.server_address[1]}", "ca": str(tls / "ca.pem")}),
              flush=True)
        while sys.stdin.buffer.read(4096):
            pass


if __name__ == "__main__":
    main()
