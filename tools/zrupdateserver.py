#!/usr/bin/env python3
"""Serves a generated update tree on loopback, for the update tests and benchmark.

    python3 tools/zrupdateserver.py --out DIR [--big-mb N] [--stdin-watch]

writes into DIR a throw-away certificate authority (tls/ca.pem) and a server
certificate for 127.0.0.1 signed by it, an update tree under www/zrapps/, and
serves it in two forms until it is stopped (SIGTERM, SIGINT, or the end of its
standard input with --stdin-watch):

  * nginx (from Debian's nginx-light), with autoindex on, over TLS and over
    plain HTTP: HTML directory listings;
  * Python's http.server over TLS: object-store XML listings ("<Key>3.5/</Key>")
    for directories, the same files, and the app catalogue (a form-encoded POST
    answered with JSON; every request is appended to DIR/catalogue.log).

When both listen it prints one JSON line on standard output:

    {"base": "https://127.0.0.1:P/zrapps/", "plain": "http://127.0.0.1:Q/",
     "objectstore": "https://127.0.0.1:R/zrapps/", "catalogue": "https://127.0.0.1:R/zrcatalogue/",
     "slow_catalogue": "https://127.0.0.1:R/slowcatalogue/", "ca": ".../tls/ca.pem",
     "www": ".../www", "apps": {"ZRPLAYER": "<application directory>", ...},
     "packages": {"<file name>": {"sha256": ..., "size": ...}, ...}}

The tree holds one application directory per scenario; each is named as the
player names it: five hex digits of the MD5 of the name, "_", the name.

  ZRPLAYER     tracks 3.4, 3.5 and 4.0; STABLE/TESTING/DEV manifests in 3.5, an
               upgrade marker 3.5 -> 4.0; packages for linux/64 (generic and
               Ubuntu 22), Windows/64 (exe, zip) and Macos/64; release notes
  CHANNELS     3.5: STABLE 3.5.0, TESTING 3.5.1 (released after the build), DEV 3.6.0
  WINONLY      3.5/STABLE without metadata: Windows 3.7.0, linux 3.5.0
  EMPTY        3.5/STABLE is an empty array
  WRONGDIGEST  3.5/STABLE 3.5.1: the linux package's published digest is wrong
  NODIGEST     3.5/STABLE 3.5.1: the linux package has no digest
  BADSCHEME    3.5/STABLE 3.5.1: the linux package's address is a file: address
  BADNOTES     3.5/STABLE 3.5.1: good package, release notes at a file: address
  REDIRECT     3.5/STABLE 3.5.1: the package address redirects from https to http
  SLOW         3.5/STABLE 3.5.1: an 8 MB package sent at 256 KB/s
  BIG          3.5/STABLE 3.5.1: a package of --big-mb MB (only with --big-mb)

The catalogue (POST to /zrcatalogue/ with app_id, app_version, app_stage and token,
in the body and in the query) checks the token against CATALOGUE_CLIENT_TEXT and
answers STABLE queries only (zrreturncode 1 for others, 3 for a wrong token): for
ZRPLAYER entries "1" (linux 3.5.1, relative link), "10" (Windows 3.7.0), "2" (the
same address as "1"), "1a" and "3" (no entries); for CATWRONG a linux package with a
wrong digest; for CATNODIGEST one without a digest; zrreturncode 2 for anything else.
/slowcatalogue/ answers one byte now and then and never ends.

Only the standard library, the openssl tool and nginx are used; every server
listens on 127.0.0.1 only.
"""

import argparse
import ctypes
import hashlib
import http.server
import json
import os
import random
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from pathlib import Path

# The catalogue service and the player share this client text (the player's
# default for the "update/catalogueClientText" setting).
CATALOGUE_CLIENT_TEXT = "6346961955dfd8339fc6815eddc671bfd7506702d26d628a5c839bcd92240cb5"
NGINX = shutil.which("nginx") or "/usr/sbin/nginx"
PACKAGE_SIZE = 3 * 1024 * 1024 + 12345


def app_directory(name):
    return hashlib.md5(name.encode()).hexdigest()[:5] + "_" + name


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_tls(tls):
    tls.mkdir(parents=True, exist_ok=True)

    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", str(tls / "ca.key"), "-out", str(tls / "ca.pem"), "-days", "3",
            "-subj", "/CN=ZRPlayer throw-away test CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", str(tls / "server.key"), "-out", str(tls / "server.csr"), "-subj", "/CN=127.0.0.1")
    (tls / "server.ext").write_text(
        "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
        "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", str(tls / "server.csr"), "-CA", str(tls / "ca.pem"), "-CAkey",
            str(tls / "ca.key"), "-CAcreateserial", "-out", str(tls / "server.pem"), "-days", "2",
            "-extfile", str(tls / "server.ext"))


