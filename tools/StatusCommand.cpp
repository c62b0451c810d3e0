// rallix-provision status: the state gathered once, then told as text or as one JSON object.
#include "tools/StatusCommand.h"

#include <windows.h>
#include <shlwapi.h>

#include <json/json.h>

#include "checks/StoredVerifier.h"
#include "checks/UnlockCodeVerifier.h"
#include "commonlib/AgentConfiguration.h"
#include "commonlib/QZCommon/QZCommonHead.h"
#include "config/IniFile.h"
#include "config/IniGrammar.h"
#include "config/TextModeReader.h"
#include "tools/AdminRights.h"
#include "tools/AgentFiles.h"
#include "tools/ConfigArchive.h"
#include "tools/ToolConsole.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using velmoralib::AgentProtection;

// What an administrator should look at; kind is the JSON's word for it, line the configuration's
// line it is on (0: none).
struct Oddity {
    // Each entry pushed here gives a string literal, so the pointer outlives the report and nobody
    // frees it.
    const char* kind;
    unsigned line;
    std::string message;
};

// Filled in steps: CommandStatus sets files and live, then GatherStatus derives the rest from
// them. The two printers take it as const, so text and JSON tell the same state.
struct StatusReport {
    AgentFiles files;
    LiveConfiguration live;
    // Protection: on, off, or unknown (the configuration is missing and the archive would
    // restore whatever it holds); reason is a word, description the sentence for people.
    enum class Protection { kOn, kOff, kUnknown } protection = Protection::kOff;
    // Only PrintJson writes this word and only PrintText writes description, so a new case in
    // ReadProtection has to set both.
    const char* reason = "";
    std::string description;
    // The archive: "missing", "unrestorable", "restorable" (no live configuration to compare with),
    // "current", "out-of-date"; detail says why for people.
    const char* archiveState = "missing";
    std::string archiveDetail;
    UnlockKeyState unlockKey = UnlockKeyState::kAbsent;
    // Empty unless unlockKey is kUsable and the fingerprint could be computed.
    std::string fingerprint;
    std::wstring computerName;  // "" when the system would not say
    std::vector<Oddity> oddities;
    std::vector<std::wstring> leftovers;
};

// The first call only measures and the second converts. The explicit length keeps a terminator out
// of the count, so the string has exactly the bytes of the text: "é" is one wchar_t and gives size
// 2. Empty text returns early because the system call rejects a length of 0, and a failed
// measurement gives an empty string.
std::string Utf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &utf8[0], size, nullptr, nullptr);
    }
    return utf8;
}

// The string takes its length from FoldIniName's result, not from a terminator in the buffer. Both
// arguments are evaluated before the constructor copies, so the buffer is already filled by then.
std::string FoldedName(const char* name, size_t length) {
    char folded[kIniFoldedNameLength + 1];
    return std::string(folded, FoldIniName(name, length, folded));
}

// Folded once, on the first call; the static makes the returned reference valid for later calls
// too.
const std::string& FoldedProtectionSection() {
    static const std::string folded =
        FoldedName(velmoralib::kProtectionSection, std::strlen(velmoralib::kProtectionSection));
    return folded;
}

bool IsProtectionSection(const char* name, size_t length) {
    return FoldedName(name, length) == FoldedProtectionSection();
}

// At most one letter inserted, removed, changed, or two neighbours swapped.
bool WithinOneEdit(const std::string& a, const std::string& b) {
    // Equal names count as within one edit. Because they leave here, two names of equal length
    // that go on must differ at some index below their size, which keeps the offsets used further
    // down in range.
    if (a == b) return true;
    const std::string& longer = a.size() >= b.size() ? a : b;
    const std::string& shorter = a.size() >= b.size() ? b : a;
    // longer is never the shorter one, so this unsigned subtraction cannot wrap.
    if (longer.size() - shorter.size() > 1) return false;
    size_t start = 0;
    while (start < shorter.size() && longer[start] == shorter[start]) ++start;
    // One letter more: skip it in longer and the rest must agree. For "colour" and "color" the
    // common start is 4, and "r" from index 5 is compared with "r" from index 4. If shorter is
    // wholly a prefix, both rests are empty and match.
    if (longer.size() != shorter.size()) return longer.compare(start + 1, std::string::npos, shorter, start) == 0;
    // Same length, one letter changed: "cat" and "cut" part at index 1, and the rests from index 2
    // are both "t".
    if (longer.compare(start + 1, std::string::npos, shorter, start + 1) == 0) return true;
    // Two neighbours swapped: "form" and "from" part at index 1, 'o' and 'r' cross over, and the
    // rests from index 3 are both "m". The size check comes first because a difference in the last
    // letter has no neighbour to compare.
    return start + 1 < longer.size() && longer[start] == shorter[start + 1] && longer[start + 1] == shorter[start] &&
           longer.compare(start + 2, std::string::npos, shorter, start + 2) == 0;
}

