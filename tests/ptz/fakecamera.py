#!/usr/bin/env python3
"""A fake PTZ camera (or recorder web PTZ page) on 127.0.0.1 for the PTZ tests.

It answers the paths a maker's camera offers from a table of replies, checks HTTP
Digest or Basic authentication on its own, and records every request. The tests
steer it through /__control/ (no authentication there):
  GET  /__control/requests   the recorded requests, as JSON
  POST /__control/reset      forget the requests and the added replies
  POST /__control/replies    JSON list of rules tried before the maker's defaults:
       {"method", "path", "query_contains", "status", "body", "content_type",
        "delay_ms", "times", "headers"}
Prints "PORT <n>" once listening.
"""
import argparse
import base64
import hashlib
import http.server
import json
import os
import secrets
import ssl
import sys
import threading
import time
import urllib.parse

AXIS_PTZ_DEFAULTS = [
    {"path": "/axis-cgi/opticscontrol.cgi", "status": 404, "content_type": "text/html",
     "body": "<!DOCTYPE HTML PUBLIC><html><head><title>404 Not Found</title></head>"
             "<body><h1>Not Found</h1></body></html>"},
    {"path": "/axis-cgi/com/ptz.cgi", "query_contains": "query=position",
     "body": "pan=0.0\ntilt=0.0\nzoom=1\n"},
    {"path": "/axis-cgi/com/ptz.cgi", "query_contains": "query=presetposcam",
     "body": "presetposno1=Door\r\npresetPosNo12= Gate\r\nother text\r\n"},
    {"path": "/axis-cgi/com/ptz.cgi", "status": 204, "body": ""},
    {"path": "/axis-cgi/com/ptzconfig.cgi", "status": 204, "body": ""},
]

AXIS_OPTICS_DEFAULTS = [
    {"path": "/axis-cgi/opticscontrol.cgi", "body_contains": "getCapabilities",
     "content_type": "application/json",
     "body": '{"apiVersion":"1.2","context":"zrcore","method":"getCapabilities",'
             '"data":{"optics":[{"opticsId":"0","maxMagnification":30}]}}'},
    {"path": "/axis-cgi/opticscontrol.cgi", "body_contains": "getOptics",
     "content_type": "application/json",
     "body": '{"apiVersion":"1.2","data":{"optics":[{"opticsId":"0","magnification":2.5}]}}'},
    {"path": "/axis-cgi/opticscontrol.cgi", "body_contains": "setMagnification",
     "content_type": "application/json", "body": '{"apiVersion":"1.2","data":{}}'},
    {"path": "/axis-cgi/com/ptz.cgi", "status": 404, "content_type": "text/html",
     "body": "<html><body>404 Not Found</body></html>"},
]

DEFAULTS = {
    "axis": AXIS_PTZ_DEFAULTS,
    "axis-optics": AXIS_OPTICS_DEFAULTS,
    "hik": [{"path_prefix": "/ISAPI/PTZCtrl/channels/", "content_type": "application/xml",
             "body": '<?xml version="1.0" encoding="UTF-8"?><ResponseStatus><statusCode>1</statusCode>'
                     '<statusString>OK</statusString></ResponseStatus>'}],
    "fuji": [{"path": "/xaccma.cgi", "body": "OK"}],
    "hanwha": [
        {"path": "/stw-cgi/ptzconfig.cgi", "query_contains": "action=view", "content_type": "application/json",
         "body": json.dumps({"PTZPresets": [
             {"Channel": 0, "Presets": [{"Preset": 1, "Name": "Hall"}]},
             {"Channel": 1, "Presets": [{"Preset": 2, "Name": "Gate"}, {"Preset": 3, "Name": ""}]}]})},
        {"path_prefix": "/stw-cgi/", "body": "OK"},
    ],
    "web": [{"path_prefix": "/", "body": "OK"}],
}


class State:
    def __init__(self, maker):
        self.lock = threading.Lock()
        self.requests = []
        self.rules = []
        self.defaults = DEFAULTS.get(maker, [])
        self.nonces = set()


def matches(rule, method, path, query, body):
    if "method" in rule and rule["method"] != method:
        return False
    if "path" in rule and rule["path"] != path:
        return False
    if "path_prefix" in rule and not path.startswith(rule["path_prefix"]):
        return False
    if "query_contains" in rule and rule["query_contains"] not in query:
        return False
    if "body_contains" in rule and rule["body_contains"] not in body:
        return False
    return True