class Tree:
    def __init__(self, www, base, plain):
        self.www = www
        self.base = base      # https://127.0.0.1:P/
        self.plain = plain    # http://127.0.0.1:Q/
        self.packages = {}
        self.apps = {}

    def package(self, name, size, seed):
        """A package file of deterministic content; returns its address and digest."""
        path = self.www / "packages" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        if name not in self.packages:
            digest = hashlib.sha256()
            generator = random.Random(seed)
            block = generator.randbytes(1 << 20)
            with open(path, "wb") as out:
                left, counter = size, 0
                while left > 0:
                    # Every megabyte differs, so that a misplaced chunk changes the digest.
                    chunk = counter.to_bytes(8, "little") + block[8:]
                    chunk = chunk[:left]
                    out.write(chunk)
                    digest.update(chunk)
                    left -= len(chunk)
                    counter += 1
            self.packages[name] = {"sha256": digest.hexdigest(), "size": size}
        return self.base + "packages/" + name, self.packages[name]["sha256"]

    def notes(self, name, text):
        path = self.www / "notes" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")
        return self.base + "notes/" + name

    def app(self, name):
        directory = app_directory(name)
        self.apps[name] = directory
        root = self.www / "zrapps" / directory
        root.mkdir(parents=True, exist_ok=True)
        return root

    @staticmethod
    def write(path, document):
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(json.dumps(document, indent=1), encoding="utf-8")

    def linux_release(self, version, package_name, seed, size=PACKAGE_SIZE, released="2026-10-02T14:30:00Z",
                      notes=None, **overrides):
        url, sha = self.package(package_name, size, seed)
        entry = {"type": "package", "name": package_name, "url": url, "size": size, "arch": "linux/64",
                 "sha256": sha, "id": "zrplayer-linux-x64"}
        entry.update(overrides)
        entry = {k: v for k, v in entry.items() if v is not None}
        meta = {"type": "metadata", "version": version, "released_at": released}
        if notes:
            meta["changelog_url"] = notes
        return [meta, entry]


NOTES_351 = """# ZRPlayer 3.5.1

## Nouveautés
- Vérification **SHA-256** du paquet avant l'installation
- Lecture plus fluide des enregistrements longs

## Corrections
- Le calendrier garde le jour choisi après un changement de caméra

[Page du projet](https://127.0.0.1/zrplayer) · [lien local](file:///etc/hostname)
"""

NOTES_400 = """# ZRPlayer 4.0.0

## Mise à niveau majeure
- Nouvelle frise chronologique
- Export en arrière-plan
"""


