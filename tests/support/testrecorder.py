#!/usr/bin/env python3
"""A stand-in recorder for tests and benchmarks: serves the recorder stream and files
over HTTP or HTTPS on 127.0.0.1, from the sample folders of tools/zrsample.py.

    python3 tests/support/testrecorder.py --sample NAME=ZRCORE_DIR [--sample ...]
        [--tls DIR] [--tls-name NAME] [--files DIR] [--key KEY] [--token TOKEN]
        [--request-log FILE] [--playback-words WORDS]

It listens on a free port and prints, once ready, one line per fact on standard
output, then serves until it is killed or its standard input closes:

    url http://127.0.0.1:PORT        (https:// with --tls)
    ca DIR/ca.pem                    (with --tls: the throw-away CA to trust)

With --tls DIR it makes, with the openssl tool, a throw-away CA and a server
certificate for 127.0.0.1 and localhost (or for --tls-name only, to test a host
name that does not match) in DIR.

Stream service. Every reply is HTTP/1.0 without Content-Length, a sequence of
parts ended by closing the connection:

    --myboundary\\r\\n
    Content-Type: frame/<codec>\\r\\n
    Content-Length: <n>\\r\\n
    Timestamp: yyyyMMddHHmmsszzz (UTC)\\r\\n
    Fps: 25.00\\r\\n
    Keyframe: 1\\r\\n                  (key frames only)
    \\r\\n
    <n bytes: one encoded picture>\\r\\n

Paths:
    /live/<sample>/<camera>          the camera's pictures in recording order
    /cgi-bin/playback?key=&id=&resolution=&starttime=&endtime=&zrmultipart=1&fps=0&nofpsctrl=1
                                     pictures of camera id of the first sample whose
                                     local time lies in [starttime, endtime]
                                     (yyyyMMddHHmmss), with the recording's own rate in
                                     the Fps lines; a wrong key gets a text reply;
                                     --playback-words adds query words of the list
                                     below to every such reply (a client's request is
                                     its own, so the faults come from here)
    /error?status=500&type=text/plain&body=TEXT
                                     a text reply (the recorder's error form);
                                     type=none sends no Content-Type
    /files/<path>                    a file of --files DIR as application/force-download;
                                     with file_hash=1 it carries "Content-Digest: sha-256="
                                     and the lower-case hexadecimal SHA-256
                                     (digest=bad sends a wrong one, digest=upper it in
                                     capitals); a missing file gets error=html (default),
                                     json or text; fail=N answers the first N requests of
                                     a URL with that error reply, baddigest=N gives them a
                                     wrong digest (requests counted per path and query)
    /audio/<path>                    a file of --files DIR as live audio: no Content-Length,
                                     Content-Type from ctype= (by default audio/aac for .aac,
                                     audio/mpeg for .mp3), a Date header unless nodate=1;
                                     stall=S keeps the connection open S seconds after it

Query words of the stream paths, to make the faults and forms tests need:
    frames=N        at most N pictures          from=I   start at picture I
    loop=1          start again at the end, without end
    rate=F          F pictures a second (default: as fast as the socket takes them)
    bitrate=B       B bits a second instead of a picture rate
    time=timestamp|datetime|datetime-ms|datetime-local|zero|none   time header form
    fps=TEXT        the Fps value, written after "Fps: " (none: no Fps line)
    ctype=TEXT      Content-Type value instead of frame/<codec>
    tag=I:TEXT,...  Frametag of picture I          overlay=TEXT  ZrDrawoverlay of all
    textoverlay=TEXT  ZrTextoverlay of all         objects=I:TEXT,... Objdetected of picture I
    framesize=TEXT  Framesize of every picture part (pause parts send their own "null")
    datetimes=N     with time=timestamp or zero, the first N parts also send their
                    Datetime (local time with its offset); the later ones their Timestamp
                    only
    pause=I,...     a pause part before picture I  nolength=I,... parts without Content-Length
    gap=I:N         the N pictures after picture I are left out (a motion recording's
                    gap): picture I+N+1 comes next, with its own time
    length=I:TEXT,... the Content-Length value written for picture I (the body stays)
    then=SAMPLE&after=N  after N pictures, go on with the same camera of another sample
                    (a codec change)
    dash=1          an extra "-" before every boundary
    tail=TEXT       TEXT after the boundary, on the boundary's line
    chunk=N         write in pieces of N bytes      split=1  cut part I at its byte I mod size
    slow=B          B bytes a second                cut=N    close after N body bytes
    status=CODE     the reply's status line (the client does not look at it)

Every request is appended to --request-log as one JSON line: method, path, query
(the raw text and its decoded words), protocol version and headers.

It reads the sample formats alone and shares no code with the player.
"""

