#!/usr/bin/env python3
# Computes unlock keys, codes and key files with Python's cryptography and openssl, outside the
# code under test, for the native format tests and the Windows verifier and tool tests.
#   make-unlock-vectors.py OUTPUT_FOLDER [COMPUTER_NAME_FILE]
# COMPUTER_NAME_FILE holds what GetComputerNameW gave a Wine program, as hexadecimal UTF-16 code
# units; with it the codes table gains rows made for that name and checked by the real clock.
# Writes, tab-separated:
#   unlock-keys.tsv   name, UnlockKey value, state (usable, absent, malformed, unimportable, off-curve),
#                     fingerprint (the first 16 hex digits of SHA-256 of the DER) or "-"
#   unlock-codes.tsv  name, key row, host name as UTF-16 hex (or "this-computer"), now in minutes
#                     (or "clock"), typed text as hex, result, E (0 when the text is no code)
#   key-files.tsv     name, file name in the folder, reader's result, UnlockKey value or "-"
import base64
import hashlib
import os
import subprocess
import sys
import time

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, utils

out_dir = sys.argv[1]
computer_name_file = sys.argv[2] if len(sys.argv) > 2 else None
os.makedirs(out_dir, exist_ok=True)

CROCKFORD = "0123456789ABCDEFGHJKMNPQRSTVWXYZ"
LONGEST = 44640
NOW = 29_480_000  # a fixed "now" (early 2026), so the table is the same in every run
HOST = "Helpdesk-pc7"  # as a computer might report it; codes are made for HELPDESK-PC7
SPKI_PREFIX = bytes.fromhex("3059301306072a8648ce3d020106082a8648ce3d030107034200")


def scalar_of(label):
    # Fixed but arbitrary-looking private keys, so that the key values repeat from run to run.
    n = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
    return int.from_bytes(hashlib.sha256(label.encode("ascii")).digest(), "big") % (n - 1) + 1


fleet = ec.derive_private_key(scalar_of("fleet key"), ec.SECP256R1())
other = ec.derive_private_key(scalar_of("another fleet key"), ec.SECP256R1())


def spki(key):
    return key.public_key().public_bytes(serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)


def key_value(der):
    return base64.b64encode(der).decode("ascii")


def name_rule(name):
    """ASCII letters upper-cased, nothing else changed, UTF-8."""
    return "".join(c.upper() if "a" <= c <= "z" else c for c in name).encode("utf-8")


def message(host_utf8, expiry):
    return b"rallix-unlock-1\0" + host_utf8 + b"\0" + expiry.to_bytes(4, "big")


def sign(key, host_utf8, expiry):
    der = key.sign(message(host_utf8, expiry), ec.ECDSA(hashes.SHA256()))
    r, s = utils.decode_dss_signature(der)
    return r.to_bytes(32, "big") + s.to_bytes(32, "big")


def code_text(payload, filling=0, group=True):
    value = (int.from_bytes(payload, "big") << 3) | filling
    symbols = "".join(CROCKFORD[(value >> (5 * i)) & 31] for i in reversed(range(111)))
    if not group:
        return symbols
    return "-".join(symbols[i:i + 5] for i in range(0, 111, 5))


def payload(expiry, signature, version=1):
    return bytes([version]) + expiry.to_bytes(4, "big") + signature


def flip(data, byte, bit=0):
    changed = bytearray(data)
    changed[byte] ^= 1 << bit
    return bytes(changed)


def utf16_hex(name):
    return name.encode("utf-16-be").hex()


# --- UnlockKey values -------------------------------------------------------------------------
keys = []


def key_row(name, value, state):
    fingerprint = hashlib.sha256(base64.b64decode(value)).hexdigest()[:16] if state == "usable" else "-"
    keys.append((name, value, state, fingerprint))


fleet_der = spki(fleet)
fleet_value = key_value(fleet_der)
assert len(fleet_der) == 91 and fleet_der.startswith(SPKI_PREFIX + b"\x04") and len(fleet_value) == 124
key_row("FleetKey", fleet_value, "usable")
key_row("OtherKey", key_value(spki(other)), "usable")
key_row("NoValue", "", "absent")
key_row("Truncated", fleet_value[:120], "malformed")
key_row("Unpadded", fleet_value.rstrip("="), "malformed")
key_row("ExtraPadding", fleet_value + "====", "malformed")
key_row("SpaceInside", fleet_value[:60] + " " + fleet_value[61:], "malformed")
key_row("BlankForPadding", fleet_value[:-1] + " ", "malformed")
key_row("BadCharacter", "*" + fleet_value[1:], "malformed")
# The same key whose base64 holds '+' or '/', in the URL-safe alphabet.
url_key = next(k for k in (ec.derive_private_key(scalar_of("url %d" % i), ec.SECP256R1()) for i in range(100))
               if set(key_value(spki(k))) & set("+/"))
