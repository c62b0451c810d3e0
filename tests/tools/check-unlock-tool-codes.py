#!/usr/bin/env python3
# Checks what the tool's CNG code made (rallix-unlock-tool-codes) with Python's cryptography and
# openssl, outside the code under test:
#   check-unlock-tool-codes.py FOLDER
# - fleet.pem is the PKCS#8 DER that openssl itself writes for the key, byte for byte, and its
#   structure is PrivateKeyInfo version 0, id-ecPublicKey with prime256v1, and an OCTET STRING
#   holding the ECPrivateKey (version 1, the scalar, the public key [1]); openssl's key check
#   passes;
# - every UnlockKey value is openssl's SubjectPublicKeyInfo of that key in base64;
# - every code reads as version 1 with its E, and its signature verifies over the message.
import base64
import re
import subprocess
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, utils

folder = sys.argv[1]
CROCKFORD = "0123456789ABCDEFGHJKMNPQRSTVWXYZ"
failures = []


def openssl(*args, data=None):
    run = subprocess.run(("openssl",) + args, input=data, capture_output=True)
    if run.returncode != 0:
        sys.exit("openssl %s failed: %s" % (" ".join(args), run.stderr.decode("utf-8", "replace")))
    return run.stdout


def structure(der, offset=None):
    """openssl asn1parse's depth, length and kind (with its value) of each element."""
    args = ["asn1parse", "-inform", "DER"] + (["-strparse", str(offset)] if offset is not None else [])
    rows = []
    for line in openssl(*args, data=der).decode("ascii").splitlines():
        found = re.match(r"\s*\d+:d=(\d+)\s+hl=\s*\d+\s+l=\s*(\d+)\s+(?:prim|cons):\s*(.*?)\s*(?:\[HEX DUMP\].*)?$", line)
        if not found:
            sys.exit("openssl asn1parse printed an unexpected line: %r" % line)
        rows.append((int(found.group(1)), int(found.group(2)), " ".join(found.group(3).split())))
    return rows


pem = open(folder + "/fleet.pem", "rb").read()
lines = pem.decode("ascii").split("\n")
if lines[0] != "-----BEGIN PRIVATE KEY-----" or lines[-2:] != ["-----END PRIVATE KEY-----", ""]:
    failures.append("fleet.pem is not a PEM private key with LF line ends: %r" % lines[:1])
der = base64.b64decode("".join(lines[1:-2]))
if any(len(line) > 64 for line in lines[1:-2]):
    failures.append("PEM lines longer than 64 characters")
if openssl("pkcs8", "-topk8", "-nocrypt", "-outform", "DER", "-in", folder + "/fleet.pem") != der:
    failures.append("fleet.pem's DER differs from the one openssl writes for the same key")
expected_outer = [(0, 135, "SEQUENCE"), (1, 1, "INTEGER :00"), (1, 19, "SEQUENCE"),
                  (2, 7, "OBJECT :id-ecPublicKey"), (2, 8, "OBJECT :prime256v1"), (1, 109, "OCTET STRING")]
expected_inner = [(0, 107, "SEQUENCE"), (1, 1, "INTEGER :01"), (1, 32, "OCTET STRING"), (1, 68, "cont [ 1 ]"),
                  (2, 66, "BIT STRING")]
if structure(der) != expected_outer:
    failures.append("PrivateKeyInfo structure: %s" % structure(der))
if structure(der, 27) != expected_inner:
    failures.append("ECPrivateKey structure: %s" % structure(der, 27))
openssl("pkey", "-check", "-noout", "-in", folder + "/fleet.pem")

key = serialization.load_pem_private_key(pem, password=None)
spki = key.public_key().public_bytes(serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
if spki != openssl("pkey", "-pubout", "-outform", "DER", "-in", folder + "/fleet.pem"):
    failures.append("cryptography and openssl disagree on the public key")

rows = [line.split("\t") for line in open(folder + "/tool-codes.tsv", encoding="ascii").read().splitlines()]
for host_hex, expiry, code, value in rows:
    host = bytes.fromhex(host_hex)
    if value != base64.b64encode(spki).decode("ascii"):
        failures.append("UnlockKey value is not the key's SubjectPublicKeyInfo: %s" % value)
    symbols = code.split("-")
    if [len(group) for group in symbols] != [5] * 22 + [1]:
        failures.append("code not in groups of five: %s" % code)
    number = 0
    for c in code.replace("-", ""):
        number = number * 32 + CROCKFORD.index(c)
    payload = (number >> 3).to_bytes(69, "big")
    if number & 7 or payload[0] != 1 or int.from_bytes(payload[1:5], "big") != int(expiry):
        failures.append("code does not hold version 1 and E %s: %s" % (expiry, code))
        continue
    r, s = int.from_bytes(payload[5:37], "big"), int.from_bytes(payload[37:], "big")
    message = b"rallix-unlock-1\0" + host + b"\0" + payload[1:5]
    try:
        key.public_key().verify(utils.encode_dss_signature(r, s), message, ec.ECDSA(hashes.SHA256()))
    except InvalidSignature:
        failures.append("signature does not verify: %s for %r" % (code, host))

for failure in failures:
    print("FAIL:", failure)
print("%d codes of the tool checked, %d failures" % (len(rows), len(failures)))
sys.exit(1 if failures or not rows else 0)