def make_handler(state, args):
    realm = "fake-camera"

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def _send(self, status, body=b"", content_type="text/plain", headers=None):
            self.send_response(status)
            if status != 204:
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
            for k, v in (headers or {}).items():
                self.send_header(k, v)
            self.end_headers()
            if status != 204 and self.command != "HEAD":
                self.wfile.write(body)

        def _challenge(self):
            headers = []
            if args.auth in ("digest", "both"):
                nonce = secrets.token_hex(16)
                with state.lock:
                    state.nonces.add(nonce)
                headers.append(("WWW-Authenticate",
                                'Digest realm="%s", qop="auth", nonce="%s", algorithm=MD5' % (realm, nonce)))
            if args.auth in ("basic", "both"):
                headers.append(("WWW-Authenticate", 'Basic realm="%s"' % realm))
            body = b"<html><body><h1>401 Unauthorized</h1></body></html>"
            self.send_response(401)
            for k, v in headers:
                self.send_header(k, v)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def _check_auth(self):
            """Returns the scheme that passed, or None."""
            if args.auth == "none":
                return "none"
            header = self.headers.get("Authorization", "")
            if header.startswith("Basic ") and args.auth in ("basic", "both"):
                try:
                    user, _, pw = base64.b64decode(header[6:]).decode("utf-8").partition(":")
                except Exception:
                    return None
                return "basic" if (user == args.user and pw == args.password) else None
            if header.startswith("Digest ") and args.auth in ("digest", "both"):
                fields = {}
                rest = header[7:]
                # key="value" or key=value, separated by commas
                i = 0
                while i < len(rest):
                    while i < len(rest) and rest[i] in " ,":
                        i += 1
                    eq = rest.find("=", i)
                    if eq < 0:
                        break
                    key = rest[i:eq].strip()
                    i = eq + 1
                    if i < len(rest) and rest[i] == '"':
                        end = rest.find('"', i + 1)
                        fields[key] = rest[i + 1:end]
                        i = end + 1
                    else:
                        end = rest.find(",", i)
                        end = len(rest) if end < 0 else end
                        fields[key] = rest[i:end].strip()
                        i = end
                with state.lock:
                    known = fields.get("nonce") in state.nonces
                if not known or fields.get("username") != args.user:
                    return None
                md5 = lambda s: hashlib.md5(s.encode("utf-8")).hexdigest()
                ha1 = md5("%s:%s:%s" % (args.user, realm, args.password))
                ha2 = md5("%s:%s" % (self.command, fields.get("uri", "")))
                if fields.get("qop") == "auth":
                    expected = md5("%s:%s:%s:%s:auth:%s" % (ha1, fields["nonce"], fields.get("nc", ""),
                                                            fields.get("cnonce", ""), ha2))
                else:
                    expected = md5("%s:%s:%s" % (ha1, fields["nonce"], ha2))
                if fields.get("uri") != self.path:
                    return None
                return "digest" if fields.get("response") == expected else None
            return None

        def _handle(self):
            parsed = urllib.parse.urlsplit(self.path)
            length = int(self.headers.get("Content-Length", "0") or 0)
            body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
            if parsed.path.startswith("/__control/"):
                return self._control(parsed.path, body)
            scheme = self._check_auth()
            record = {
                "method": self.command, "path": parsed.path, "query": parsed.query, "target": self.path,
                "body": body, "auth": scheme or "rejected", "time": time.time(),
                "headers": {k: v for k, v in self.headers.items()},
            }
            with state.lock:
                state.requests.append(record)
            if scheme is None:
                return self._challenge()
            rule = None
            with state.lock:
                for r in state.rules:
                    if matches(r, self.command, parsed.path, parsed.query, body) and r.get("times", 1) != 0:
                        if "times" in r:
                            r["times"] -= 1
                        rule = r
                        break
                if rule is None:
                    for r in state.defaults:
                        if matches(r, self.command, parsed.path, parsed.query, body):
                            rule = r
                            break
            if rule is None:
                return self._send(404, b"<html><body>404 Not Found</body></html>", "text/html")
            if rule.get("delay_ms"):
                time.sleep(rule["delay_ms"] / 1000.0)
            self._send(rule.get("status", 200), rule.get("body", "").encode("utf-8"),
                       rule.get("content_type", "text/plain"), rule.get("headers"))

        def _control(self, path, body):
            if path == "/__control/requests":
                with state.lock:
                    data = json.dumps(state.requests).encode("utf-8")
                return self._send(200, data, "application/json")
            if path == "/__control/reset":
                with state.lock:
                    state.requests = []
                    state.rules = []
                return self._send(200, b"{}", "application/json")
            if path == "/__control/replies":
                with state.lock:
                    state.rules = json.loads(body or "[]") + state.rules
                return self._send(200, b"{}", "application/json")
            return self._send(404, b"", "text/plain")

        do_GET = do_PUT = do_POST = do_DELETE = _handle

    return Handler


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def server_bind(self):
        # The base class looks the host name up, which waits for a resolver this
        # machine may not have.
        import socketserver
        socketserver.TCPServer.server_bind(self)
        self.server_name = "127.0.0.1"
        self.server_port = self.server_address[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--maker", default="web")
    parser.add_argument("--auth", default="none", choices=["none", "basic", "digest", "both"])
    parser.add_argument("--user", default="admin")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    args = parser.parse_args()
    state = State(args.maker)
    server = Server(("127.0.0.1", 0), make_handler(state, args))
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    # Ends with the test: its standard input closes when the test goes.
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