// A section the store reads as another one, though an administrator most likely meant protection's:
// its name with the blanks around it removed is protection's, or one edit away from it. A
// difference of case alone is no oddity: the store matches names without regard to case.
bool IsNearlyProtectionSection(const char* name, size_t length) {
    while (length > 0 && IsIniBlank(*name)) ++name, --length;
    while (length > 0 && IsIniBlank(name[length - 1])) --length;
    // The exact name passes this test as well, so the caller reporting a complete header rules
    // that out first with IsProtectionSection.
    return WithinOneEdit(FoldedName(name, length), FoldedProtectionSection());
}

// The configuration's lines read as the store reads them, for what a header or a line in the
// protection section says that the store's reading hides.
void FindOddLines(const std::string& bytes, std::vector<Oddity>& oddities) {
    TextModeReader reader(bytes.data(), bytes.size(), TextModeReader::Translation::kTextMode);
    std::string storage;
    IniTextForm form;
    int error = 0;
    // Text that cannot be prepared gives no oddities, and the error is not passed on.
    if (!PrepareIniLines(reader, storage, form, error)) return;
    bool inProtection = false;
    unsigned number = 0;
    // Tells whether the next piece opens a new line. A line delivered in two pieces has no '\n' at
    // the end of the first, so the second keeps the same number and a message names the line an
    // editor shows.
    bool lineStarts = true;
    const char* piece = nullptr;
    size_t pieceLength = 0;
    while (reader.Next(piece, pieceLength)) {
        // A piece of a line too long for one read continues the line before.
        if (lineStarts) ++number;
        lineStarts = pieceLength > 0 && piece[pieceLength - 1] == '\n';
        // Each piece is classified on its own, including one that continues a long line.
        const IniLine line = ReadIniLine(piece, IniLineLength(piece, pieceLength));
        char text[160];
        if (line.kind == IniLineKind::kHeader) {
            // Every complete header decides this anew, so another section's header ends the
            // protection section and a repeated protection header opens it again.
            inProtection = IsProtectionSection(line.name, line.nameLength);
            if (!inProtection && IsNearlyProtectionSection(line.name, line.nameLength)) {
                std::snprintf(text, sizeof(text),
                              "line %u: a section named nearly, but not exactly, %s; its keys are not read for "
                              "protection",
                              number, velmoralib::kProtectionSection);
                oddities.push_back({"section-name-close", number, text});
            }
        } else if (line.kind == IniLineKind::kBrokenHeader) {
            // Kept before the flag is cleared: a broken header is worth reporting when it cuts off
            // the protection section, whatever its own name, or when its name is close to
            // protection's.
            const bool wasProtection = inProtection;
            inProtection = false;
            const size_t nameLength = line.length - 1;
            if (wasProtection || IsNearlyProtectionSection(line.name, nameLength)) {
                std::snprintf(text, sizeof(text),
                              "line %u: a section header without ']'; the store reads no section after it, so the "
                              "keys below it are not read for protection",
                              number);
                // Shares its kind with the lines without a key below, so a reader of the JSON
                // tells the two apart by the message.
                oddities.push_back({"line-not-a-key", number, text});
            }
        } else if (line.kind == IniLineKind::kOther && inProtection) {
            // Reached only inside the protection section; the same kind of line in another section
            // is passed over.
            IniEntryParts parts;
            if (!SplitIniEntry(line.text, line.length, parts)) {
                std::snprintf(text, sizeof(text), "line %u in [%s] is not a key: it has no '=' after a name", number,
                              velmoralib::kProtectionSection);
                oddities.push_back({"line-not-a-key", number, text});
            }
        }
    }
}

