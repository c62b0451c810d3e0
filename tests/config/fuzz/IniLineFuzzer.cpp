// libFuzzer target for the INI store's line handling: any bytes parse without a fault, and
// every key a section lists can be found again under its listed (folded) name.
#include "config/IniFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    IniFile store;
    store.ParseText(text, size);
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