key_row("UrlSafeAlphabet", key_value(spki(url_key)).replace("+", "-").replace("/", "_"), "malformed")
key_row("LeftoverBits", fleet_value[:121] + chr(ord(fleet_value[121]) + 1) + "==", "malformed")
key_row("P384Key", key_value(spki(ec.derive_private_key(scalar_of("p384"), ec.SECP384R1()))), "malformed")
key_row("Secp256k1Key", key_value(spki(ec.derive_private_key(scalar_of("k1"), ec.SECP256K1()))), "malformed")
# Same length, one byte of the curve's identifier changed.
key_row("OtherCurveSameLength", key_value(fleet_der[:22] + b"\x06" + fleet_der[23:]), "malformed")
key_row("Ed25519Key", key_value(ed25519.Ed25519PrivateKey.generate().public_key().public_bytes(
    serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)), "malformed")
point = fleet_der[27:]
x, y = point[:32], point[32:]
compressed_prefix = bytes.fromhex("3039301306072a8648ce3d020106082a8648ce3d030107032200")
key_row("CompressedPoint", key_value(compressed_prefix + bytes([2 + (y[-1] & 1)]) + x), "malformed")
key_row("CompressedMarkOnFullPoint", key_value(SPKI_PREFIX + b"\x02" + point), "malformed")
key_row("HybridMark", key_value(SPKI_PREFIX + bytes([6 + (y[-1] & 1)]) + point), "malformed")
# In the form, but points CNG will not import: (0, 0) anywhere, one off the curve on Windows.
key_row("ZeroPoint", key_value(SPKI_PREFIX + b"\x04" + bytes(64)), "unimportable")
key_row("PointOffTheCurve", key_value(SPKI_PREFIX + b"\x04" + x + flip(y, 31)), "off-curve")

# --- Codes ------------------------------------------------------------------------------------
codes = []


def code_row(name, key, host, now, typed, result, expiry):
    codes.append((name, key, host, str(now), typed.encode("latin-1").hex(), result, str(expiry)))


ours = name_rule(HOST)
host = utf16_hex(HOST)


def good(expiry, key=fleet, signed_for=ours):
    return payload(expiry, sign(key, signed_for, expiry))


for name, offset in (("ValidForADay", 1440), ("ValidForOneMinute", 1), ("ValidForThirtyOneDays", LONGEST)):
    code_row(name, "FleetKey", host, NOW, code_text(good(NOW + offset)), "accepted", NOW + offset)
for name, offset in (("ExpiresNow", 0), ("ExpiredADayAgo", -1440)):
    code_row(name, "FleetKey", host, NOW, code_text(good(NOW + offset)), "expired", NOW + offset)
code_row("ValidForThirtyOneDaysAndAMinute", "FleetKey", host, NOW, code_text(good(NOW + LONGEST + 1)),
         "too-far-ahead", NOW + LONGEST + 1)
# The window near the end of the 32-bit range, where now + 31 days does not fit.
code_row("ExpiresAtTheLastMinute", "FleetKey", host, 0xFFFFFFF0, code_text(good(0xFFFFFFFF)), "accepted", 0xFFFFFFFF)

