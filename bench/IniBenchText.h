// Configuration text for the store's benchmarks: the same bytes on every run and platform,
// shaped like an agent's files, with lookups spread over the file and asked in another letter case.
//
// Sections of 2 to 40 keys; keys of 5 to 30 characters (camel case, dotted, underscored, with
// digits); values of 0 to 80 characters (numbers, flags, Windows paths, digests, URLs, words);
// comments, some indented; blank lines; "key=value" and "key = value". Names are unique, so a
// hit has one answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace inibench {

struct Lookup {
    std::string section;
    std::string key;
    std::string value;  // expected for a hit
};

struct Text {
    std::string lf;              // the configuration with LF line ends
    std::string crlf;            // the same text with CR LF line ends
    std::vector<Lookup> hits;    // 32 present keys, spread evenly
    std::vector<Lookup> misses;  // 8 missing keys of present sections, 8 missing sections
};

class Generator {
public:
    uint32_t Next() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state_ >> 33);
    }
    uint32_t Below(uint32_t n) { return Next() % n; }
    bool Chance(uint32_t percent) { return Below(100) < percent; }

    std::string Word() {
        static const char* const kWords[] = {
            "agent",   "update",  "server",  "policy",  "scan",    "cache",   "timeout", "retry",  "path",    "module",
            "level",   "device",  "network", "proxy",   "port",    "enable",  "quota",   "report", "window",  "thread",
            "buffer",  "limit",   "engine",  "rule",    "client",  "token",   "archive", "folder", "backup",  "mode",
            "driver",  "filter",  "channel", "profile", "account", "history", "session", "queue",  "monitor", "service",
            "install", "version", "locale",  "format",  "source",  "target",  "zone",    "sandbox"};
        return kWords[Below(sizeof(kWords) / sizeof(kWords[0]))];
    }

private:
    uint64_t state_ = 0x2545F4914F6CDD1Dull;
};

inline std::string Capitalised(std::string word) {
    word[0] = static_cast<char>(word[0] - 'a' + 'A');
    return word;
}

inline std::string FlippedCase(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

inline std::string KeyName(Generator& random, unsigned serial) {
    std::string key;
    switch (random.Below(4)) {
    case 0:
        key = Capitalised(random.Word()) + Capitalised(random.Word());
        break;
    case 1:
        key = random.Word() + "_" + random.Word();
        break;
    case 2:
        key = Capitalised(random.Word()) + std::to_string(random.Below(100));
        break;
    default:
        key = random.Word() + "." + random.Word() + "." + random.Word();
        break;
    }
    if (key.size() > 24) {
        key.resize(24);
    }
    return key + "_" + std::to_string(serial % 100000);  // unique within its section
}

inline std::string Value(Generator& random) {
    std::string value;
    switch (random.Below(10)) {
    case 0:
        return "";
    case 1:
    case 2:
        return std::to_string(static_cast<int>(random.Below(100000)) - 1000);
    case 3:
        return random.Chance(50) ? "1" : "0";
    case 4:
        value = "C:\\Program Files\\" + Capitalised(random.Word()) + "\\" + random.Word() + ".dll";
        break;
    case 5:
        for (int i = 0; i < 32; ++i) {
            value += "0123456789abcdef"[random.Below(16)];
        }
        break;
    case 6:
        value =
            "http://" + random.Word() + ".example:" + std::to_string(1024 + random.Below(60000)) + "/" + random.Word();
        break;
    default:
        for (uint32_t i = 0, n = 1 + random.Below(12); i < n; ++i) {
            value += (i == 0 ? "" : random.Chance(80) ? " " : ", ") + random.Word();
        }
        break;
    }
    if (value.size() > 80) {
        value.resize(80);
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == ',')) {
        value.pop_back();
    }
    return value;
}

// A text of at most size bytes (LF form). Small texts have small sections, as small files do.
inline Text MakeText(size_t size) {
    Generator random;
    Text text;
    std::vector<Lookup> entries;
    std::vector<std::string> sections;
    text.lf = "; agent settings for the store's benchmarks\n\n";
    const uint32_t maxKeys = size < 4096 ? 6 : 39;
    unsigned serial = 0;
    for (;;) {
        const std::string section = Capitalised(random.Word()) + (random.Chance(50) ? "." : "") +
                                    Capitalised(random.Word()) + "_" + std::to_string(sections.size());
        std::string block = "[" + section + "]\n";
        std::vector<Lookup> blockEntries;
        for (uint32_t i = 0, n = 2 + random.Below(maxKeys); i < n; ++i) {
            if (random.Chance(8)) {
                block += std::string(random.Chance(10) ? "  " : "") + (random.Chance(50) ? "; " : "# ") +
                         random.Word() + " " + random.Word() + "\n";
            }
            const std::string key = KeyName(random, serial++);
            const std::string value = Value(random);
            block += key + (random.Chance(50) ? " = " : "=") + value + "\n";
            blockEntries.push_back({section, key, value});
        }
        block += "\n";
        if (text.lf.size() + block.size() > size) {
            break;
        }
        text.lf += block;
        sections.push_back(section);
        entries.insert(entries.end(), blockEntries.begin(), blockEntries.end());
    }
    for (char c : text.lf) {
        if (c == '\n') {
            text.crlf += '\r';
        }
        text.crlf += c;
    }
    for (size_t i = 0; i < 32; ++i) {
        const Lookup& entry = entries[(2 * i + 1) * entries.size() / 64];
        text.hits.push_back({FlippedCase(entry.section), FlippedCase(entry.key), entry.value});
    }
    for (size_t i = 0; i < 8; ++i) {
        const std::string& section = sections[(2 * i + 1) * sections.size() / 16];
        text.misses.push_back({FlippedCase(section), "NoSuchKey_" + std::to_string(i), ""});
        text.misses.push_back({"NoSuchSection_" + std::to_string(i), FlippedCase(entries[i].key), ""});
    }
    return text;
}

}  // namespace inibench
