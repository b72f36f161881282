#!/usr/bin/env python3
"""Every peer of the program that sees a secret, in one loopback server for the secrets
test: a recorder (stream and files), cameras, the crash server, the app catalogue and a
speed-test file. It listens on 127.0.0.1, writes its port to --port-file and keeps each
crash upload it receives in --dir as upload-N.bin.

The answer depends on the first path segment: "ok" answers as the peer would, "deny"
refuses (401 with a challenge), "fail" (and "json" for files) answers with the peer's
error form. The second segment names the service: stream, file, crash, catalogue,
bytes. Any other path is a camera's: the mode is the text of the file "mode" in --dir,
and a SOAP envelope gets a SOAP answer.
"""
import argparse
import itertools
import json
import os
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SOAP_OK = (b'<?xml version="1.0"?><s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" '
           b'xmlns:tt="http://www.onvif.org/ver10/schema"><s:Body><tds:GetSystemDateAndTimeResponse '
           b'xmlns:tds="http://www.onvif.org/ver10/device/wsdl"><tds:SystemDateAndTime><tt:UTCDateTime>'
           b'<tt:Time><tt:Hour>10</tt:Hour><tt:Minute>0</tt:Minute><tt:Second>0</tt:Second></tt:Time>'
           b'<tt:Date><tt:Year>2026</tt:Year><tt:Month>1</tt:Month><tt:Day>2</tt:Day></tt:Date>'
           b'</tt:UTCDateTime></tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse></s:Body></s:Envelope>')
SOAP_FAULT = (b'<?xml version="1.0"?><s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" '
              b'xmlns:ter="http://www.onvif.org/ver10/error"><s:Body><s:Fault><s:Code><s:Value>s:Sender</s:Value>'
              b'<s:Subcode><s:Value>ter:NotAuthorized</s:Value></s:Subcode></s:Code><s:Reason>'
              b'<s:Text xml:lang="en">Sender not Authorized</s:Text></s:Reason></s:Fault></s:Body></s:Envelope>')


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    uploads = itertools.count(1)
    lock = threading.Lock()

    def log_message(self, *args):
        pass

    def reply(self, status, ctype, body, extra=()):
        self.send_response(status)
        if ctype:
            self.send_header("Content-Type", ctype)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        parts = self.path.split("?", 1)[0].strip("/").split("/")
        mode = parts[0] if parts else ""
        service = parts[1] if len(parts) > 1 else ""
        if mode not in ("ok", "deny", "fail", "json"):
            # A camera's own paths: the mode the test last wrote to the file "mode".
            try:
                with open(os.path.join(self.server.dir, "mode")) as f:
                    mode = f.read().strip()
            except OSError:
                mode = "ok"
            service = "soap" if b"Envelope" in body else "camera"
        if mode == "deny":
            self.reply(401, "text/html", b"<html><body><h1>401 Unauthorized</h1></body></html>",
                       [("WWW-Authenticate", 'Basic realm="peer"')])
            return
        if service == "crash":
            with Handler.lock:
                name = os.path.join(self.server.dir, "upload-%d.bin" % next(Handler.uploads))
            with open(name, "wb") as f:
                f.write(body)
            if mode == "ok":
                self.reply(200, "application/json", b'{"datas":{"status":"OK"}}')
            else:
                self.reply(500, "application/json", b'{"datas":{"status":"KO"}}')
        elif service == "stream":
            if mode != "ok":
                self.reply(200, "text/plain", b"ERROR: bad key\n")
                return
            self.send_response(200)
            self.send_header("Content-Type", "multipart/x-mixed-replace; boundary=myboundary")
            self.end_headers()
            for i in range(3):
                picture = b"\x00\x00\x00\x01" + bytes([0x65, i]) * 8
                self.wfile.write(b"--myboundary\r\nContent-Type: frame/h264\r\nContent-Length: %d\r\n"
                                 b"Timestamp: 2026010210000%d000\r\n\r\n" % (len(picture), i) + picture + b"\r\n")
        elif service == "file":
            if mode == "ok":
                self.reply(200, "application/force-download", b"x" * 4096)
            elif mode == "json":
                self.reply(404, "text/json", b'{"ZRRETURN_CODE":"ZRERR_NOFILE"}')
            else:
                self.reply(500, "text/html", b"<html>500 Internal Server Error</html>")
        elif service == "soap":
            self.reply(200 if mode == "ok" else 400, "application/soap+xml",
                       SOAP_OK if mode == "ok" else SOAP_FAULT)
        elif service == "catalogue":
            answer = {"zrreturncode": 0 if mode == "ok" else 1,
                      "1": {"name": "ZRPlayer-9.9.9.AppImage", "arch": "linux/64",
                            "url": "http://127.0.0.1:%d/ok/bytes/ZRPlayer-9.9.9.AppImage"
                                   % self.server.server_port,
                            "download_link": "/ok/bytes/ZRPlayer-9.9.9.AppImage"}}
            self.reply(200, "application/json", json.dumps(answer).encode())
        elif service == "bytes":
            self.reply(200 if mode == "ok" else 404, "application/octet-stream", b"z" * 65536)
        else:
            self.reply(200 if mode == "ok" else 500, "text/plain", b"OK\r\n" if mode == "ok" else b"NG: Error\r\n")

    do_GET = do_POST = do_PUT = handle_any


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--dir", required=True)
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.dir = args.dir
    server.daemon_threads = True
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(server.server_port))
    os.replace(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
