#!/usr/bin/env python3
"""A second, independent implementation of the favourites store's value cipher, for
the tests: it makes reference ciphertexts and checks what the program writes.

  cipher_vectors.py vectors        JSON list of reference cases on stdout
  cipher_vectors.py check          reads the program's ciphertexts (JSON) on stdin and
                                   prints, for each, what this implementation makes of it
  cipher_vectors.py encipher KEY   reads a JSON list of texts on stdin and prints them
                                   enciphered as the store writes them, for hand-written stores

Layout: byte 3, a flags byte (1 compressed, 2 CRC prefix, 4 SHA-1 prefix), then the
inner block (a random byte, the prefix, the payload) chained byte by byte with the
key byte of its position and the previous ciphertext byte; Base64 text outside.
"""
import base64
import hashlib
import json
import struct
import sys
import zlib

COMPRESSED, CRC, SHA1 = 1, 2, 4


def crc16_x25(data):
    """CRC of the ISO 3309 kind: reflected 0x1021, start 0xFFFF, final inversion."""
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc ^ 0xFFFF


assert crc16_x25(b"123456789") == 0x906E


def key_bytes(key):
    return [(key >> (8 * i)) & 0xFF for i in range(8)]


def chain(block, key):
    k, out, prev = key_bytes(key), bytearray(), 0
    for i, p in enumerate(block):
        prev = p ^ k[i % 8] ^ prev
        out.append(prev)
    return bytes(out)


def unchain(block, key):
    k, out, prev = key_bytes(key), bytearray(), 0
    for i, c in enumerate(block):
        out.append(c ^ k[i % 8] ^ prev)
        prev = c
    return bytes(out)


def qcompress(data):
    # An empty input is the length header alone, with no zlib stream after it.
    if not data:
        return b"\0\0\0\0"
    return struct.pack(">I", len(data)) + zlib.compress(data, 9)


def encrypt(key, plain, random_byte, flags, version=3):
    """The ciphertext bytes for the given flags (both prefixes set: CRC only)."""
    payload = qcompress(plain) if flags & COMPRESSED else plain
    if flags & CRC:
        prefix = struct.pack(">H", crc16_x25(payload))
    elif flags & SHA1:
        prefix = hashlib.sha1(payload).digest()
    else:
        prefix = b""
    return bytes([version, flags]) + chain(bytes([random_byte]) + prefix + payload, key)


def choose_flags(plain, compression, integrity):
    flags = 0
    if compression == "Always" or (compression == "WhenSmaller" and len(qcompress(plain)) < len(plain)):
        flags |= COMPRESSED
    flags |= {"Checksum": CRC, "Hash": SHA1}.get(integrity, 0)
    return flags


def decrypt(key, data):
    if len(data) < 3 or data[0] != 3:
        return None
    flags, inner = data[1], unchain(data[2:], key)[1:]
    if flags & CRC:
        if len(inner) < 2 or struct.unpack(">H", inner[:2])[0] != crc16_x25(inner[2:]):
            return None
        inner = inner[2:]
    elif flags & SHA1:
        if len(inner) < 20 or inner[:20] != hashlib.sha1(inner[20:]).digest():
            return None
        inner = inner[20:]
    if flags & COMPRESSED:
        inner = zlib.decompress(inner[4:]) if len(inner) > 4 else b""
    return inner


KEY = 0x0123456789ABCDEF
TEXTS = {
    "empty": "",
    "one letter": "a",
    "short password": "abc",
    "accented": "Mot de passe: été, œuvre, Ærø, 東京 ✓",
    "address": "192.168.1.20:8443",
    "url": "https://nvr-site.example.org:8443/live?cam=3&login=admin",
    "long repetitive": "enregistreur " * 200,
}


def b64(data):
    return base64.b64encode(data).decode("ascii")


