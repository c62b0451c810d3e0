#!/usr/bin/env python3
"""Reads what `rallix-provision status --json` printed in each state of the exit-code table
(StatusTest.EveryStateOfTheExitCodeTable wrote one <state>.json each) with Python's json, and
checks every field the README documents: its type, and its value where the state fixes it."""
import hashlib
import base64
import json
import pathlib
import sys

# The P-256 base point as an UnlockKey value, as StatusTests.cpp stores it.
UNLOCK_KEY = ("MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEaxfR8uEsQkf4vOblY6RA8ncDfYEt6zOg9KE5RdiYwpZP40Li/hp/"
              "m47n60p8D54WK84zV2sxXsLLtkBoN79R9Q==")
FINGERPRINT = hashlib.sha256(base64.b64decode(UNLOCK_KEY)).hexdigest()[:16]

# state: exitCode, protection.on, protection.reason, verifier form and rounds, configuration
# present, archive present and state, unlock codes accepted.
STATES = {
    "Fresh": (3, False, "no-configuration", "none", None, False, False, "missing", False),
    "Protected": (0, True, "password-set", "pbkdf2-sha256", 1000, True, True, "current", False),
    "ProtectedWithUnlockKey": (0, True, "password-set", "legacy-md5", None, True, True, "current", True),
    "Disabled": (3, False, "enable-is-0", "pbkdf2-sha256", 1000, True, True, "current", False),
    "EnabledWithoutPassword": (3, False, "no-password", "none", None, True, True, "current", False),
    "ArchiveOutOfDate": (4, True, "password-set", "pbkdf2-sha256", 1000, True, True, "out-of-date", False),
    "ArchiveMissing": (4, True, "password-set", "pbkdf2-sha256", 1000, True, False, "missing", False),
    "ConfigurationUnreadable": (4, True, "configuration-unreadable", "pbkdf2-sha256", 1000, True, True, "out-of-date",
                                False),
    "ConfigurationMissing": (4, None, "configuration-missing", "none", None, False, True, "restorable", False),
    "ConfigurationLost": (4, True, "configuration-lost", "none", None, False, True, "unrestorable", False),
}


def check(state, status):
    failures = []

    def expect(what, actual, expected):
        if actual != expected:
            failures.append(f"{state}: {what} is {actual!r}, not {expected!r}")

    def expect_type(what, actual, types):
        if not isinstance(actual, types) or isinstance(actual, bool) and bool not in types:
            failures.append(f"{state}: {what} is {actual!r}, of the wrong type")

    exit_code, on, reason, form, rounds, configured, archived, archive_state, accepted = STATES[state]
    expect("the fields", set(status), {"tool", "version", "exitCode", "configuration", "protection", "verifier",
                                       "archive", "unlockCodes", "computerName", "oddities", "leftovers"})
    expect("tool", status["tool"], "rallix-provision")
    expect_type("version", status["version"], (str,))
    expect("version's form", len(status["version"].split(".")), 3)
    expect("exitCode", status["exitCode"], exit_code)

    configuration = status["configuration"]
    expect("configuration path", configuration["path"].lower().endswith("\\temp\\zu\\etc\\config\\fw\\svelmora.conf"),
           True)
    expect("configuration present", configuration["present"], configured)
    expect("configuration readable", configuration["readable"], configured and reason != "configuration-unreadable")

    protection = status["protection"]
    expect("protection on", protection["on"], on)
    expect("protection reason", protection["reason"], reason)
    expect_type("protection enable", protection["enable"], (int,))

    expect("verifier form", status["verifier"]["form"], form)
    expect("verifier rounds", status["verifier"]["rounds"], rounds)

    archive = status["archive"]
    expect("archive path", archive["path"].lower().endswith("\\config\\appdata..\\vlmconf.conf"), True)
    expect("archive present", archive["present"], archived)
    expect("archive state", archive["state"], archive_state)
    expect("archive current", archive["current"], archive_state == "current")

    unlock = status["unlockCodes"]
    expect("unlock codes accepted", unlock["accepted"], accepted)
    expect("unlock key", unlock["key"], "usable" if accepted else "absent")
    expect("unlock key fingerprint", unlock["fingerprint"], FINGERPRINT if accepted else None)

    expect_type("computerName", status["computerName"], (str,))
    expect("computerName upper-case", status["computerName"], status["computerName"].upper())
    expect_type("oddities", status["oddities"], (list,))
    for oddity in status["oddities"]:
        expect("an oddity's fields", set(oddity), {"kind", "line", "message"})
        expect_type("an oddity's kind", oddity["kind"], (str,))
        expect_type("an oddity's message", oddity["message"], (str,))
        if oddity["line"] is not None:
            expect_type("an oddity's line", oddity["line"], (int,))
    expect("the archive oddity", any(o["kind"] == "archive" for o in status["oddities"]),
           archive_state in ("out-of-date", "unrestorable") or archive_state == "missing" and configured)
    expect("leftovers", status["leftovers"], [])
    return failures


def main():
    folder = pathlib.Path(sys.argv[1])
    failures = []
    for state in STATES:
        path = folder / f"{state}.json"
        if not path.exists():
            failures.append(f"{state}: no {path.name} was written")
            continue
        text = path.read_text(encoding="utf-8")
        if text.count("\n") != 1:
            failures.append(f"{state}: not one line")
        failures += check(state, json.loads(text))
    for failure in failures:
        print(failure)
    print(f"{len(STATES)} states read, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
