#!/usr/bin/env python3
"""The audit reports as Wine shows them, run through rallix-audit-host (tests/checks/AuditHost.cpp).

Wine difference: RegisterEventSourceW, ReportEventW and DeregisterEventSource are stubs there and
the Application log keeps nothing, so the reports are read from Wine's standard error. With
WINEDEBUG=+eventlog each ReportEventW prints a fixme line with its type and message id, then one
line per string: trace for information, warn for a warning, err for an error; err lines appear
even without +eventlog. On Windows the same calls store the event in the Application log.

    audit-trail.py events HOST-EXE SCRATCH-FOLDER
    audit-trail.py concurrent HOST-EXE SCRATCH-FOLDER
    audit-trail.py exports EXPORTS-HOST-EXE SCRATCH-FOLDER ARCHIVER ARCHIVES UNLOCK-VECTORS
    audit-trail.py provision TOOL-EXE SCRATCH-FOLDER EXPORTS-HOST-EXE ARCHIVER
    audit-trail.py concurrent-exports EXPORTS-HOST-EXE SCRATCH-FOLDER ARCHIVER
Run through audit-trail.sh, which sets up the project's Wine environment.
"""
import base64
import fcntl
import hashlib
import os
import re
import subprocess
import sys
import threading
import time

INFORMATION, WARNING, ERROR = 4, 2, 1
CHANNEL = {INFORMATION: "trace", WARNING: "warn", ERROR: "err"}
SEVERITY = {INFORMATION: 1, WARNING: 2, ERROR: 3}
ERROR_INVALID_PARAMETER = 87

CONFIG = r"C:\ProgramData\Velmora\temp\zu\etc\config\fw\svelmora.conf"
ARCHIVE = r"C:\windows\system32\config\appdata..\vlmconf.conf"
ACCOUNT_FILE = r"C:\Velmora\console\dc\config\sys_account.js"

# (report as the host reads it, expected event id, type and facts after the three every event
# has); an event id of None means the report is refused with the given result and nothing is written.
CASES = [
    (["uninstall-accepted", "legacy", "0"], 100, INFORMATION, []),
    (["uninstall-accepted", "pbkdf2", "600000"], 101, INFORMATION, ["600000"]),
    (["uninstall-accepted", "none", "0"], None, ERROR_INVALID_PARAMETER, None),
    (["uninstall-refused", "legacy", "0"], 110, WARNING, []),
    (["uninstall-refused", "pbkdf2", "1000"], 111, WARNING, ["1000"]),
    (["uninstall-refused", "none", "0"], 112, WARNING, []),
    (["uninstall-refused", "unusable", "0"], 113, WARNING, []),
    (["code-accepted", "29000000"], 102, INFORMATION, ["2025-02-19T21:20Z"]),
    (["code-accepted", "0"], 102, INFORMATION, ["1970-01-01T00:00Z"]),
    (["code-accepted", "4294967295"], 102, INFORMATION, ["10136-02-16T04:15Z"]),  # the largest expiry
    (["code-expired", "29000000"], 120, WARNING, ["2025-02-19T21:20Z"]),
    (["code-too-far-ahead", "29100000"], 121, WARNING, ["2025-04-30T08:00Z"]),
    (["code-signature", "VM"], 122, WARNING, ["VM"]),
    (["code-without-key"], 123, WARNING, []),
    (["code-unchecked"], 124, WARNING, []),
    (["admin", "matched", ACCOUNT_FILE], 200, INFORMATION, [ACCOUNT_FILE]),
    (["admin", "nothing", ACCOUNT_FILE], 201, INFORMATION, [ACCOUNT_FILE]),
    (["admin", "mismatch", ACCOUNT_FILE], 210, WARNING, [ACCOUNT_FILE]),
    (["admin", "unreadable", ACCOUNT_FILE], 211, WARNING, [ACCOUNT_FILE]),
    (["admin", "empty", ""], 212, WARNING, [""]),
    (["admin", "matched", r"C:\Users\Zoë\dc\config\sys_account.js"], 200, INFORMATION,
     [r"C:\Users\Zoë\dc\config\sys_account.js"]),
    (["restored", CONFIG, ARCHIVE], 300, INFORMATION, [CONFIG, ARCHIVE]),
    (["restore-failed", CONFIG, ARCHIVE, "2"], 310, ERROR, [CONFIG, ARCHIVE, "2 (0x00000002)"]),
    (["restore-failed", CONFIG, ARCHIVE, "0x8007007A"], 310, ERROR, [CONFIG, ARCHIVE, "2147942522 (0x8007007A)"]),
    (["missing-without-archive", CONFIG, ARCHIVE], 311, WARNING, [CONFIG, ARCHIVE]),
    (["provision-password", "set-verifier", "legacy", "0", CONFIG], 400, INFORMATION, ["set-verifier", CONFIG]),
    (["provision-password", "set-password", "pbkdf2", "600000", CONFIG], 401, INFORMATION,
     ["set-password", CONFIG, "600000"]),
    (["provision-password", "set-password", "unusable", "0", CONFIG], None, ERROR_INVALID_PARAMETER, None),
    (["provision-verifier", "set-verifier", "legacy", "0", CONFIG], 402, INFORMATION, ["set-verifier", CONFIG]),
    (["provision-verifier", "set-verifier", "pbkdf2", "210000", CONFIG], 403, INFORMATION,
     ["set-verifier", CONFIG, "210000"]),
    (["provision-protection", "enable", "on", CONFIG], 410, INFORMATION, ["enable", CONFIG]),
    (["provision-protection", "disable", "off", CONFIG], 411, INFORMATION, ["disable", CONFIG]),
    (["provision-key-set", "unlock-key set", "0123456789abcdef", CONFIG], 420, INFORMATION,
     ["unlock-key set", CONFIG, "0123456789abcdef"]),
    (["provision-key-cleared", "unlock-key clear", CONFIG], 421, INFORMATION, ["unlock-key clear", CONFIG]),
    (["provision-source-removed", "unregister-events"], 430, INFORMATION, ["unregister-events"]),
]