def vectors():
    cases = []
    for name, text in TEXTS.items():
        plain = text.encode("utf-8")
        flags = choose_flags(plain, "WhenSmaller", "Checksum")
        cases.append({"name": name, "key": str(KEY), "text": text,
                      "cipher": b64(encrypt(KEY, plain, 0x5A, flags)), "flags": flags})
    plain = "Enregistreur du parking — accès".encode("utf-8")
    for flags in (0, COMPRESSED, CRC, SHA1, COMPRESSED | CRC, COMPRESSED | SHA1, CRC | SHA1):
        cases.append({"name": "flags %d" % flags, "key": str(KEY), "text": plain.decode("utf-8"),
                      "cipher": b64(encrypt(KEY, plain, 0xC3, flags)), "flags": flags})
    for key in (0, 0xFFFFFFFFFFFFFFFF, 0x8000000000000001):
        cases.append({"name": "key %x" % key, "key": str(key), "text": "admin",
                      "cipher": b64(encrypt(key, b"admin", 0x01, CRC)), "flags": CRC})
    return cases


def damaged():
    """Ciphertexts that must read as nothing, with the error they must leave."""
    good = encrypt(KEY, b"secret", 0x42, CRC)
    cases = [
        {"name": "flipped payload byte", "cipher": b64(good[:-1] + bytes([good[-1] ^ 0x01])),
         "error": "IntegrityFailed"},
        {"name": "flipped random byte", "cipher": b64(good[:2] + bytes([good[2] ^ 0x80]) + good[3:]),
         "error": "IntegrityFailed"},
        {"name": "version 2", "cipher": b64(bytes([2]) + good[1:]), "error": "BadVersion"},
        {"name": "two bytes", "cipher": b64(good[:2]), "error": "unchanged"},
        {"name": "crc flag, one byte left", "cipher": b64(bytes([3, CRC]) + chain(b"\x00\x07", KEY)),
         "error": "IntegrityFailed"},
        {"name": "sha1 flag, short digest", "cipher": b64(bytes([3, SHA1]) + chain(b"\x00" + b"\x01" * 19, KEY)),
         "error": "IntegrityFailed"},
        {"name": "sha1 mismatch",
         "cipher": b64(bytes([3, SHA1]) + chain(b"\x00" + hashlib.sha1(b"other").digest() + b"secret", KEY)),
         "error": "IntegrityFailed"},
        {"name": "wrong key", "cipher": b64(encrypt(KEY ^ 0x10, b"secret", 0x42, CRC)), "error": "IntegrityFailed"},
    ]
    # Compressed payloads whose checksum is right but which must not be inflated
    # without bound: a length header asking for 2 GiB, and a small header on a stream
    # that inflates to 4 MiB.
    bomb = zlib.compress(b"\x00" * (4 << 20), 9)
    for name, payload in (("length header of 2 GiB", struct.pack(">I", 0x7FFFFFF0) + bomb),
                          ("4 MiB under a small header", struct.pack(">I", 16) + bomb),
                          ("truncated stream", qcompress(b"abc" * 100)[:-6])):
        block = bytes([0x42]) + struct.pack(">H", crc16_x25(payload)) + payload
        cases.append({"name": name, "cipher": b64(bytes([3, COMPRESSED | CRC]) + chain(block, KEY)),
                      "error": "NoError"})
    return cases


def check(items):
    """For each ciphertext the program wrote: the plain text this implementation reads,
    and whether re-enciphering with the same random byte and the flags the mode calls
    for gives back the very same bytes."""
    out = []
    for item in items:
        key, data = int(item["key"]), base64.b64decode(item["cipher"])
        plain = decrypt(key, data)
        expected_plain = item["text"].encode("utf-8")
        random_byte = data[2] ^ key_bytes(key)[0] if len(data) > 2 else 0
        flags = choose_flags(expected_plain, item["compression"], item["integrity"])
        out.append({"plain_ok": plain == expected_plain,
                    "same_bytes": encrypt(key, expected_plain, random_byte, flags) == data,
                    "flags": flags})
    return out


if __name__ == "__main__":
    if sys.argv[1:] == ["vectors"]:
        json.dump({"key": str(KEY), "vectors": vectors(), "damaged": damaged()}, sys.stdout, ensure_ascii=False)
    elif len(sys.argv) == 3 and sys.argv[1] == "encipher":
        key = int(sys.argv[2], 0)
        texts = [t.encode("utf-8") for t in json.load(sys.stdin)]
        json.dump([b64(encrypt(key, t, 0x33, choose_flags(t, "WhenSmaller", "Checksum"))) for t in texts],
                  sys.stdout)
    elif sys.argv[1:] == ["check"]:
        json.dump(check(json.load(sys.stdin)), sys.stdout)
    else:
        sys.exit(__doc__)