// Enable as the store gives it: blanks, a sign, then digits and nothing else is a number.
bool IsNumber(const char* value) {
    while (IsIniBlank(*value)) ++value;
    // One sign at most: in "+-5" the '-' is left standing where a digit is required, so the value
    // is refused.
    if (*value == '+' || *value == '-') ++value;
    // At least one digit is required, so a lone sign or an empty value is not a number.
    if (*value < '0' || *value > '9') return false;
    while (*value >= '0' && *value <= '9') ++value;
    // Anything left after the digits fails, a blank included: " -3" is a number, "3 " and "3x" are
    // not.
    return *value == '\0';
}

// Relies on report.unlockKey, so GatherStatus has to classify the key before it calls this. Enable
// is looked up again from the bytes because the report holds only the number it was read as, which
// no longer shows the original text.
void FindOddValues(const StatusReport& report, std::vector<Oddity>& oddities) {
    IniFile store;
    store.ParseText(report.live.bytes.data(), report.live.bytes.size());
    const char* enable = store.GetString(velmoralib::kProtectionSection, velmoralib::kEnableKey, nullptr, 0, nullptr);
    // An absent or empty Enable is no oddity; only text that is there and is not a number is
    // reported.
    if (enable != nullptr && *enable != '\0' && !IsNumber(enable)) {
        oddities.push_back({"enable-not-a-number", 0,
                            "Enable is not a number and reads as " + std::to_string(report.live.protection.enable)});
    }
    const std::string& verifier = report.live.protection.verifier;
    if (!verifier.empty() && IsIniBlank(verifier.back())) {
        size_t end = verifier.size();
        while (end > 0 && IsIniBlank(verifier[end - 1])) --end;
        // Classifies a trimmed copy to choose the message, so an administrator learns whether the
        // blanks are all that spoils the value. The stored verifier itself is not changed.
        const bool usableWithout = ClassifyVerifier(verifier.substr(0, end)) != VerifierKind::kUnusable;
        oddities.push_back({"blanks-after-verifier", 0,
                            usableWithout ? "Passwd ends in blanks, which are part of the value, so it accepts no "
                                            "password; without them it would be a usable verifier"
                                          : "Passwd ends in blanks, which are part of the value"});
    }
    if (report.unlockKey == UnlockKeyState::kMalformed) {
        oddities.push_back(
            {"unlock-key-malformed", 0, "UnlockKey is stored but malformed, so no unlock code is accepted"});
    }
}

// AppHome names the folder of the agent's 7z.exe; a value the agent does not use is odd.
void FindOddAppHome(std::vector<Oddity>& oddities) {
    // An empty string ends the check without an oddity, so a computer without this setting is not
    // reported.
    std::wstring value = velmoralib::QueryAgentRegString(L"AppHome");
    if (value.empty()) return;
    // Brings the value to backslashes with one at the end before comparing, so "D:/agent" is
    // compared as "D:\agent\" and spelling alone does not make it odd. The comparison ignores case
    // for the same reason.
    for (wchar_t& c : value) c = c == L'/' ? L'\\' : c;
    if (value.back() != L'\\') value += L'\\';
    if (lstrcmpiW(velmoralib::GetAppHome().c_str(), value.c_str()) != 0) {
        oddities.push_back({"apphome-not-used", 0,
                            "AppHome is not a fully qualified local path (a drive letter, ':' and '\\'), so 7z.exe "
                            "is looked for in the folder of the program instead"});
    } else if (!velmoralib::IsFile(value + L"7z.exe")) {
        oddities.push_back({"apphome-not-used", 0, "AppHome names " + ForMessage(value) + ", which holds no 7z.exe"});
    }
}