def variant_rows(prefix, host, now, signed_for, day):
    """A code valid until day for the name signed_for, checked at now for host, each way changed
    and each way spelt."""
    def row(name, key, typed, result, expiry):
        code_row(prefix + name, key, host, now, typed, result, expiry)

    valid = good(day, signed_for=signed_for)
    row("ForAnotherComputer", "FleetKey", code_text(good(day, signed_for=name_rule("RECEPTION-PC2"))),
        "wrong-signature", day)
    row("OneBitOfExpiryChanged", "FleetKey", code_text(flip(valid, 4)), "wrong-signature", day ^ 1)
    row("OneBitOfRChanged", "FleetKey", code_text(flip(valid, 5 + 10, 3)), "wrong-signature", day)
    row("OneBitOfSChanged", "FleetKey", code_text(flip(valid, 5 + 32 + 31, 7)), "wrong-signature", day)
    row("MadeWithAnotherKey", "FleetKey", code_text(good(day, key=other, signed_for=signed_for)), "wrong-signature",
        day)
    row("CheckedWithTheOtherKey", "OtherKey", code_text(valid), "wrong-signature", day)
    row("VersionTwo", "FleetKey", code_text(b"\x02" + valid[1:]), "not-a-code", 0)
    row("VersionZero", "FleetKey", code_text(b"\x00" + valid[1:]), "not-a-code", 0)
    for bits in (1, 4):
        row("FillingBits%d" % bits, "FleetKey", code_text(valid, filling=bits), "not-a-code", 0)

    # A code holding 0 and 1 symbols, for the look-alike letters.
    look_alike = next(p for p in (good(day, signed_for=signed_for) for _ in range(100))
                      if "0" in code_text(p) and "1" in code_text(p) and code_text(p).count("1") > 1)
    text = code_text(look_alike)
    ones = iter("IL" * 111)
    row("AsPrinted", "FleetKey", text, "accepted", day)
    row("LowerCase", "FleetKey", text.lower(), "accepted", day)
    row("WithoutDashes", "FleetKey", code_text(look_alike, group=False), "accepted", day)
    row("SpacesForDashes", "FleetKey", " " + text.replace("-", " ") + "  ", "accepted", day)
    row("DashesAndSpacesAnywhere", "FleetKey", "-" + text.replace("-", "").replace("A", "-A -") + "-", "accepted",
        day)
    row("LookAlikeLetters", "FleetKey", "".join(next(ones) if c == "1" else "O" if c == "0" else c for c in text),
        "accepted", day)
    row("LookAlikeLettersInLowerCase", "FleetKey",
        "".join(next(ones).lower() if c == "1" else "o" if c == "0" else c.lower() for c in text), "accepted", day)

    bare = code_text(valid, group=False)
    row("OneSymbolShort", "FleetKey", bare[:-1], "not-a-code", 0)
    row("OneSymbolLong", "FleetKey", bare + "0", "not-a-code", 0)
    row("LetterU", "FleetKey", "U" + bare[1:], "not-a-code", 0)
    row("Tab", "FleetKey", bare[:50] + "\t" + bare[50:], "not-a-code", 0)
    row("Underscores", "FleetKey", code_text(valid).replace("-", "_"), "not-a-code", 0)
    row("Empty", "FleetKey", "", "not-a-code", 0)
    row("OrdinaryPassword", "FleetKey", "correct horse", "not-a-code", 0)
    # Passwords that look like codes: letters of the alphabet only, and one that even reads as one.
    row("PasswordOfCodeLetters", "FleetKey", "HELPDESK-ACCESS-2026", "not-a-code", 0)
    reads_as_code = code_text(payload(day, hashlib.sha512(b"not a signature").digest()))
    row("PasswordThatReadsAsACode", "FleetKey", reads_as_code, "wrong-signature", day)


day = NOW + 1440
variant_rows("", host, NOW, ours, day)
code_row("SignedWithoutTheNameRule", "FleetKey", host, NOW, code_text(good(day, signed_for=HOST.encode("ascii"))),
         "wrong-signature", day)

# The name rule leaves non-ASCII letters as they are: the code for BüRö-7ß opens bürö-7ß.
umlaut = "bürö-7ß"
code_row("NonAsciiName", "FleetKey", utf16_hex(umlaut), NOW, code_text(good(day, signed_for=name_rule(umlaut))),
         "accepted", day)
code_row("NonAsciiNameUpperCasedFully", "FleetKey", utf16_hex(umlaut), NOW,
         code_text(good(day, signed_for="BÜRÖ-7SS".encode("utf-8"))), "wrong-signature", day)

if computer_name_file:
    with open(computer_name_file, encoding="ascii") as f:
        raw = bytes.fromhex(f.read().strip()).decode("utf-16-be")
    # Checked later by the real clock: each expiry keeps its answer for an hour after this run.
    clock = int(time.time()) // 60
    soon = clock + 60
    this = name_rule(raw)
    code_row("ThisComputerValidForAnHour", "FleetKey", "this-computer", "clock", code_text(good(soon, signed_for=this)),
             "accepted", soon)
    code_row("ThisComputerValidForThirtyOneDays", "FleetKey", "this-computer", "clock",
             code_text(good(clock + LONGEST, signed_for=this)), "accepted", clock + LONGEST)
    code_row("ThisComputerExpired", "FleetKey", "this-computer", "clock",
             code_text(good(soon - 120, signed_for=this)), "expired", soon - 120)
    code_row("ThisComputerExpiresNow", "FleetKey", "this-computer", "clock", code_text(good(clock, signed_for=this)),
             "expired", clock)
    code_row("ThisComputerValidForThirtyOneDaysAndAnHour", "FleetKey", "this-computer", "clock",
             code_text(good(soon + LONGEST, signed_for=this)), "too-far-ahead", soon + LONGEST)
    variant_rows("ThisComputer", "this-computer", "clock", this, soon)

# --- Key files --------------------------------------------------------------------------------
key_files = []


def openssl(*args, data=None):
    run = subprocess.run(("openssl",) + args, input=data, capture_output=True)
    if run.returncode != 0:
        sys.exit("openssl %s failed: %s" % (" ".join(args), run.stderr.decode("utf-8", "replace")))
    return run.stdout


