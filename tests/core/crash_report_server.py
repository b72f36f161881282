#!/usr/bin/env python3
"""Crash-report server for the upload tests, on 127.0.0.1 over TLS.

    crash_report_server.py --port-file F --cert C --key K --record DIR

The first component of the request path names the reply (see REPLIES), as in
POST /parts-ok/traitement. Each request is parsed as a multipart form and recorded
in DIR/<n>.json: the fields, each file part's file name, size and SHA-256, whether
each digest field matches its part, the order of the parts, and whether
Content-Length matched the body."""
import argparse
import email.parser
import email.policy
import hashlib
import http.server
import json
import os
import ssl
import threading
import time

REPLIES = {
    "datas-ok": {"datas": {"status": "ok", "debug": {"uploads": []}}},
    "datas-listed": {"datas": {"status": "OK", "debug": {"uploads": ["/srv/x/abc.dmp", "/srv/x/zrlogfile.log"]}}},
    "parts-ok": {"upload_file_minidump": {"status": "OK"}, "upload_file_log": {"status": "OK"}},
    "already-there": {
        "upload_file_minidump": {"status": "ERROR", "status_info": {"error_code": 4}},
        "upload_file_log": {"status": "ERROR", "status_info": {"error_code": 4}},
    },
    "refused": {
        "upload_file_minidump": {"status": "ERROR", "status_info": {"error_code": 3}},
        "upload_file_log": {"status": "ERROR", "status_info": {"error_code": 3}},
    },
    "html": "<html><body>502 Bad Gateway</body></html>",
    "timeout": None,
}

counter = 0
counter_lock = threading.Lock()


def parse(content_type, body):
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
    fields, files, order = {}, {}, []
    for part in message.iter_parts():
        name = part.get_param("name", header="content-disposition")
        order.append(name)
        payload = part.get_payload(decode=True)
        filename = part.get_param("filename", header="content-disposition")
        if filename is None:
            fields[name] = payload.decode("utf-8")
        else:
            files[name] = {"filename": filename, "size": len(payload),
                           "sha256": hashlib.sha256(payload).hexdigest()}
    return fields, files, order


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_POST(self):
        global counter
        reply_name = self.path.strip("/").split("/")[0]
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        fields, files, order = parse(self.headers.get("Content-Type", ""), body)
        record = {
            "path": self.path,
            "content_length_ok": length == len(body),
            "referer": self.headers.get("Referer"),
            "fields": fields,
            "files": files,
            "order": order,
            "sha_log_ok": "upload_file_log" in files and fields.get("sha_log") == files["upload_file_log"]["sha256"],
            "sha_dump_ok": "upload_file_minidump" in files
            and fields.get("sha_dump") == files["upload_file_minidump"]["sha256"],
        }
        with counter_lock:
            counter += 1
            path = os.path.join(args.record, "%d.json" % counter)
        with open(path + ".tmp", "w") as f:
            json.dump(record, f)
        os.rename(path + ".tmp", path)
        reply = REPLIES.get(reply_name)
        if reply is None:
            time.sleep(60)
            return
        data = reply.encode() if isinstance(reply, str) else json.dumps(reply).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html" if isinstance(reply, str) else "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


parser = argparse.ArgumentParser()
parser.add_argument("--port-file", required=True)
parser.add_argument("--cert", required=True)
parser.add_argument("--key", required=True)
parser.add_argument("--record", required=True)
args = parser.parse_args()

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(args.cert, args.key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(args.port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(args.port_file + ".tmp", args.port_file)
server.serve_forever()