// Tests from the most basic obstacle upwards, and the first that applies sets the state: no file,
// not restorable, nothing to compare with, then the times. It has to run before ReadProtection,
// which reads archiveState when the configuration is missing.
void ReadArchiveState(StatusReport& report) {
    const AgentFiles& files = report.files;
    std::wstring archiver;
    ArchiveFailure failure;
    FILETIME archiveTime = {};
    DWORD error = 0;
    if (!PathFileExistsW(files.archive.name.c_str())) {
        report.archiveState = "missing";
        report.archiveDetail = "missing";
    } else if ((error = FindArchiver(archiver, failure)) != 0 ||
               (error = TestArchive(archiver, files.archive.name, std::wstring(), failure)) != 0) {
        bool administrator = false;
        report.archiveState = "unrestorable";
        // The hint about rights is left out only when the token is known to be an administrator's;
        // if the token query itself fails, the hint appears.
        report.archiveDetail = "cannot be restored: " + ArchiveFailureText(error, failure) +
                               (TokenIsAdministrator(nullptr, administrator) == 0 && administrator
                                    ? ""
                                    : " (without administrator rights the archive's folder may be out of reach)");
    } else if (!report.live.exists) {
        // Comes before the comparison of times, because without a live file there is no write time
        // to compare the archive with.
        report.archiveState = "restorable";
        // Equal write times are what makes an archive current; the contents are not compared. If
        // the archive's time cannot be read, the state falls through to out-of-date.
        report.archiveDetail = "restorable: recovery restores the configuration it holds";
    } else if (LastWriteOf(files.archive.resolved, archiveTime) && SameTime(archiveTime, report.live.lastWrite)) {
        report.archiveState = "current";
        report.archiveDetail = "up to date: written together with the live configuration";
    } else {
        report.archiveState = "out-of-date";
        report.archiveDetail =
            "out of date: the live configuration was changed after the archive was written (set-password, "
            "set-verifier, enable or disable writes both again)";
    }
}

// With a live configuration the library's own answer decides on or off, and the stored values only
// explain it. Without one the library is not asked, and the outcome follows from archiveState
// alone.
void ReadProtection(StatusReport& report, const RallixExports& dll) {
    const LiveConfiguration& live = report.live;
    using Protection = StatusReport::Protection;
    // Copied into a std::string because == between two const char pointers would compare
    // addresses, not words.
    const std::string archiveState = report.archiveState;
    if (live.exists) {
        // The file is there, so the uninstaller's own check only reads it.
        const bool on = dll.need() == 1;
        report.protection = on ? Protection::kOn : Protection::kOff;
        // Checked before the verifier and Enable, since values from a configuration the library
        // cannot load would not explain its answer.
        if (!live.libraryReadsIt) {
            report.reason = "configuration-unreadable";
            report.description = on ? "on: rallix.dll cannot load the configuration, so it asks for a password and "
                                      "accepts none"
                                    : "off: rallix.dll cannot load the configuration";
        } else if (on) {
            report.reason = "password-set";
            report.description = "on: uninstalling asks for the password";
        } else if (live.protection.verifier.empty()) {
            // Off with an empty verifier is told as a missing password even when Enable is set;
            // the description then mentions both.
            report.reason = "no-password";
            report.description =
                live.protection.enable != 0 ? "off: Enable is set, but no password is set" : "off: no password is set";
        } else {
            // Left for the case that protection is off although a verifier is stored.
            report.reason = "enable-is-0";
            report.description = "off: Enable is 0 (the password stays set)";
        }
    } else if (archiveState == "missing") {
        report.protection = Protection::kOff;
        report.reason = "no-configuration";
        report.description = "off: there is no configuration and no archive to restore it from";
    } else if (archiveState == "unrestorable") {
        report.protection = Protection::kOn;
        report.reason = "configuration-lost";
        report.description =
            "on: the configuration is missing and its archive cannot be restored, so uninstalling asks for a "
            "password and accepts none";
    } else {
        // Only "restorable" gets here, as ReadArchiveState gives "current" and "out-of-date" only
        // with a live configuration.
        report.protection = Protection::kUnknown;
        report.reason = "configuration-missing";
        report.description = "as the archive holds it: the uninstaller restores the configuration from the archive";
    }
}

// Off wins over the archive's state. Otherwise only a current archive gives kStatusProtected, so
// the unknown case and a lost configuration both end in kStatusArchiveNotCurrent.
int ExitCodeOf(const StatusReport& report) {
    if (report.protection == StatusReport::Protection::kOff) return kStatusUnprotected;
    return std::string(report.archiveState) == "current" ? kStatusProtected : kStatusArchiveNotCurrent;
}

