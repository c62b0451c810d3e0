#!/usr/bin/env python3
# Computes stored verifiers with Python's hashlib, outside the code under test, for the
# verifier tables of the native and the Windows tests.
#   make-verifier-vectors.py OUTPUT_FILE PASSWD_SALT
# Each line: name, password as hex, stored value, 1 when the password must be accepted, and the
# kind the value is (pbkdf2, legacy, unusable), separated by tabs.
import base64
import hashlib
import sys

out_path, passwd_salt = sys.argv[1], sys.argv[2].encode("ascii")

PASSWORD = b"correct horse"
LONGEST = 263 - len(passwd_salt)  # the legacy digest's message holds 263 bytes


def ab64(data):
    """Base64 without padding, '.' for '+': the modular-crypt form other tools write."""
    return base64.b64encode(data).decode("ascii").replace("+", ".").rstrip("=")


def salt_of(length, label):
    # Fixed but arbitrary-looking bytes, so that a run is repeatable.
    return (hashlib.sha512(label.encode("ascii")).digest() * 2)[:length]


def pbkdf2(password, salt, rounds, length=32):
    return hashlib.pbkdf2_hmac("sha256", password, salt, rounds, length)


def verifier(rounds_text, salt_text, checksum_text):
    return "$pbkdf2-sha256$%s$%s$%s" % (rounds_text, salt_text, checksum_text)


def good(rounds, salt, password=PASSWORD):
    return verifier(str(rounds), ab64(salt), ab64(pbkdf2(password, salt, rounds)))


rows = []


def row(name, password, stored, accepted, kind):
    rows.append((name, password.hex(), stored, "1" if accepted else "0", kind))


for rounds in (1000, 600000):
    for salt_length in (8, 16, 64):
        salt = salt_of(salt_length, "salt%d" % salt_length)
        stored = good(rounds, salt)
        row("Salt%dRounds%d" % (salt_length, rounds), PASSWORD, stored, True, "pbkdf2")
        if rounds == 1000 or salt_length == 16:
            row("Salt%dRounds%dWrongPassword" % (salt_length, rounds), b"correct horsE", stored, False, "pbkdf2")

salt16 = salt_of(16, "salt16")
row("NonAsciiPassword", b"p\xe4ssw\xf6rd", good(1000, salt16, b"p\xe4ssw\xf6rd"), True, "pbkdf2")
row("PasswordIsNotTrimmed", PASSWORD + b" ", good(1000, salt16), False, "pbkdf2")
longest = b"x" * LONGEST
row("LongestPassword", longest, good(1000, salt16, longest), True, "pbkdf2")
# The verifier of a password one byte too long is well formed, and still nothing matches.
row("PasswordTooLong", longest + b"x", good(1000, salt16, longest + b"x"), False, "pbkdf2")

salt_text = ab64(salt16)
checksum_text = ab64(pbkdf2(PASSWORD, salt16, 1000))
row("MissingChecksum", PASSWORD, verifier("1000", salt_text, "")[:-1], False, "unusable")
row("MissingRounds", PASSWORD, "$pbkdf2-sha256$%s$%s" % (salt_text, checksum_text), False, "unusable")
row("EmptySalt", PASSWORD, verifier("1000", "", checksum_text), False, "unusable")
row("ExtraField", PASSWORD, verifier("1000", salt_text, checksum_text) + "$", False, "unusable")
row("BadCharacterInSalt", PASSWORD, verifier("1000", "+" + salt_text[1:], checksum_text), False, "unusable")
row("BadCharacterInChecksum", PASSWORD, verifier("1000", salt_text, checksum_text[:-1] + "*"), False, "unusable")
row("PaddedChecksum", PASSWORD, verifier("1000", salt_text, checksum_text + "="), False, "unusable")
row("SaltLengthNoEncodingHas", PASSWORD, verifier("1000", salt_text[:21], checksum_text), False, "unusable")
row("ShortChecksum", PASSWORD, verifier("1000", salt_text, ab64(pbkdf2(PASSWORD, salt16, 1000)[:31])),
    False, "unusable")
row("LongChecksum", PASSWORD, verifier("1000", salt_text, ab64(pbkdf2(PASSWORD, salt16, 1000, 33))),
    False, "unusable")
for salt_length in (7, 65):
    salt = salt_of(salt_length, "salt%d" % salt_length)
    row("Salt%dBytes" % salt_length, PASSWORD, good(1000, salt), False, "unusable")
# Right checksums with rounds just outside the range: only the range refuses them.
row("Rounds999", PASSWORD, good(999, salt16), False, "unusable")
row("Rounds10000001", PASSWORD, good(10000001, salt16), False, "unusable")
row("RoundsWithLeadingZero", PASSWORD, verifier("01000", salt_text, checksum_text), False, "unusable")
row("RoundsWithSign", PASSWORD, verifier("+1000", salt_text, checksum_text), False, "unusable")
row("OtherHashName", PASSWORD, verifier("1000", salt_text, checksum_text).replace("sha256", "sha512"),
    False, "unusable")

legacy = hashlib.md5(passwd_salt + PASSWORD).hexdigest()
row("LegacyDigest", PASSWORD, legacy, True, "legacy")
row("LegacyDigestWrongPassword", b"correct horsE", legacy, False, "legacy")
row("LegacyDigestInUpperCase", PASSWORD, legacy.upper(), False, "unusable")
row("LegacyDigestOfLongestPassword", longest, hashlib.md5(passwd_salt + longest).hexdigest(), True, "legacy")

with open(out_path, "w", encoding="ascii", newline="\n") as out:
    for fields in rows:
        out.write("\t".join(fields) + "\n")
print("%d verifier vectors in %s" % (len(rows), out_path))