import argparse
import datetime as dt
import hashlib
import json
import socket
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from urllib.parse import parse_qs, unquote, urlsplit
from zoneinfo import ZoneInfo

ZONE = ZoneInfo("Europe/Paris")
UTC = dt.timezone.utc
BOUNDARY = b"--myboundary"
CODECS = {"H264": "h264", "H265": "hevc", "MPEG4": "mpeg4", "MJPEG": "mjpeg"}


class Picture:
    __slots__ = ("path", "offset", "size", "key", "local", "codec")

    def __init__(self, path, offset, size, key, local, codec):
        self.path, self.offset, self.size, self.key, self.local, self.codec = path, offset, size, key, local, codec

    def data(self):
        with open(self.path, "rb") as f:
            f.seek(self.offset)
            return f.read(self.size)


def read_camera(root: Path, camera: int):
    """Pictures of one camera from its seek tables, in recording order."""
    out = []
    for seek in sorted(root.glob("*/*/%d_*.zrseek" % camera), key=lambda p: (p.parent.parent.name, p.parent.name, p.name)):
        video = seek.with_suffix(".zrvideo")
        offset = 0
        for line in seek.read_text().splitlines():
            fields = line.strip().split(":")
            if len(fields) < 6 or fields[1] != "video1":
                continue
            try:
                local = dt.datetime.strptime(fields[0][:14], "%Y%m%d%H%M%S").replace(
                    microsecond=int(fields[0][14:17]) * 1000)
            except ValueError:
                continue  # a damaged line takes no bytes of the data file
            size = int(fields[5])
            out.append(Picture(video, offset, size, fields[4] == "1", local, CODECS.get(fields[2], fields[2].lower())))
            offset += size
    return out


class Samples:
    def __init__(self, named):
        self.roots = named
        self.cache = {}
        self.lock = threading.Lock()

    def pictures(self, name, camera):
        with self.lock:
            k = (name, camera)
            if k not in self.cache:
                self.cache[k] = read_camera(self.roots[name], camera)
            return self.cache[k]