// The order matters: the archive's state comes before the protection that depends on it, and the
// unlock key before FindOddValues, which reports a malformed one.
void GatherStatus(StatusReport& report, const RallixExports& dll) {
    ReadArchiveState(report);
    ReadProtection(report, dll);
    const AgentProtection& stored = report.live.protection;
    UnlockPublicKey key;
    report.unlockKey = ClassifyUnlockKey(stored.unlockKey, &key);
    // A usable key whose fingerprint cannot be computed stays usable; only the fingerprint is
    // emptied, and the JSON then shows null for it.
    if (report.unlockKey == UnlockKeyState::kUsable && UnlockKeyFingerprint(key, report.fingerprint) != 0) {
        report.fingerprint.clear();
    }
    if (ReadThisComputerUnlockName(report.computerName) != 0) report.computerName.clear();
    // Both checks work on the bytes of the live file, so they are skipped when there is none.
    if (report.live.exists) {
        FindOddLines(report.live.bytes, report.oddities);
        FindOddValues(report, report.oddities);
    }
    FindOddAppHome(report.oddities);
    const std::string archiveState = report.archiveState;
    // What remains is an archive that cannot be restored, is out of date, or is missing beside a
    // live configuration. With both files gone there is nothing to add, as the reason
    // "no-configuration" already says so.
    if (archiveState != "current" && archiveState != "restorable" &&
        !(archiveState == "missing" && !report.live.exists)) {
        report.oddities.push_back({"archive", 0, "the archive is " + report.archiveDetail});
    }
    report.leftovers = Leftovers(report.files);
}

const char* VerifierFormWord(VerifierKind kind) {
    // Without a default label a compiler can warn when an enumerator is added and not handled
    // here.
    switch (kind) {
    case VerifierKind::kEmpty:
        return "none";
    case VerifierKind::kLegacyDigest:
        return "legacy-md5";
    case VerifierKind::kPbkdf2Sha256:
        return "pbkdf2-sha256";
    case VerifierKind::kUnusable:
        break;
    }
    return "unusable";
}

const char* UnlockKeyWord(UnlockKeyState state) {
    switch (state) {
    case UnlockKeyState::kAbsent:
        return "absent";
    case UnlockKeyState::kMalformed:
        return "malformed";
    case UnlockKeyState::kUsable:
        break;
    }
    // Shared by kUsable and by a value outside the cases, so a new state needs its own case or it
    // would be told as usable.
    return "usable";
}

