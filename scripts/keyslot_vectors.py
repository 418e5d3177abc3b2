#!/usr/bin/env python3
"""The key slot test vectors of docs/formats.md, computed without libgcrypt.

    python3 scripts/keyslot_vectors.py

Built on Python's `cryptography` package (AES key wrap) and hmac/hashlib only,
from the format as the page describes it, so that the page, this script and
core/src/keyslots.cpp check each other. Prints the recovery key's written form
and the K_SLOT_<n> lines the page lists.
"""

import hashlib
import hmac

from cryptography.hazmat.primitives.keywrap import aes_key_wrap

BOX_KEY = bytes(range(0x00, 0x20))
RECOVERY_KEY = bytes(range(0x60, 0x70))
RECOVERY_SALT = bytes(range(0x80, 0xA0))
CREDENTIAL_ID = bytes(range(0xA0, 0xB0))
SECURITY_KEY_SALT = bytes(range(0xC0, 0xE0))
HMAC_SECRET = bytes(range(0xE0, 0x100))


def hkdf(ikm, salt, info, length=32):
    prk = hmac.new(salt or b"\0" * 32, ikm, hashlib.sha256).digest()
    out, block, i = b"", b"", 1
    while len(out) < length:
        block = hmac.new(prk, block + info + bytes([i]), hashlib.sha256).digest()
        out += block
        i += 1
    return out[:length]


def written(recovery_key):
    groups = []
    for i in range(0, 16, 2):
        groups.append("%06d" % (((recovery_key[i] << 8) | recovery_key[i + 1]) * 11))
    return "-".join(groups)


def hexu(data):
    return data.hex().upper()


def main():
    print("recovery key", written(RECOVERY_KEY))
    key = hkdf(RECOVERY_KEY, RECOVERY_SALT, b"ambrel recovery slot v1")
    print("recovery slot key", hexu(key))
    print("K_SLOT_1", "recovery:0A1B2C3D:%s:%s" % (hexu(RECOVERY_SALT), hexu(aes_key_wrap(key, BOX_KEY))))
    key = hkdf(HMAC_SECRET, SECURITY_KEY_SALT, b"ambrel security key slot v1")
    print("security key slot key", hexu(key))
    print("K_SLOT_2", "fido2:1F2E3D4C:%s:%s:%s" % (hexu(SECURITY_KEY_SALT), hexu(CREDENTIAL_ID),
                                                 hexu(aes_key_wrap(key, BOX_KEY))))


if __name__ == "__main__":
    main()
