// libFuzzer target for the INI store's line handling: any bytes parse without a fault and
// without failing, every key a section lists can be found again under its listed (folded)
// name, and UTF-16 text reads the same in either byte order.
#include "config/IniFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The first bracketed name in the input, so lookups hit sections that exist.
std::string FirstHeaderName(const char* text, size_t size) {
    const char* open = static_cast<const char*>(std::memchr(text, '[', size));
    if (open == nullptr) {
        return std::string();
    }
    const size_t rest = size - static_cast<size_t>(open + 1 - text);
    const char* close = static_cast<const char*>(std::memchr(open + 1, ']', rest));
    const size_t length = close == nullptr ? rest : static_cast<size_t>(close - (open + 1));
    return std::string(open + 1, length).c_str();  // a name stops at its first NUL
}

void CheckSection(const IniFile& store, const std::string& name) {
    const IniSection* section = store.FindSection(name.c_str());
    for (const std::string& key : store.GetKeys(name.c_str())) {
        if (key.size() > IniFile::kFoldedNameLength) {
            std::abort();
        }
        for (char c : key) {
            if (c >= 'A' && c <= 'Z') {
                std::abort();
            }
        }
        if (key.find('\0') == std::string::npos && store.FindKey(section, key.c_str()) == nullptr) {
            std::abort();
        }
    }
    char buffer[16];
    store.GetString(name.c_str(), "k", buffer, sizeof(buffer), "default");
    store.GetInt(name.c_str(), "k", 0);
}

// The first bracketed name of UTF-16 LE text, each unit below 256 as its byte and any other as
// '?', which is what the store converts such units to natively.
std::string FirstUtf16HeaderName(const char* units, size_t size) {
    std::string name;
    bool inside = false;
    for (size_t i = 0; i + 1 < size; i += 2) {
        const unsigned unit = static_cast<unsigned char>(units[i]) | static_cast<unsigned char>(units[i + 1]) << 8;
        if (!inside) {
            inside = unit == '[';
        } else if (unit == ']' || unit == 0) {
            break;
        } else {
            name += unit < 0x100 ? static_cast<char>(unit) : '?';
        }
    }
    return name;
}

// Text that starts with the UTF-16 LE mark, read again as the same units big-endian.
void CheckBothByteOrders(const IniFile& littleEndian, const char* text, size_t size) {
    std::string swapped = "\xFE\xFF";
    for (size_t i = 2; i + 1 < size; i += 2) {
        swapped += text[i + 1];
        swapped += text[i];
    }
    if (size % 2 != 0) {
        swapped += text[size - 1];  // the odd last byte, dropped by both
    }
    IniFile bigEndian;
    if (bigEndian.ParseText(swapped.data(), swapped.size()) != 0) {
        std::abort();
    }
    const std::string name = FirstUtf16HeaderName(text + 2, size - 2);
    const std::vector<std::string> keys = littleEndian.GetKeys(name.c_str());
    if (keys != bigEndian.GetKeys(name.c_str())) {
        std::abort();
    }
    for (const std::string& key : keys) {
        if (std::strcmp(littleEndian.GetString(name.c_str(), key.c_str(), nullptr, 0, ""),
                        bigEndian.GetString(name.c_str(), key.c_str(), nullptr, 0, "")) != 0) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    IniFile store;
    // An input of a fuzzer's size always fits in memory: any failure is a fault.
    if (store.ParseText(text, size) != 0) {
        std::abort();
    }
    if (size >= 2 && std::memcmp(text, "\xFF\xFE", 2) == 0) {
        CheckBothByteOrders(store, text, size);
    }
    const std::string name = FirstHeaderName(text, size);
    CheckSection(store, name);
    std::string upper = name;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    CheckSection(store, upper);
    store.Close();
    return 0;
}