void PrintJson(const StatusReport& report, const ToolInvocation& call, int exitCode) {
    Json::Value root(Json::objectValue);
    root["tool"] = call.tool->name;
    // Cuts the tool's name and the one character after it from ToolVersion's text. For a tool
    // named "rallix-provision", 16 characters, the version starts at index 17. The text must begin
    // with the name, or the cut falls in the wrong place.
    root["version"] = ToolVersion(*call.tool).substr(std::string(call.tool->name).size() + 1);
    root["exitCode"] = exitCode;

    Json::Value& configuration = root["configuration"];
    configuration["path"] = Utf8(report.files.configurationWide);
    configuration["present"] = report.live.exists;
    configuration["readable"] = report.live.exists && report.live.libraryReadsIt;

    Json::Value& protection = root["protection"];
    // Three answers: true, false, and null when the archive would decide. A consumer must not take
    // null for off.
    protection["on"] = report.protection == StatusReport::Protection::kUnknown
                           ? Json::Value(Json::nullValue)
                           : Json::Value(report.protection == StatusReport::Protection::kOn);
    protection["reason"] = report.reason;
    protection["enable"] = report.live.protection.enable;

    VerifierParameters parameters;
    const VerifierKind kind = ClassifyVerifier(report.live.protection.verifier, &parameters);
    Json::Value& verifier = root["verifier"];
    verifier["form"] = VerifierFormWord(kind);
    // Zero rounds means the verifier states none, so null is written instead of a misleading
    // count.
    verifier["rounds"] = parameters.rounds != 0 ? Json::Value(parameters.rounds) : Json::Value(Json::nullValue);

    Json::Value& archive = root["archive"];
    archive["path"] = Utf8(report.files.archive.name);
    archive["present"] = std::string(report.archiveState) != "missing";
    archive["state"] = report.archiveState;
    archive["current"] = std::string(report.archiveState) == "current";

    Json::Value& unlock = root["unlockCodes"];
    unlock["accepted"] = report.unlockKey == UnlockKeyState::kUsable;
    unlock["key"] = UnlockKeyWord(report.unlockKey);
    unlock["fingerprint"] = report.fingerprint.empty() ? Json::Value(Json::nullValue) : Json::Value(report.fingerprint);

    root["computerName"] =
        report.computerName.empty() ? Json::Value(Json::nullValue) : Json::Value(Utf8(report.computerName));

    Json::Value& oddities = root["oddities"];
    // Assigned explicitly so that an empty list is written as [] and not as null; leftovers gets
    // the same treatment.
    oddities = Json::Value(Json::arrayValue);
    for (const Oddity& oddity : report.oddities) {
        Json::Value entry(Json::objectValue);
        entry["kind"] = oddity.kind;
        entry["line"] = oddity.line != 0 ? Json::Value(oddity.line) : Json::Value(Json::nullValue);
        entry["message"] = oddity.message;
        oddities.append(entry);
    }
    Json::Value& leftovers = root["leftovers"];
    leftovers = Json::Value(Json::arrayValue);
    for (const std::wstring& path : report.leftovers) leftovers.append(Utf8(path));

    Json::StreamWriterBuilder writer;
    // No indentation puts the whole object on one line, ended by the single '\n' added below.
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    const std::string text = Json::writeString(writer, root) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Gives the same report for people: the sentences from description and archiveDetail instead of
// the JSON's words, and no line at all for a verifier without a configuration or a computer name
// that is unknown.
void PrintText(const StatusReport& report) {
    const LiveConfiguration& live = report.live;
    std::printf("Configuration: %s\n", report.files.configuration.c_str());
    if (!live.exists) std::printf("               missing\n");
    std::printf("Protection:    %s\n", report.description.c_str());
    if (live.exists) std::printf("Verifier:      %s\n", DescribeVerifier(live.protection.verifier).c_str());
    std::printf("Archive:       %ls\n", report.files.archive.name.c_str());
    std::printf("Archive state: %s\n", report.archiveDetail.c_str());
    switch (report.unlockKey) {
    case UnlockKeyState::kUsable:
        std::printf("Unlock codes:  accepted, fleet key %s\n", report.fingerprint.c_str());
        break;
    case UnlockKeyState::kMalformed:
        std::printf("Unlock codes:  not accepted: the stored UnlockKey is malformed\n");
        break;
    case UnlockKeyState::kAbsent:
        std::printf("Unlock codes:  not accepted: no UnlockKey is stored\n");
        break;
    }
    if (!report.computerName.empty()) {
        std::printf("Computer name: %s (this computer's codes must be made for it)\n",
                    ForMessage(report.computerName).c_str());
    }
    for (const Oddity& oddity : report.oddities) std::printf("Odd:           %s\n", oddity.message.c_str());
    if (!report.leftovers.empty()) {
        // The cast matches %u, since size_t is wider than unsigned in a 64-bit build.
        std::printf("Leftovers:     %u of interrupted runs, never read; delete them by hand:\n",
                    static_cast<unsigned>(report.leftovers.size()));
        for (const std::wstring& path : report.leftovers) std::printf("               %ls\n", path.c_str());
    }
    std::fflush(stdout);
}

}  // namespace

// Finds the files, reads the live configuration, gathers and then prints. A failure in the first
// two steps returns kExitFailure before anything is printed as a report, so with --json there is
// no object to parse.
int CommandStatus(const ToolInvocation& call, const RallixExports& dll) {
    StatusReport report;
    if (!FindAgentFiles(report.files)) return kExitFailure;
    const DWORD error = ReadLiveConfiguration(report.files, report.live);
    // Only a real read error stops here. A missing configuration has to arrive as live.exists
    // false with no error, because the later steps have their own answers for it.
    if (error != 0) {
        Complain("cannot read %s: %s", report.files.configuration.c_str(), ErrorText(error).c_str());
        return kExitFailure;
    }
    GatherStatus(report, dll);
    // Computed once before printing, so the exitCode in the JSON is the value this command
    // returns.
    const int exitCode = ExitCodeOf(report);
    if (call.Has(L"--json")) {
        PrintJson(report, call, exitCode);
    } else {
        PrintText(report);
    }
    return exitCode;
}