def build_tree(out, base, plain, big_mb):
    www = out / "www"
    if www.exists():
        shutil.rmtree(www)
    (www / "zrapps").mkdir(parents=True)
    tree = Tree(www, base, plain)

    # The player's own application directory.
    root = tree.app("ZRPLAYER")
    for track in ("3.4", "3.5", "4.0"):
        (root / track).mkdir()
    (root / "notes-not-a-track").mkdir()
    tree.write(root / "3.4" / "STABLE" / "index.json",
               tree.linux_release("3.4.9", "ZRPlayer-3.4.9-linux-x86_64.tar.gz", 349))
    stable = tree.linux_release("3.5.1", "ZRPlayer-3.5.1-linux-x86_64.tar.gz", 351,
                                notes=tree.notes("3.5.1.md", NOTES_351))
    ubuntu_url, ubuntu_sha = tree.package("ZRPlayer-3.5.1-ubuntu22.deb", 200000, 3522)
    stable.append({"type": "package", "name": "ZRPlayer-3.5.1-ubuntu22.deb", "url": ubuntu_url,
                   "size": 200000, "sha256": ubuntu_sha, "slug": "linux-ubuntu22-x64"})
    for name, arch, seed in (("ZRPlayer-3.5.1-setup.exe", "Windows/64", 3511),
                             ("ZRPlayer-3.5.1-portable.zip", "Windows/64", 3512)):
        url, sha = tree.package(name, 100000, seed)
        stable.append({"type": "package", "name": name, "url": url, "size": 100000, "arch": arch, "sha256": sha})
    mac_url, mac_sha = tree.package("ZRPlayer-3.5.1.dmg", 100000, 3513)
    stable.append({"type": "package", "name": "ZRPlayer-3.5.1.dmg", "url": mac_url, "size": 100000,
                   "sha256": mac_sha, "slug": "macos-universal"})
    tree.write(root / "3.5" / "STABLE" / "index.json", stable)
    tree.write(root / "3.5" / "TESTING" / "index.json",
               tree.linux_release("3.5.2-testing.20261005.0900", "ZRPlayer-3.5.2-linux-x86_64.tar.gz", 352))
    tree.write(root / "3.5" / "DEV" / "index.json",
               tree.linux_release("3.6.0-dev.20261006.1000", "ZRPlayer-3.6.0-linux-x86_64.tar.gz", 360))
    tree.write(root / "3.5" / "upgrade.json", {"upgrade_to": "4.0"})
    tree.write(root / "4.0" / "STABLE" / "index.json",
               tree.linux_release("4.0.0", "ZRPlayer-4.0.0-linux-x86_64.tar.gz", 400, size=2 * 1024 * 1024,
                                  notes=tree.notes("4.0.0.md", NOTES_400)))

    root = tree.app("CHANNELS")
    tree.write(root / "3.5" / "STABLE" / "index.json",
               tree.linux_release("3.5.0", "Channels-3.5.0.tar.gz", 1350, size=4096, released="2026-09-01T00:00:00Z"))
    tree.write(root / "3.5" / "TESTING" / "index.json",
               tree.linux_release("3.5.1-testing.20261001.1200", "Channels-3.5.1.tar.gz", 1351, size=4096,
                                  released="2026-10-01T12:00:00Z"))
    tree.write(root / "3.5" / "DEV" / "index.json",
               tree.linux_release("3.6.0-dev.20261002.1200", "Channels-3.6.0.tar.gz", 1360, size=4096,
                                  released="2026-10-02T12:00:00Z"))

    root = tree.app("WINONLY")
    win_url, win_sha = tree.package("WinOnly-3.7.0-setup.exe", 4096, 2370)
    lin_url, lin_sha = tree.package("WinOnly-3.5.0-linux.tar.gz", 4096, 2350)
    tree.write(root / "3.5" / "STABLE" / "index.json", [
        {"name": "WinOnly-3.7.0-setup.exe", "url": win_url, "arch": "Windows/64", "sha256": win_sha},
        {"name": "WinOnly-3.5.0-linux.tar.gz", "url": lin_url, "arch": "linux/64", "sha256": lin_sha},
    ])

    root = tree.app("EMPTY")
    tree.write(root / "3.5" / "STABLE" / "index.json", [])

    root = tree.app("WRONGDIGEST")
    tree.write(root / "3.5" / "STABLE" / "index.json",
               tree.linux_release("3.5.1", "WrongDigest-3.5.1.tar.gz", 3, size=300000, sha256="00" * 32))
    root = tree.app("NODIGEST")
    tree.write(root / "3.5" / "STABLE" / "index.json",
               tree.linux_release("3.5.1", "NoDigest-3.5.1.tar.gz", 4, size=300000, sha256=None))
    root = tree.app("BADSCHEME")
    tree.write(root / "3.5" / "STABLE" / "index.json",
               tree.linux_release("3.5.1", "BadScheme-3.5.1.tar.gz", 5, url="file:///etc/hostname"))
    root = tree.app("BADNOTES")
    tree.write(root / "3.5" / "STABLE" / "index.json",
               tree.linux_release("3.5.1", "BadNotes-3.5.1.tar.gz", 6, size=4096, notes="file:///etc/hostname"))
    root = tree.app("REDIRECT")
    _, redirect_sha = tree.package("Redirect-3.5.1.tar.gz", 4096, 7)
    tree.write(root / "3.5" / "STABLE" / "index.json",
               tree.linux_release("3.5.1", "Redirect-3.5.1.tar.gz", 7, size=4096,
                                  url=base + "redirect/Redirect-3.5.1.tar.gz", sha256=redirect_sha))
    root = tree.app("SLOW")
    _, slow_sha = tree.package("Slow-3.5.1.tar.gz", 8 * 1024 * 1024, 8)
    tree.write(root / "3.5" / "STABLE" / "index.json",
               tree.linux_release("3.5.1", "Slow-3.5.1.tar.gz", 8, size=8 * 1024 * 1024,
                                  url=base + "slow/Slow-3.5.1.tar.gz", sha256=slow_sha))
    if big_mb > 0:
        root = tree.app("BIG")
        tree.write(root / "3.5" / "STABLE" / "index.json",
                   tree.linux_release("3.5.1", "Big-3.5.1.bin", 9, size=big_mb * 1024 * 1024))
    return tree