# What a report must never hold: a legacy digest, a PBKDF2 verifier, an unlock code's groups.
FORBIDDEN = [re.compile(r"\b[0-9a-f]{32}\b"), re.compile(r"\$pbkdf2-sha256\$"),
             re.compile(r"\b[0-9A-HJKMNP-TV-Z]{5}(-[0-9A-HJKMNP-TV-Z]{5}){3,}")]

REPORT_LINE = re.compile(r"^([0-9a-f]+):fixme:advapi:ReportEventW \(([0-9A-Fa-f]+),0x([0-9a-f]+),0x([0-9a-f]+),"
                         r"0x([0-9a-f]+),([0-9A-Fa-f]+),0x([0-9a-f]+),")
STRING_LINE = re.compile(r'^([0-9a-f]+):(trace|warn|err):eventlog:ReportEventW (L".*)$')

failures = 0


def check(condition, message):
    global failures
    if not condition:
        failures += 1
        print("FAIL " + message)
    return condition


def windows_path(unix_path):
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


def decode_wine_string(text):
    """The text of one debugstr_w: L"..." with C escapes and \\xxxx for other characters."""
    assert text.startswith('L"'), text
    out, i = [], 2
    while i < len(text) and text[i] != '"':
        c = text[i]
        if c == "\\":
            nxt = text[i + 1]
            if nxt in "\\\"'":
                out.append(nxt)
                i += 2
            elif nxt in "nrt":
                out.append({"n": "\n", "r": "\r", "t": "\t"}[nxt])
                i += 2
            else:
                out.append(chr(int(text[i + 1:i + 5], 16)))
                i += 5
        else:
            out.append(c)
            i += 1
    return "".join(out)


def parse_reports(stderr_text):
    """Each report: (thread, type, message id, user SID pointer, strings), in the order written."""
    reports, open_reports = [], {}
    for line in stderr_text.splitlines():
        match = REPORT_LINE.match(line)
        if match:
            thread = match.group(1)
            report = {"thread": thread, "type": int(match.group(3), 16), "id": int(match.group(5), 16),
                      "sid": int(match.group(6), 16), "count": int(match.group(7), 16), "strings": [],
                      "channels": []}
            reports.append(report)
            open_reports[thread] = report
            continue
        match = STRING_LINE.match(line)
        if match and match.group(1) in open_reports:
            report = open_reports[match.group(1)]
            report["strings"].append(decode_wine_string(match.group(3)))
            report["channels"].append(match.group(2))
    return reports


