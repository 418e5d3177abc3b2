#!/usr/bin/env python3
"""The ".cr2" test vectors of docs/formats.md, computed without libgcrypt.

    python3 scripts/cr2_vectors.py

Built on Python's `cryptography` package (Argon2id, AES, AES-GCM, AES key wrap) and
hmac/hashlib only, from the format as the page describes it, so that the page,
this script and core/src/cr2.cpp check each other. Prints every value the
page lists.
"""

import hashlib
import hmac
import struct

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.argon2 import Argon2id
from cryptography.hazmat.primitives.keywrap import aes_key_wrap

RECORD = 1072
PIECE = 10 * 1024 * 1024
SCHEME = 1  # AES-256-GCM pieces


def hkdf(ikm, info, length):
    prk = hmac.new(b"\0" * 32, ikm, hashlib.sha256).digest()
    out, block, i = b"", b"", 1
    while len(out) < length:
        block = hmac.new(prk, block + info + bytes([i]), hashlib.sha256).digest()
        out += block
        i += 1
    return out[:length]


def ctr(key, block, data):
    counter = block.to_bytes(16, "big")
    return Cipher(algorithms.AES(key), modes.CTR(counter)).encryptor().update(data)


def seal_piece(key, index, piece):
    """AES-256-GCM of piece `index`: its ciphertext and its 16-byte tag."""
    nonce = struct.pack("<Q", index) + b"\0" * 4
    sealed = AESGCM(key).encrypt(nonce, piece, None)
    return sealed[:-16], sealed[-16:]


def mac(key, domain, *parts):
    h = hmac.new(key, bytes([domain]), hashlib.sha256)
    for part in parts:
        h.update(part)
    return h.digest()


def password_key(passwords, salt, t, m, p):
    secret = b"\0".join(pw.encode("utf-8") for pw in passwords)
    return Argon2id(salt=salt, length=32, iterations=t, lanes=p, memory_cost=m).derive(secret)


def record_bytes(f):
    """The 1072-byte record from a dict of its fields."""
    check = (f["kcv"] + struct.pack("<IIII", 1, f["t"], f["m"], f["p"]) + f["salt"]).ljust(128, b"\0")
    key = (f["wrapped"] + f["record_tag"] + f["content_tag"]).ljust(256, b"\0")
    r = struct.pack("<IIIIIIQ", 9507, RECORD, 107, 32, f["flags"], SCHEME, f["plain_size"])
    r += f["names"] + check + struct.pack("<I", 16) + key + struct.pack("<II", 40, f["smart_card"])
    r += b"\0" * 4
    assert len(r) == RECORD
    return r


def encrypt(passwords, salt, cost, file_key, path, stamp, plain, flags=2, old=False):
    pk = password_key(passwords, salt, *cost)
    pkeys = hkdf(pk, b"ambrel cr2 password v1", 48)
    kek, kcv = pkeys[:32], pkeys[32:]
    fkeys = hkdf(file_key, b"ambrel cr2 file v1", 96)
    data_key, name_key, mac_key = fkeys[:32], fkeys[32:64], fkeys[64:]
    names = ctr(name_key, 0, path.encode().ljust(511, b"\0") + stamp.encode().ljust(129, b"\0"))
    if old:  # the older layout keeps 256 bytes of the path field
        names = names[:256] + b"\0" * 255 + names[511:]
    if len(passwords) == 2:
        flags |= 4
    cipher, tags = b"", []
    for i in range(0, len(plain), PIECE):
        c, tag = seal_piece(data_key, i // PIECE, plain[i:i + PIECE])
        tags.append(tag)
        cipher += c
    fields = dict(kcv=kcv, t=cost[0], m=cost[1], p=cost[2], salt=salt, wrapped=aes_key_wrap(kek, file_key),
                  record_tag=b"\0" * 32, content_tag=b"\0" * 32, flags=flags, plain_size=len(plain),
                  names=names, smart_card=0)
    fields["record_tag"] = mac(mac_key, 2, record_bytes(fields))
    fields["content_tag"] = mac(mac_key, 1, *tags, record_bytes(fields))
    record = record_bytes(fields)
    keys = dict(password_key=pk, kek=kek, kcv=kcv, data_key=data_key, name_key=name_key, mac_key=mac_key,
                tags=tags, record_tag=fields["record_tag"], content_tag=fields["content_tag"], record=record)
    if old:
        r = record
        record = (r[0:4] + struct.pack("<I", 808) + r[8:20] + r[24:28] + r[32:32 + 256] +
                  r[543:672] + r[672:800] + b"\0" * 3 + r[800:804] + r[804:1060] + r[1060:1068])
        assert len(record) == 808
    return cipher + record, keys


def hexs(b):
    return b.hex().upper()


def show(title, value):
    print(f"{title:28} {hexs(value) if isinstance(value, bytes) else value}")


def main():
    salt = bytes(range(0x40, 0x60))
    file_key = bytes(range(0x60, 0x80))
    cost = (1, 8192, 1)
    pw = ["correct horse battery staple"]
    path = "C:\\Users\\Ann\\Documents\\Bericht \u00e4.txt"
    stamp = "16.01.2012 20:45:07"

    print("== vector 1: 'Ambrel test vector\\n'")
    f, k = encrypt(pw, salt, cost, file_key, path, stamp, b"Ambrel test vector\n")
    for name in ("password_key", "kek", "kcv", "data_key", "name_key", "mac_key"):
        show(name, k[name])
    show("piece tag 0", k["tags"][0])
    show("record tag", k["record_tag"])
    show("content tag", k["content_tag"])
    show("file size", len(f))
    for i in range(0, len(f), 40):
        print(hexs(f[i:i + 40]))

    print("\n== vector 2: empty")
    f, k = encrypt(pw, salt, cost, file_key, path, stamp, b"")
    show("file size", len(f))
    show("record tag", k["record_tag"])
    show("content tag", k["content_tag"])
    show("sha256", hashlib.sha256(f).digest())

    print("\n== vector 3: two pieces (10,485,761 bytes, i mod 251)")
    plain = bytes(i % 251 for i in range(251)) * (PIECE // 251 + 1)
    plain = plain[:PIECE + 1]
    f, k = encrypt(pw, salt, cost, file_key, path, stamp, plain)
    show("file size", len(f))
    show("piece tag 0", k["tags"][0])
    show("piece tag 1", k["tags"][1])
    show("content tag", k["content_tag"])
    show("last data byte", hexs(f[PIECE:PIECE + 1]))
    show("sha256", hashlib.sha256(f).digest())

    print("\n== vector 4: four-eye ('first person', 'second person')")
    f, k = encrypt(["first person", "second person"], salt, cost, file_key, path, stamp, b"Ambrel test vector\n")
    show("password_key", k["password_key"])
    show("kcv", k["kcv"])
    show("flags", hexs(f[19 + 16:19 + 20]))
    show("sha256", hashlib.sha256(f).digest())

    print("\n== vector 5: older 808-byte trailer of vector 1's plaintext")
    f, k = encrypt(pw, salt, cost, file_key, path, stamp, b"Ambrel test vector\n", old=True)
    show("file size", len(f))
    show("sha256", hashlib.sha256(f).digest())
    # Converting moves the fields back into the 1072-byte form the tags cover.
    converted = f[:-808] + k["record"]
    show("converted size", len(converted))
    show("converted sha256", hashlib.sha256(converted).digest())
    print("808-byte trailer:")
    for i in range(len(f) - 808, len(f), 40):
        print(hexs(f[i:min(i + 40, len(f))]))

if __name__ == "__main__":
    main()