def recording_rate(pictures):
    gaps = sorted((b.local - a.local).total_seconds() for a, b in zip(pictures[:11], pictures[1:12]))
    gap = gaps[len(gaps) // 2] if gaps else 0
    return 1 / gap if gap > 0 else 25.0


def utc_of(local):
    return local.replace(tzinfo=ZONE).astimezone(UTC)


def stamp(instant):
    return instant.strftime("%Y%m%d%H%M%S") + "%03d" % (instant.microsecond // 1000)


def number_list(text):
    return {int(x) for x in text.split(",") if x.strip().lstrip("-").isdigit()} if text else set()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    server_version = "TestRecorder/1"

    def log_message(self, *args):
        pass

    def setup(self):
        if isinstance(self.request, ssl.SSLSocket):
            self.request.do_handshake()
            self.request.settimeout(None)
        super().setup()
        # Each write leaves at once, so that a split part really arrives in pieces.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    # -- plumbing -----------------------------------------------------------

    def record(self, url):
        if not self.server.request_log:
            return
        entry = {
            "method": self.command,
            "path": url.path,
            "raw_query": url.query,
            "query": {k: v[-1] for k, v in parse_qs(url.query, keep_blank_values=True).items()},
            "version": self.request_version,
            "headers": {k.lower(): v for k, v in self.headers.items()},
        }
        with self.server.log_lock, open(self.server.request_log, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def text_reply(self, status, body, ctype="text/plain; charset=UTF-8"):
        data = body.encode()
        self.send_response(status)
        if ctype != "none":
            self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        url = urlsplit(self.path)
        self.record(url)
        q = {k: v[-1] for k, v in parse_qs(url.query, keep_blank_values=True).items()}
        token = self.server.token
        if token and self.headers.get("x-auth-token") != token:
            return self.text_reply(401, "Error: 401 Unauthorized")
        parts = [unquote(p) for p in url.path.split("/") if p]
        try:
            if parts[:1] == ["live"] and len(parts) == 3:
                return self.stream(self.server.samples.pictures(parts[1], int(parts[2])), q, parts[1], int(parts[2]))
            if url.path == "/cgi-bin/playback":
                return self.playback(q)
            if url.path == "/error":
                return self.text_reply(int(q.get("status", "500")), q.get("body", "Error"),
                                       q.get("type", "text/plain; charset=UTF-8"))
            if parts[:1] == ["files"]:
                return self.file(parts[1:], q)
            if parts[:1] == ["audio"]:
                return self.audio(parts[1:], q)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            return
        self.text_reply(404, "<html><body>404 Not Found</body></html>", "text/html")

    # -- services ------------------------------------------------------------

    def playback(self, q):
        if self.server.key is not None and q.get("key") != self.server.key:
            return self.text_reply(403, '{"ZRRETURN_CODE": "BAD_KEY"}', "text/plain")
        name = next(iter(self.server.samples.roots))
        try:
            camera = int(q.get("id", ""))
            start = dt.datetime.strptime(q["starttime"], "%Y%m%d%H%M%S")
            end = dt.datetime.strptime(q["endtime"], "%Y%m%d%H%M%S")
        except (KeyError, ValueError):
            return self.text_reply(400, '{"ZRRETURN_CODE": "BAD_REQUEST"}', "text/plain")
        every = self.server.samples.pictures(name, camera)
        pictures = [p for p in every if start <= p.local.replace(microsecond=0) <= end]
        # "fps=0" is the client's word for "no rate control": the Fps lines carry the
        # recording's own rate, from the spacing of its pictures.
        q = dict(q, fps="%.2f" % recording_rate(every))
        q.update({k: v[-1] for k, v in parse_qs(self.server.playback_words, keep_blank_values=True).items()})
        self.stream(pictures, q, name, camera)

    def attempt(self, rel, q):
        """How many times this file was asked for before, with the same words."""
        key = "/".join(rel) + "?" + "&".join(sorted("%s=%s" % kv for kv in q.items() if kv[0] != "file_hash"))
        with self.server.log_lock:
            n = self.server.attempts.get(key, 0)
            self.server.attempts[key] = n + 1
        return n

    def file(self, rel, q):
        root = self.server.files
        path = (root / "/".join(rel)).resolve() if root else None
        attempt = self.attempt(rel, q)
        if attempt < int(q.get("fail", "0")):
            path = None
        if not path or root.resolve() not in path.parents or not path.is_file():
            form = q.get("error", "html")
            if form == "json":
                return self.text_reply(200, '{"ZRRETURN_CODE": "FILE_NOT_FOUND"}', "application/json")
            if form == "text":
                return self.text_reply(200, "Error: file not found", "text/plain")
            return self.text_reply(500, "<html><head><title>500 Internal Server Error</title></head>"
                                        "<body>500 Internal Server Error</body></html>", "text/html")
        data = path.read_bytes()
        self.send_response(200)
        self.send_header("Content-Type", "application/force-download")
        self.send_header("Content-Length", str(len(data)))
        if q.get("file_hash") == "1":
            digest = hashlib.sha256(data).hexdigest()
            if q.get("digest") == "bad" or attempt < int(q.get("baddigest", "0")):
                digest = hashlib.sha256(data + b"x").hexdigest()
            elif q.get("digest") == "upper":
                digest = digest.upper()
            self.send_header("Content-Digest", "sha-256=" + digest)
        self.end_headers()
        self.write_paced(data, q)

    def audio(self, rel, q):
        root = self.server.files
        path = (root / "/".join(rel)).resolve() if root else None
        if not path or root.resolve() not in path.parents or not path.is_file():
            return self.text_reply(404, "<html><body>404 Not Found</body></html>", "text/html")
        ctype = q.get("ctype") or {".aac": "audio/aac", ".mp3": "audio/mpeg"}.get(path.suffix, "application/octet-stream")
        self.send_response_only(int(q.get("status", "200")))
        self.send_header("Content-Type", ctype)
        if q.get("nodate") != "1":
            self.send_header("Date", self.date_time_string())
        self.send_header("Cache-Control", "no-cache")
        self.end_headers()
        self.write_paced(path.read_bytes(), q)
        if "stall" in q:
            time.sleep(float(q["stall"]))

    # -- the stream ------------------------------------------------------------

    def part_bytes(self, index, picture, q, state):
        body = picture.data()
        lines = []
        if index not in state["nolength"]:
            lines.append("Content-Length: %s" % state["lengths"].get(index, len(body)))
        lines.append("Content-Type: " + q.get("ctype", "frame/" + picture.codec))
        form = q.get("time", "timestamp")
        instant = utc_of(picture.local)
        if form in ("timestamp", "zero"):
            lines.append("Timestamp: " + (stamp(instant) if form == "timestamp" else "0" * 17))
            if index < int(q.get("datetimes", "0")):
                lines.append("Datetime: " + instant.astimezone(ZONE).isoformat(timespec="milliseconds"))
        elif form.startswith("datetime"):
            lines.append("Timestamp: " + "0" * 17)
            if form == "datetime-ms":
                lines.append("Datetime: " + instant.astimezone(ZONE).isoformat(timespec="milliseconds"))
            elif form == "datetime-local":
                lines.append("Datetime: " + picture.local.isoformat(timespec="milliseconds"))
            else:
                lines.append("Datetime: " + instant.astimezone(ZONE).isoformat(timespec="seconds"))
        fps = q.get("fps", "25.00")
        if fps != "none":
            lines.append("Fps: " + fps)
        if picture.key:
            lines.append("Keyframe: 1")
        if index in state["tags"]:
            lines.append("Frametag: " + state["tags"][index])
        if "overlay" in q:
            lines.append("ZrDrawoverlay: " + q["overlay"])
        if "textoverlay" in q:
            lines.append("ZrTextoverlay: " + q["textoverlay"])
        if index in state["objects"]:
            lines.append("Objdetected: " + state["objects"][index])
        if "framesize" in q:
            lines.append("Framesize: " + q["framesize"])
        head = (b"-" if q.get("dash") == "1" else b"") + BOUNDARY + q.get("tail", "").encode("latin-1") + b"\r\n"
        head += "".join(l + "\r\n" for l in lines).encode("latin-1") + b"\r\n"
        return head + body + b"\r\n"

    @staticmethod
    def pause_part():
        return BOUNDARY + b"\r\nContent-Length: 1\r\nFramesize: null\r\n\r\n\x00\r\n"

    def stream(self, pictures, q, name, camera):
        status = int(q.get("status", "200"))
        self.send_response(status)
        self.send_header("Content-Type", "multipart/x-mixed-replace; boundary=myboundary")
        self.send_header("Cache-Control", "no-cache")
        self.end_headers()
        self.wfile.flush()
        state = {
            "nolength": number_list(q.get("nolength")),
            "pauses": number_list(q.get("pause")),
            "tags": {},
            "objects": {},
            "lengths": {},
            "sent": 0,
            "start": time.monotonic(),
        }
        for item in filter(None, q.get("tag", "").split(",")):
            i, _, text = item.partition(":")
            state["tags"][int(i)] = text
        for item in filter(None, q.get("length", "").split(",")):
            i, _, text = item.partition(":")
            state["lengths"][int(i)] = text
        for item in filter(None, q.get("objects", "").split(",")):
            i, _, text = item.partition(":")
            state["objects"][int(i)] = text
        first = int(q.get("from", "0"))
        limit = int(q["frames"]) if "frames" in q else None
        after = int(q.get("after", "0"))
        other = self.server.samples.pictures(q["then"], camera) if "then" in q else None
        rate = float(q.get("rate", "0"))
        index = 0
        source = pictures[first:]
        if "gap" in q:
            at, _, count = q["gap"].partition(":")
            source = source[:int(at) + 1] + source[int(at) + 1 + int(count):]
        while True:
            for i, picture in enumerate(source):
                if limit is not None and index >= limit:
                    return
                if other is not None and index == after:
                    break
                if index in state["pauses"]:
                    self.write_paced(self.pause_part(), q, state)
                data = self.part_bytes(index, picture, q, state)
                if q.get("split") == "1":
                    at = index % len(data)
                    self.write_paced(data[:at], q, state)
                    self.write_paced(data[at:], q, state)
                else:
                    self.write_paced(data, q, state)
                if state.get("closed"):
                    return
                index += 1
                if rate > 0:
                    delay = state["start"] + index / rate - time.monotonic()
                    if delay > 0:
                        time.sleep(delay)
            else:
                if q.get("loop") == "1" and source:
                    continue
                return
            # the codec change: the same camera of the other sample from here on
            source, other = other, None

    def write_paced(self, data, q, state=None):
        if state is None:
            state = {"sent": 0, "start": time.monotonic()}
        cut = int(q["cut"]) if "cut" in q else None
        chunk = int(q.get("chunk", "0")) or len(data) or 1
        slow = int(q.get("slow", "0"))
        bitrate = int(q.get("bitrate", "0"))
        pos = 0
        while pos < len(data):
            piece = data[pos:pos + (min(chunk, 256) if slow else chunk)]
            if cut is not None and state["sent"] + len(piece) >= cut:
                piece = piece[:max(0, cut - state["sent"])]
                self.wfile.write(piece)
                self.wfile.flush()
                state["closed"] = True
                self.close_connection = True
                try:
                    self.connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                raise ConnectionResetError("cut")
            self.wfile.write(piece)
            self.wfile.flush()
            pos += len(piece)
            state["sent"] += len(piece)
            if slow:
                time.sleep(len(piece) / slow)
            elif bitrate:
                delay = state["start"] + state["sent"] * 8 / bitrate - time.monotonic()
                if delay > 0:
                    time.sleep(delay)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # clients that refuse our certificate or hang up are what tests do

    def get_request(self):
        sock, address = self.socket.accept()
        if isinstance(sock, ssl.SSLSocket):
            # The handshake runs in the request's thread, not in the accepting one.
            sock.settimeout(10)
        return sock, address


def openssl(*args):
    subprocess.run(["openssl"] + list(args), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_certificates(folder: Path, name):
    """A throw-away CA and a server certificate signed by it."""
    folder.mkdir(parents=True, exist_ok=True)
    ca_key, ca, key, csr, crt, ext = (folder / n for n in
                                      ("ca.key", "ca.pem", "server.key", "server.csr", "server.pem", "server.ext"))
    # Elliptic-curve keys: made in milliseconds where RSA keys take a second.
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"]
    openssl("req", "-x509", *curve, "-nodes", "-keyout", str(ca_key), "-out", str(ca),
            "-days", "2", "-subj", "/CN=ZRPlayer test CA")
    openssl("req", *curve, "-nodes", "-keyout", str(key), "-out", str(csr),
            "-subj", "/CN=%s" % (name or "127.0.0.1"))
    alt = "DNS:%s" % name if name else "IP:127.0.0.1,DNS:localhost"
    ext.write_text("subjectAltName=%s\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                   "extendedKeyUsage=serverAuth\n" % alt)
    openssl("x509", "-req", "-in", str(csr), "-CA", str(ca), "-CAkey", str(ca_key), "-CAcreateserial",
            "-out", str(crt), "-days", "2", "-extfile", str(ext))
    return ca, crt, key


def main(argv=None):
    p = argparse.ArgumentParser(description="A stand-in recorder for tests.")
    p.add_argument("--sample", action="append", default=[], help="NAME=ZRCORE_DIR")
    p.add_argument("--files")
    p.add_argument("--tls")
    p.add_argument("--tls-name")
    p.add_argument("--key")
    p.add_argument("--token")
    p.add_argument("--request-log")
    p.add_argument("--playback-words", default="")
    a = p.parse_args(argv)

    named = {}
    for item in a.sample:
        name, _, folder = item.partition("=")
        named[name] = Path(folder)
    server = Server(("127.0.0.1", 0), Handler)
    server.samples = Samples(named)
    server.files = Path(a.files) if a.files else None
    server.key = a.key
    server.token = a.token
    server.request_log = a.request_log
    server.playback_words = a.playback_words
    server.log_lock = threading.Lock()
    server.attempts = {}
    scheme = "http"
    ca = None
    if a.tls:
        ca, crt, key = make_certificates(Path(a.tls), a.tls_name)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(str(crt), str(key))
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
        scheme = "https"
    print("url %s://127.0.0.1:%d" % (scheme, server.server_address[1]), flush=True)
    if ca:
        print("ca %s" % ca, flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    # Serve until the test that started us goes away; the serving threads end with us.
    try:
        sys.stdin.read()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