def read_facts(path):
    facts, results = {}, []
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            fields = line.split("\t")
            if fields[0] == "report":
                results.append((int(fields[1]), fields[2]))
            elif len(fields) > 1:
                facts[fields[0]] = fields[1]
    return facts, results


def run_host(host, mode, results_path, stdin_path, stdout_path, stderr_path, winedebug):
    env = dict(os.environ, WINEDEBUG=winedebug)
    # Files, never pipes: Wine's helpers can keep a pipe open after the program ends.
    with open(stdin_path, "rb") as stdin, open(stdout_path, "wb") as stdout, open(stderr_path, "wb") as stderr:
        status = subprocess.run(["wine", host, mode, windows_path(results_path)], stdin=stdin, stdout=stdout,
                                stderr=stderr, env=env, timeout=120).returncode
    with open(stderr_path, encoding="utf-8", errors="replace") as f:
        return status, f.read()


def events(host, scratch):
    stdin_path = os.path.join(scratch, "reports.tsv")
    with open(stdin_path, "w", encoding="utf-8") as f:
        for line, *_ in CASES:
            f.write("\t".join(line) + "\n")
    results_path = os.path.join(scratch, "events.results")
    status, stderr_text = run_host(host, "events", results_path, stdin_path, os.path.join(scratch, "events.out"),
                                   os.path.join(scratch, "events.err"), "+eventlog")
    check(status == 0, "the host ended with %d" % status)
    facts, results = read_facts(results_path)
    reports = parse_reports(stderr_text)
    common = [windows_path(host), facts.get("pid", "?"), facts.get("account", "?")]
    check(facts.get("account", "") not in ("", "?"), "GetUserNameExW named no account")

    expected_reports = [case for case in CASES if case[1] is not None]
    check(len(results) == len(CASES), "%d results for %d reports" % (len(results), len(CASES)))
    check(len(reports) == len(expected_reports),
          "%d reports on standard error, %d expected" % (len(reports), len(expected_reports)))
    written = iter(reports)
    for (line, event_id, kind, strings), (result, last_error) in zip(CASES, results):
        name = " ".join(line)
        check(last_error == "kept", "%s: the report changed the thread's last error" % name)
        if event_id is None:
            check(result == kind, "%s: result %d, expected %d" % (name, result, kind))
            continue
        report = next(written, None)
        if not check(report is not None, "%s: no report" % name):
            continue
        message_id = SEVERITY[kind] << 30 | event_id
        ok = check(result == 0, "%s: result %d" % (name, result))
        ok &= check(report["id"] == message_id, "%s: message id 0x%08x, expected 0x%08x" % (name, report["id"], message_id))
        ok &= check(report["type"] == kind, "%s: type %d, expected %d" % (name, report["type"], kind))
        ok &= check(report["sid"] != 0, "%s: no user SID" % name)
        ok &= check(all(c == CHANNEL[kind] for c in report["channels"]), "%s: channels %s" % (name, report["channels"]))
        want = common + strings
        got = report["strings"]
        ok &= check(report["count"] == len(want) and len(got) == len(want), "%s: %d strings, expected %d" %
                    (name, len(got), len(want)))
        for position, (g, w) in enumerate(zip(got, want)):
            # Paths in either letter case: Wine may name the program's folder as the file system has it.
            same = g.lower() == w.lower() if position == 0 else g == w
            ok &= check(same, "%s: insert %d is %r, expected %r" % (name, position + 1, g, w))
        if ok:
            print("ok   %s -> %d" % (name, event_id))

    for pattern in FORBIDDEN:
        check(not pattern.search(stderr_text), "standard error holds text like %s" % pattern.pattern)

    # Without +eventlog Wine still writes error reports, and only those.
    plain_path = os.path.join(scratch, "plain.results")
    status, plain = run_host(host, "events", plain_path, stdin_path, os.path.join(scratch, "plain.out"),
                             os.path.join(scratch, "plain.err"), "fixme-all")
    lines = [m.group(2) for m in map(STRING_LINE.match, plain.splitlines()) if m]
    error_strings = sum(len(common) + len(c[3]) for c in CASES if c[2] == ERROR and c[1] is not None)
    if check(status == 0 and lines == ["err"] * error_strings,
             "without +eventlog: %d lines of %s, expected %d err lines" % (len(lines), sorted(set(lines)), error_strings)):
        print("ok   without +eventlog only the error reports appear")