NGINX_CONF = """\
{user}
worker_processes 2;
daemon off;
master_process on;
pid {out}/nginx.pid;
error_log {out}/nginx-error.log warn;
events {{ worker_connections 256; }}
http {{
    default_type application/octet-stream;
    types {{ application/json json; text/markdown md; text/html html; }}
    access_log off;
    sendfile on;
    client_body_temp_path {out}/tmp/body;
    proxy_temp_path {out}/tmp/proxy;
    fastcgi_temp_path {out}/tmp/fastcgi;
    uwsgi_temp_path {out}/tmp/uwsgi;
    scgi_temp_path {out}/tmp/scgi;
    server {{
        listen 127.0.0.1:{tls_port} ssl;
        ssl_certificate {out}/tls/server.pem;
        ssl_certificate_key {out}/tls/server.key;
        root {out}/www;
        autoindex on;
        location /redirect/ {{
            rewrite ^/redirect/(.*)$ http://127.0.0.1:{plain_port}/packages/$1 redirect;
        }}
        location /slow/ {{
            alias {out}/www/packages/;
            limit_rate 256k;
        }}
    }}
    server {{
        listen 127.0.0.1:{plain_port};
        root {out}/www;
        autoindex on;
    }}
}}
"""


def start_nginx(out):
    (out / "tmp").mkdir(exist_ok=True)
    libc = ctypes.CDLL(None, use_errno=True)

    def die_with_parent():
        libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG: no nginx outlives its server script

    for _ in range(8):
        tls_port, plain_port = free_port(), free_port()
        if tls_port == plain_port:
            continue
        (out / "nginx.conf").write_text(NGINX_CONF.format(
            out=out, tls_port=tls_port, plain_port=plain_port,
            user="user root root;" if os.geteuid() == 0 else ""))
        process = subprocess.Popen([NGINX, "-p", str(out), "-c", str(out / "nginx.conf"), "-e",
                                    str(out / "nginx-error.log")],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and process.poll() is None:
            try:
                for port in (tls_port, plain_port):
                    socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
                return process, tls_port, plain_port
            except OSError:
                time.sleep(0.05)
        if process.poll() is None:
            process.terminate()
            process.wait()
    raise SystemExit("zrupdateserver: nginx did not start (see nginx-error.log)")


class Handler(http.server.SimpleHTTPRequestHandler):
    """Files of the tree, object-store listings, and the app catalogue."""

    server_version = "ZRTestCatalogue/1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        local = Path(self.translate_path(path))
        if path.startswith("/zrapps/") and local.is_dir():
            keys = sorted(p.name + "/" for p in local.iterdir() if p.is_dir())
            keys += sorted(p.name for p in local.iterdir() if p.is_file())
            body = ('<?xml version="1.0" encoding="UTF-8"?>\n<ListBucketResult>'
                    "<Name>zrapps</Name><Prefix></Prefix>"
                    + "".join(f"<Contents><Key>{key}</Key></Contents>" for key in keys)
                    + "</ListBucketResult>\n").encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/xml")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        super().do_GET()

    def do_POST(self):
        split = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace")
        if split.path.startswith("/slowcatalogue/"):
            # Never finishes: one byte now and then keeps any transfer timeout quiet.
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.end_headers()
            try:
                for _ in range(600):
                    self.wfile.write(b" ")
                    self.wfile.flush()
                    time.sleep(0.3)
            except OSError:
                pass
            return
        if not split.path.startswith("/zrcatalogue/"):
            self.send_error(404)
            return
        form = dict(urllib.parse.parse_qsl(body))
        query = dict(urllib.parse.parse_qsl(split.query))
        with open(self.server.out / "catalogue.log", "a", encoding="utf-8") as log:
            log.write(json.dumps({"path": self.path, "body": body,
                                  "content_type": self.headers.get("Content-Type"),
                                  "user_agent": self.headers.get("User-Agent")}) + "\n")
        answer = self.server.catalogue_answer(form, query)
        data = json.dumps(answer).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


class CatalogueServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, out, tree, python_base):
        self.out = out
        self.tree = tree
        self.python_base = python_base
        super().__init__(("127.0.0.1", 0),
                         lambda *a, **k: Handler(*a, directory=str(tree.www), **k))

    def catalogue_answer(self, form, query):
        fields = ("app_id", "app_version", "app_stage", "token")
        if any(form.get(f) != query.get(f) for f in fields):
            return {"zrreturncode": 4}
        app_id, track, stage = form.get("app_id", ""), form.get("app_version", ""), form.get("app_stage", "")
        expected = hashlib.sha256((CATALOGUE_CLIENT_TEXT + app_id + track + stage).encode()).hexdigest()
        if form.get("token") != expected:
            return {"zrreturncode": 3}
        if stage != "STABLE":
            return {"zrreturncode": 1}
        tree = self.tree
        if app_id == app_directory("ZRPLAYER"):
            linux = "ZRPlayer-3.5.1-linux-x86_64.tar.gz"
            lin_url, lin_sha = tree.package(linux, PACKAGE_SIZE, 351)
            win_url, win_sha = tree.package("ZRPlayer-3.5.1-setup.exe", 100000, 3511)
            return {
                "zrreturncode": 0,
                "1": {"name": linux, "url": lin_url, "size": str(PACKAGE_SIZE), "arch": "linux/64",
                      "sha256": lin_sha, "id": "zrplayer-linux-3.5.1",
                      "download_link": "/packages/" + linux},
                "10": {"name": "ZRPlayer-3.7.0-setup.exe", "url": win_url, "size": 100000, "arch": "Windows/64",
                       "sha256": win_sha, "id": "zrplayer-win-3.7.0"},
                "2": {"name": "ZRPlayer-3.5.1-linux-copy.tar.gz", "url": lin_url, "arch": "linux/64",
                      "sha256": lin_sha, "download_link": self.python_base + "packages/" + linux},
                "1a": {"name": "skipped-1a.tar.gz", "url": lin_url, "arch": "linux/64"},
                "3": "not an object",
            }
        if app_id == app_directory("CATWRONG"):
            url, _ = tree.package("WrongDigest-3.5.1.tar.gz", 300000, 3)
            return {"1": {"name": "WrongDigest-3.5.1.tar.gz", "url": url, "arch": "linux/64", "size": 300000,
                          "sha256": "00" * 32}}
        if app_id == app_directory("CATNODIGEST"):
            url, _ = tree.package("NoDigest-3.5.1.tar.gz", 300000, 4)
            return {"1": {"name": "NoDigest-3.5.1.tar.gz", "url": url, "arch": "linux/64", "size": 300000}}
        return {"zrreturncode": 2}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True)
    parser.add_argument("--big-mb", type=int, default=0)
    parser.add_argument("--stdin-watch", action="store_true", help="stop at the end of standard input")
    args = parser.parse_args()

    out = Path(args.out).resolve()
    out.mkdir(parents=True, exist_ok=True)
    make_tls(out / "tls")
    # Addresses are written into the manifests, so the ports come first.
    (out / "www").mkdir(exist_ok=True)
    nginx, tls_port, plain_port = start_nginx(out)
    base = f"https://127.0.0.1:{tls_port}/"
    plain = f"http://127.0.0.1:{plain_port}/"
    # A plain flag, not a threading.Event: a signal handler runs on the main thread
    # between two of its steps, and Event.set() there waits for the lock that the main
    # thread's own Event.wait() may hold at that moment, for ever.
    stopping = []
    server = None
    try:
        tree = build_tree(out, base, plain, args.big_mb)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(out / "tls" / "server.pem", out / "tls" / "server.key")
        server = CatalogueServer(out, tree, "")
        server.socket = context.wrap_socket(server.socket, server_side=True)
        python_base = f"https://127.0.0.1:{server.server_address[1]}/"
        server.python_base = python_base
        threading.Thread(target=server.serve_forever, daemon=True).start()

        signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
        signal.signal(signal.SIGINT, lambda *_: stopping.append(True))
        if args.stdin_watch:
            def watch():
                while sys.stdin.buffer.read(4096):
                    pass
                stopping.append(True)
            threading.Thread(target=watch, daemon=True).start()

        print(json.dumps({
            "base": base + "zrapps/", "plain": plain, "objectstore": python_base + "zrapps/",
            "catalogue": python_base + "zrcatalogue/", "slow_catalogue": python_base + "slowcatalogue/",
            "python": python_base, "ca": str(out / "tls" / "ca.pem"), "www": str(tree.www),
            "apps": tree.apps, "packages": tree.packages,
        }), flush=True)
        while not stopping:
            if nginx.poll() is not None:
                raise SystemExit("zrupdateserver: nginx stopped")
            time.sleep(0.2)
    finally:
        if server is not None:
            server.shutdown()
        if nginx.poll() is None:
            nginx.terminate()
            try:
                nginx.wait(10)
            except subprocess.TimeoutExpired:
                nginx.kill()


if __name__ == "__main__":
    main()
