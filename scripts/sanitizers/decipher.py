#!/usr/bin/env python3
"""Prints the plain text of a side file enciphered the way the recorder does, for the
fuzz corpus of readers that see plain text. Uses the sample generator's key settings."""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
import zrsample  # noqa: E402
from cryptography.hazmat.primitives import padding  # noqa: E402
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402

cipher = zrsample.FileCipher(*zrsample.read_cipher_settings())
data = Path(sys.argv[1]).read_bytes()
dec = Cipher(algorithms.AES(cipher.key), modes.CBC(cipher.iv)).decryptor()
plain = dec.update(data) + dec.finalize()
unpad = padding.PKCS7(128).unpadder()
sys.stdout.buffer.write(unpad.update(plain) + unpad.finalize())