# The real DLL's exports, step by step through rallix-audit-exports (tests/checks/AuditExportHost.cpp).
LEGACY_SECRET = "audit legacy secret"
PBKDF2_SECRET = "audit pbkdf2 secret"
WRONG_GUESS = "wrong audit guess"
ADMIN_SECRET = "admin-secret"  # tests/support/AdminAccountCases.h
ADMIN_WRONG = "wrong admin guess"
ACCOUNT_FOLDER = r"C:\rallix-test\console"
ACCOUNT_PATH = ACCOUNT_FOLDER + r"\dc\config\sys_account.js"
SYSTEM_ARCHIVE = r"C:\windows\system32\config\appdata..\vlmconf.conf"
ERROR_EXTENDED_ERROR = "1208 (0x000004B8)"  # the archiver's exit code was not 0


def hexed(text):
    return text.encode("latin-1").hex()


def read_tsv(path):
    with open(path, encoding="utf-8") as f:
        return {row[0]: row for row in (line.rstrip("\n").split("\t") for line in f) if row[0]}


def expiry_text(minutes):
    return time.strftime("%Y-%m-%dT%H:%MZ", time.gmtime(int(minutes) * 60))


def export_steps(vectors):
    """(step fields, expected result line, expected reports [(id, type, facts)]) for each step."""
    keys = read_tsv(os.path.join(vectors, "unlock-keys.tsv"))
    codes = read_tsv(os.path.join(vectors, "unlock-codes.tsv"))
    with open(vectors + "-computer-name.hex", encoding="ascii") as f:
        name = bytes.fromhex(f.read().strip()).decode("utf-16-be")
    signed_for = "".join(c.upper() if "a" <= c <= "z" else c for c in name)
    fleet = keys["FleetKey"][1]

    def code(row):
        return bytes.fromhex(codes[row][4]).decode("latin-1"), codes[row][6]

    valid, valid_until = code("ThisComputerValidForAnHour")
    expired, expired_at = code("ThisComputerExpired")
    too_far, too_far_until = code("ThisComputerValidForThirtyOneDaysAndAnHour")
    other, _ = code("ThisComputerForAnotherComputer")
    config = [r"C:\ProgramData\Velmora\temp\zu\etc\config\fw\svelmora.conf", SYSTEM_ARCHIVE]
    steps = [
        (["fresh"], "done", []),
        (["config", "legacy", hexed(LEGACY_SECRET)], "done", []),
        (["check", hexed(LEGACY_SECRET)], "answer\t1", [(100, INFORMATION, [])]),
        (["check", hexed(WRONG_GUESS)], "answer\t0", [(110, WARNING, [])]),
        (["check", ""], "answer\t0", [(110, WARNING, [])]),  # nothing typed is refused too
        (["config", "pbkdf2", hexed(PBKDF2_SECRET)], "done", []),
        (["check", hexed(PBKDF2_SECRET)], "answer\t1", [(101, INFORMATION, ["1000"])]),
        (["check", hexed(WRONG_GUESS)], "answer\t0", [(111, WARNING, ["1000"])]),
        (["config", "none", ""], "done", []),
        (["check", hexed(WRONG_GUESS)], "answer\t0", [(112, WARNING, [])]),
        (["config", "unusable", ""], "done", []),
        (["check", hexed(WRONG_GUESS)], "answer\t0", [(113, WARNING, [])]),
        (["config", "legacy", hexed(LEGACY_SECRET), fleet], "done", []),
        (["check", hexed(valid)], "answer\t1", [(102, INFORMATION, [expiry_text(valid_until)])]),
        (["check", hexed(expired)], "answer\t0", [(120, WARNING, [expiry_text(expired_at)])]),
        (["check", hexed(too_far)], "answer\t0", [(121, WARNING, [expiry_text(too_far_until)])]),
        (["check", hexed(other)], "answer\t0", [(122, WARNING, [signed_for])]),
        (["check", hexed(LEGACY_SECRET)], "answer\t1", [(100, INFORMATION, [])]),  # the password first
        (["config", "legacy", hexed(LEGACY_SECRET)], "done", []),
        (["check", hexed(valid)], "answer\t0", [(123, WARNING, [])]),
        (["account", "digest"], "done", []),
        (["admin", hexed(ADMIN_SECRET), hexed(ACCOUNT_FOLDER)], "answer\t1", [(200, INFORMATION, [ACCOUNT_PATH])]),
        (["admin", hexed(ADMIN_WRONG), hexed(ACCOUNT_FOLDER)], "answer\t0", [(210, WARNING, [ACCOUNT_PATH])]),
        (["account", "nodigest"], "done", []),
        (["admin", hexed(ADMIN_WRONG), hexed(ACCOUNT_FOLDER)], "answer\t1", [(201, INFORMATION, [ACCOUNT_PATH])]),
        (["account", "missing"], "done", []),
        (["admin", hexed(ADMIN_WRONG), hexed(ACCOUNT_FOLDER)], "answer\t1", [(201, INFORMATION, [ACCOUNT_PATH])]),
        (["account", "held"], "done", []),
        (["admin", hexed(ADMIN_SECRET), hexed(ACCOUNT_FOLDER)], "answer\t0", [(211, WARNING, [ACCOUNT_PATH])]),
        (["admin", "", hexed(ACCOUNT_FOLDER)], "answer\t0", [(212, WARNING, [ACCOUNT_FOLDER])]),
        (["admin", hexed(ADMIN_SECRET), ""], "answer\t0", [(212, WARNING, [""])]),
        (["restore", "good"], "answer\t1", [(300, INFORMATION, config)]),
        (["restore", "damaged"], "answer\t1", [(310, ERROR, config + [ERROR_EXTENDED_ERROR])]),
        (["restore", "none"], "answer\t0", [(311, WARNING, config)]),
        (["tidy"], "done", []),
    ]
    typed = [LEGACY_SECRET, PBKDF2_SECRET, WRONG_GUESS, ADMIN_SECRET, ADMIN_WRONG, valid, expired, too_far, other]
    return steps, typed