def key_file(name, contents, result, value="-"):
    with open(os.path.join(out_dir, name + ".pem"), "wb") as f:
        f.write(contents)
    key_files.append((name, name + ".pem", result, value))


def pem_of(der, label="PRIVATE KEY"):
    body = base64.b64encode(der).decode("ascii")
    lines = [body[i:i + 64] for i in range(0, len(body), 64)]
    return ("-----BEGIN %s-----\n%s\n-----END %s-----\n" % (label, "\n".join(lines), label)).encode("ascii")


genpkey = openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256")
genpkey_der = openssl("pkey", "-outform", "DER", data=genpkey)  # SEC1; the PKCS#8 DER is below
genpkey_p8 = openssl("pkcs8", "-topk8", "-nocrypt", "-outform", "DER", data=genpkey)
genpkey_value = key_value(openssl("pkey", "-pubout", "-outform", "DER", data=genpkey))
assert len(genpkey_p8) == 138, "this openssl writes another PKCS#8 form than OpenSSL 3"
key_file("OpensslGenpkey", genpkey, "read", genpkey_value)
key_file("CrLfLineEnds", genpkey.replace(b"\n", b"\r\n"), "read", genpkey_value)
key_file("ExplanatoryText", b"Fleet key of the help desk\n\n" + genpkey + b"\nkept offline\n", "read", genpkey_value)
key_file("LongLines", pem_of(genpkey_p8).replace(b"\n", b"", 2).replace(b"-----MI", b"-----\nMI"), "read",
         genpkey_value)
# OpenSSL 1.1 names the curve again inside the ECPrivateKey: [0] { prime256v1 } after the scalar.
scalar_end = 36 + 32
with_parameters = (bytes.fromhex("308193020100301306072a8648ce3d020106082a8648ce3d030107047930770201010420") +
                   genpkey_p8[36:scalar_end] + bytes.fromhex("a00a06082a8648ce3d030107") + genpkey_p8[scalar_end:])
assert openssl("pkcs8", "-topk8", "-nocrypt", "-outform", "DER", data=pem_of(with_parameters)) == genpkey_p8
key_file("WithCurveParameters", pem_of(with_parameters), "read", genpkey_value)
without_point = (bytes.fromhex("3041020100301306072a8648ce3d020106082a8648ce3d030107042730250201010420") +
                 genpkey_p8[36:scalar_end])
key_file("WithoutPublicKey", pem_of(without_point), "no-public-key")
key_file("Encrypted", openssl("pkcs8", "-topk8", "-v2", "aes-256-cbc", "-passout", "pass:fleet", data=genpkey),
         "encrypted")
key_file("TraditionalEcKey", openssl("pkey", "-traditional", data=genpkey), "traditional-ec-key")
key_file("EcParametersFirst", openssl("ecparam", "-name", "prime256v1", "-genkey"), "traditional-ec-key")
key_file("P384Key", openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384"), "other-curve")
key_file("Secp256k1Key", openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:secp256k1"),
         "other-curve")
key_file("ExplicitCurveParameters", openssl("pkey", "-ec_param_enc", "explicit", data=genpkey), "other-curve")
key_file("Ed25519Key", openssl("genpkey", "-algorithm", "ED25519"), "other-key-type")
key_file("RsaKey", openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024"), "other-key-type")
key_file("PublicKeyOnly", openssl("pkey", "-pubout", data=genpkey), "other-key-type")
key_file("DerFile", genpkey_p8, "not-pem")
key_file("Empty", b"", "not-pem")
key_file("TrailingByte", pem_of(genpkey_p8 + b"\0"), "malformed")
key_file("OneByteShort", pem_of(genpkey_p8[:-1]), "malformed")
key_file("VersionOne", pem_of(genpkey_p8[:5] + b"\x01" + genpkey_p8[6:]), "malformed")
key_file("NoEndLine", genpkey.replace(b"-----END PRIVATE KEY-----\n", b""), "malformed")
key_file("OtherEndLabel", genpkey.replace(b"END PRIVATE KEY", b"END EC PRIVATE KEY"), "malformed")
key_file("BadBase64", genpkey.replace(b"\n", b"\n*", 1), "malformed")
key_file("BlankLineInside", genpkey.replace(b"\n", b"\n\n", 2).replace(b"-----\n\n", b"-----\n", 1), "read",
         genpkey_value)


def write(name, rows):
    with open(os.path.join(out_dir, name), "w", encoding="utf-8", newline="\n") as out:
        for fields in rows:
            assert not any("\t" in field or "\n" in field for field in fields), fields
            out.write("\t".join(fields) + "\n")


write("unlock-keys.tsv", keys)
write("unlock-codes.tsv", codes)
write("key-files.tsv", key_files)
print("%d keys, %d codes, %d key files in %s" % (len(keys), len(codes), len(key_files), out_dir))