def exports(host, scratch, archiver, archives, vectors):
    steps, typed = export_steps(vectors)
    stdin_path = os.path.join(scratch, "steps.tsv")
    with open(stdin_path, "w", encoding="utf-8") as f:
        for fields, _, _ in steps:
            f.write("\t".join(fields) + "\n")
    results_path = os.path.join(scratch, "exports.results")
    env = dict(os.environ, WINEDEBUG="+eventlog")
    stderr_path = os.path.join(scratch, "exports.err")
    with open(stdin_path, "rb") as stdin, open(os.path.join(scratch, "exports.out"), "wb") as stdout, \
            open(stderr_path, "wb") as stderr:
        status = subprocess.run(["wine", host, archiver, windows_path(archives) + "\\", windows_path(results_path)],
                                stdin=stdin, stdout=stdout, stderr=stderr, env=env, timeout=180).returncode
    with open(stderr_path, encoding="utf-8", errors="replace") as f:
        stderr_text = f.read()
    check(status == 0, "the host ended with %d" % status)
    with open(results_path, encoding="utf-8") as f:
        answers = f.read().splitlines()
    check(len(answers) == len(steps), "%d results for %d steps" % (len(answers), len(steps)))

    # The reports of step N lie between "step N" and "step N+1".
    segments, current = {}, None
    for line in stderr_text.splitlines():
        match = re.match(r"^step (\d+)$", line)
        if match:
            current = int(match.group(1))
            segments[current] = []
        elif current is not None:
            segments[current].append(line)
    for number, ((fields, answer, expected), got_answer) in enumerate(zip(steps, answers), start=1):
        name = "step %d %s" % (number, fields[0] if fields[0] in ("check", "admin") else " ".join(fields[:2]))
        ok = check(got_answer == answer, "%s: %r, expected %r" % (name, got_answer, answer))
        reports = parse_reports("\n".join(segments.get(number, [])))
        ok &= check([r["id"] & 0xFFFF for r in reports] == [e[0] for e in expected],
                    "%s: reports %s, expected %s" % (name, [r["id"] & 0xFFFF for r in reports], [e[0] for e in expected]))
        for report, (event_id, kind, facts) in zip(reports, expected):
            ok &= check(report["id"] == SEVERITY[kind] << 30 | event_id and report["type"] == kind,
                        "%s: message id 0x%08x type %d" % (name, report["id"], report["type"]))
            got = report["strings"]
            ok &= check(len(got) == 3 + len(facts), "%s: %d strings, expected %d" % (name, len(got), 3 + len(facts)))
            if len(got) == 3 + len(facts):
                ok &= check(got[0].lower() == windows_path(host).lower() and got[1].isdigit() and got[2] != "",
                            "%s: common inserts %r" % (name, got[:3]))
                for position, (g, w) in enumerate(zip(got[3:], facts), start=4):
                    # Paths in either letter case, as the system names its folders.
                    ok &= check(g.lower() == w.lower(), "%s: insert %d is %r, expected %r" % (name, position, g, w))
        if ok:
            print("ok   %s -> %s" % (name, [e[0] for e in expected]))
    for text in typed:
        check(text not in stderr_text, "standard error holds a typed text: %r" % text)
    for pattern in FORBIDDEN:
        check(not pattern.search(stderr_text), "standard error holds text like %s" % pattern.pattern)


# rallix-provision's changes: (arguments, standard input, exit code, every report of the run as
# (id, type, facts)). The tool's own checks through the DLL report too: the current password
# confirmed, then the new one read back.
TOOL_FIRST = "first tool secret"
TOOL_SECOND = "second tool secret"
TOOL_WRONG = "wrong tool guess"


def fleet_public_key():
    """A fresh P-256 public key as UnlockKey holds it, and its fingerprint."""
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    der = ec.generate_private_key(ec.SECP256R1()).public_key().public_bytes(
        serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
    return base64.b64encode(der).decode("ascii"), hashlib.sha256(der).hexdigest()[:16]


UNLOCK_KEY_VALUE, UNLOCK_KEY_FINGERPRINT = fleet_public_key()


def pbkdf2_verifier(password, rounds):
    """The stored PBKDF2 form: modular-crypt base64 ('.' for '+', no padding)."""
    def crypt64(data):
        return base64.b64encode(data).decode("ascii").rstrip("=").replace("+", ".")
    salt = os.urandom(16)
    checksum = hashlib.pbkdf2_hmac("sha256", password.encode("ascii"), salt, rounds)
    return "$pbkdf2-sha256$%d$%s$%s" % (rounds, crypt64(salt), crypt64(checksum))


def provision_runs():
    config = r"C:\ProgramData\Velmora\temp\zu\etc\config\fw\svelmora.conf"
    return [
        (["set-password", "--rounds", "1000"], "%s\n%s\n" % (TOOL_FIRST, TOOL_FIRST), 0,
         [(101, INFORMATION, ["1000"]), (401, INFORMATION, ["set-password", config, "1000"])]),
        (["set-password", "--legacy"], "%s\n%s\n%s\n" % (TOOL_FIRST, TOOL_SECOND, TOOL_SECOND), 0,
         [(101, INFORMATION, ["1000"]), (100, INFORMATION, []), (400, INFORMATION, ["set-password", config])]),
        (["disable"], TOOL_SECOND + "\n", 0, [(100, INFORMATION, []), (411, INFORMATION, ["disable", config])]),
        (["enable"], TOOL_SECOND + "\n", 0, [(100, INFORMATION, []), (410, INFORMATION, ["enable", config])]),
        # Refused: the DLL's refusal is the only report, and the exit code stands.
        (["enable"], TOOL_WRONG + "\n", 2, [(110, WARNING, [])]),
        (["unlock-key", "set", UNLOCK_KEY_VALUE], TOOL_SECOND + "\n", 0,
         [(100, INFORMATION, []), (420, INFORMATION, ["unlock-key set", config, UNLOCK_KEY_FINGERPRINT])]),
        (["unlock-key", "clear"], TOOL_SECOND + "\n", 0,
         [(100, INFORMATION, []), (421, INFORMATION, ["unlock-key clear", config])]),
        # A verifier pushed as hash prints it: the current password, then the line.
        (["set-verifier"], "%s\n%s\n" % (TOOL_SECOND, pbkdf2_verifier(TOOL_FIRST, 1000)), 0,
         [(100, INFORMATION, []), (403, INFORMATION, ["set-verifier", config, "1000"])]),
        (["unregister-events"], "", 0, [(430, INFORMATION, ["unregister-events"])]),
    ]


def provision(tool, scratch, exports_host, archiver):
    def host_step(step):
        path = os.path.join(scratch, "host-step.tsv")
        with open(path, "w", encoding="utf-8") as f:
            f.write(step + "\n")
        with open(path, "rb") as stdin, open(os.path.join(scratch, "host.out"), "wb") as out:
            subprocess.run(["wine", exports_host, archiver, "C:\\", windows_path(os.path.join(scratch, "host.results"))],
                           stdin=stdin, stdout=out, stderr=out, timeout=120)
        with open(os.path.join(scratch, "host.results"), encoding="utf-8") as f:
            return check(f.read().strip() == "done", "the host could not lay step %s" % step)

    if not host_step("fresh"):
        return
    try:
        for number, (arguments, stdin_text, exit_code, expected) in enumerate(provision_runs(), start=1):
            name = "run %d %s" % (number, " ".join(arguments))
            stdin_path = os.path.join(scratch, "tool.in")
            with open(stdin_path, "w", encoding="utf-8") as f:
                f.write(stdin_text)
            err_path = os.path.join(scratch, "tool-%d.err" % number)
            with open(stdin_path, "rb") as stdin, open(os.path.join(scratch, "tool.out"), "wb") as out, \
                    open(err_path, "wb") as err:
                status = subprocess.run(["wine", tool] + arguments, stdin=stdin, stdout=out, stderr=err,
                                        env=dict(os.environ, WINEDEBUG="+eventlog"), timeout=120).returncode
            with open(err_path, encoding="utf-8", errors="replace") as f:
                stderr_text = f.read()
            ok = check(status == exit_code, "%s: exit code %d, expected %d" % (name, status, exit_code))
            reports = parse_reports(stderr_text)
            ids = [r["id"] & 0xFFFF for r in reports]
            ok &= check(ids == [e[0] for e in expected], "%s: reports %s, expected %s" % (name, ids, [e[0] for e in expected]))
            for report, (event_id, kind, facts) in zip(reports, expected):
                got = report["strings"]
                ok &= check(report["id"] == SEVERITY[kind] << 30 | event_id and report["type"] == kind,
                            "%s: message id 0x%08x type %d" % (name, report["id"], report["type"]))
                ok &= check(len(got) == 3 + len(facts) and got[0].lower() == windows_path(tool).lower() and
                            [g.lower() for g in got[3:]] == [w.lower() for w in facts],
                            "%s: inserts %r, expected facts %r" % (name, got, facts))
            for text in (TOOL_FIRST, TOOL_SECOND, TOOL_WRONG):
                ok &= check(text not in stderr_text, "%s: standard error holds a typed text %r" % (name, text))
            for pattern in FORBIDDEN:
                ok &= check(not pattern.search(stderr_text), "%s: standard error holds text like %s" % (name, pattern.pattern))
            if ok:
                print("ok   %s -> %s" % (name, ids))
    finally:
        host_step("tidy")


def drain(fd):
    try:
        while os.read(fd, 1 << 16):
            pass
    except OSError:
        pass


def blocked_writing(pipe_inode):
    """A thread of a process whose standard error is the pipe, asleep writing into it."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink("/proc/%s/fd/2" % pid) != "pipe:[%d]" % pipe_inode:
                continue
            for tid in os.listdir("/proc/%s/task" % pid):
                with open("/proc/%s/task/%s/wchan" % (pid, tid)) as f:
                    if "pipe_write" in f.read():  # pipe_write, anon_pipe_write by the kernel
                        return True
        except OSError:
            continue
    return False


def concurrent_exports(host, scratch, archiver):
    """The real DLL's checks while another thread's report is blocked: standard error is a pipe
    filled to the last byte before the host starts, so every write to it waits until the script
    reads; the script sends "go" once the kernel shows a thread of the host asleep writing to it.
    No clock decides anything: the checks either finish while that report stays blocked, or the
    script gives up after 90 s."""
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, fcntl.F_SETFL, os.O_NONBLOCK)
    try:
        while True:
            os.write(write_end, b"x" * 512)
    except BlockingIOError:
        pass
    try:
        while True:
            os.write(write_end, b"x")
    except BlockingIOError:
        pass
    fcntl.fcntl(write_end, fcntl.F_SETFL, 0)
    results_path = os.path.join(scratch, "concurrent-exports.results")
    if os.path.exists(results_path):
        os.remove(results_path)
    # Only the eventlog channel's errors reach standard error: the blocked report's.
    env = dict(os.environ, WINEDEBUG="-all,err+eventlog")
    with open(os.path.join(scratch, "concurrent-exports.out"), "wb") as stdout:
        process = subprocess.Popen(["wine", host, archiver, windows_path(scratch) + "\\", windows_path(results_path)],
                                   stdin=subprocess.PIPE, stdout=stdout, stderr=write_end, env=env)
    os.close(write_end)
    process.stdin.write(("quiet\nfresh\nconfig\tlegacy\t%s\nconcurrent\t%s\n" %
                         (hexed(LEGACY_SECRET), hexed(LEGACY_SECRET))).encode("ascii"))
    process.stdin.flush()
    inode = os.fstat(read_end).st_ino
    deadline = time.monotonic() + 90
    blocked = False
    while time.monotonic() < deadline and process.poll() is None and not blocked:
        blocked = blocked_writing(inode)
        time.sleep(0.05)
    facts = {}
    if check(blocked, "no thread of the host ever blocked writing its report"):
        process.stdin.write(b"go\n")
        process.stdin.flush()
        while time.monotonic() < deadline and "meanwhile" not in facts:
            facts, _ = read_facts(results_path) if os.path.exists(results_path) else ({}, [])
            time.sleep(0.05)
    # Drained by a thread of its own, never to its end: a helper of Wine may hold the pipe open.
    threading.Thread(target=drain, args=(read_end,), daemon=True).start()
    try:
        process.wait(timeout=60)
    except subprocess.TimeoutExpired:
        process.kill()
        check(False, "the host did not end")
    if not blocked:
        return
    if not check("meanwhile" in facts, "the checks did not finish within 90 s while a report was blocked"):
        return
    ok = check(facts["checks"] == "50", "%s of 50 VelmoraCheckPasswd calls accepted" % facts["checks"])
    ok &= check(facts["admin"] == "50", "%s of 50 BACheckPasswd calls accepted" % facts["admin"])
    ok &= check(facts["meanwhile"] == "0", "the blocked thread finished %s calls meanwhile: nothing was shown" %
                facts["meanwhile"])
    if ok:
        print("ok   100 audited checks finished while NeedToCheckPasswd's report stayed blocked in another thread")


def concurrent(host, scratch):
    results_path = os.path.join(scratch, "concurrent.results")
    if os.path.exists(results_path):
        os.remove(results_path)
    # Standard error is a pipe that is not read until the host has answered: the thread making
    # error reports blocks writing to it, inside ReportEventW.
    env = dict(os.environ, WINEDEBUG="fixme-all")
    with open(os.devnull, "rb") as stdin, open(os.path.join(scratch, "concurrent.out"), "wb") as stdout:
        process = subprocess.Popen(["wine", host, "concurrent", windows_path(results_path)], stdin=stdin,
                                   stdout=stdout, stderr=subprocess.PIPE, env=env)
    facts = {}
    deadline = time.monotonic() + 90
    while time.monotonic() < deadline and process.poll() is None:
        facts, _ = read_facts(results_path) if os.path.exists(results_path) else ({}, [])
        if "a-finished-meanwhile" in facts or facts.get("blocked") == "never":
            break
        time.sleep(0.1)
    # Drained by a thread of its own, never to its end: a helper of Wine may hold the pipe open.
    threading.Thread(target=lambda: process.stderr.read(), daemon=True).start()
    try:
        process.wait(timeout=60)
    except subprocess.TimeoutExpired:
        process.kill()
        check(False, "the host did not end")
    if not check(facts.get("blocked") != "never", "the reporting thread never blocked on a full standard error"):
        return
    if "a-finished-meanwhile" not in facts:
        check(False, "no answer within 90 s: the other thread's reports waited behind the blocked report")
        return
    check(facts["other"] == "50", "the other thread finished %s of 50 reports" % facts["other"])
    if check(facts["a-finished-meanwhile"] == "0",
             "the blocked report finished while the other thread reported (%s): nothing was shown" %
             facts["a-finished-meanwhile"]):
        print("ok   50 reports finished while another thread's report was blocked inside ReportEventW")


def main():
    mode, host, scratch = sys.argv[1:4]
    os.makedirs(scratch, exist_ok=True)
    if mode == "exports":
        exports(host, scratch, *sys.argv[4:7])
    elif mode == "concurrent-exports":
        concurrent_exports(host, scratch, sys.argv[4])
    elif mode == "provision":
        provision(host, scratch, *sys.argv[4:6])
    else:
        {"events": events, "concurrent": concurrent}[mode](host, scratch)
    print("%d failed" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
