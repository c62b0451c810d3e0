// Section and key names as the store's tables key them: folded (IniGrammar.h) and cut to
// kIniFoldedNameLength characters, with their ElfHash computed in as few dependent steps as it allows.
//
// Contract: a FoldedName lives on the caller's stack, so that lookups allocate nothing; its hash
// is ElfHash(text, length) once hashed. The names given hold no NUL within their length. Inline,
// because each parsed line and each lookup passes through here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/HashTable.h"
#include "config/IniGrammar.h"

struct FoldedName {
    uint32_t hash;
    uint32_t length;
    char buffer[kIniFoldedNameLength + 1];
    char* text() { return buffer; }
    const char* text() const { return buffer; }
};

namespace ini_name {

// The ElfHash state after seven bytes below 0x80. No fold happens in the first seven steps
// then (the first puts back bits 28-31 of the state after six bytes, which are still 0), so the
// state is one sum, without the chain of dependent steps that the rest of a name costs.
constexpr uint32_t kPrefixLength = 7;

inline bool PrefixIsAscii(const unsigned char* c) {
    return ((c[0] | c[1] | c[2] | c[3] | c[4] | c[5] | c[6]) & 0x80) == 0;
}

inline uint32_t HashOfAsciiPrefix(const unsigned char* c) {
    const uint32_t first = (static_cast<uint32_t>(c[0]) << 4) + c[1];
    const uint32_t second = (static_cast<uint32_t>(c[2]) << 4) + c[3];
    const uint32_t third = (static_cast<uint32_t>(c[4]) << 4) + c[5];
    return ((first << 20) + (second << 12)) + ((third << 4) + c[6]);
}

inline const unsigned char* Bytes(const FoldedName& name) {
    return reinterpret_cast<const unsigned char*>(name.text());
}

// The state and the count of bytes hashed once the prefix is taken, if it can be.
inline void StartHash(const FoldedName& name, uint32_t& state, uint32_t& done) {
    state = 0;
    done = 0;
    if (name.length >= kPrefixLength && PrefixIsAscii(Bytes(name))) {
        state = HashOfAsciiPrefix(Bytes(name));
        done = kPrefixLength;
    }
}

inline void FinishHash(FoldedName& name, uint32_t state, uint32_t done) {
    const unsigned char* text = Bytes(name);
    for (; done < name.length; ++done) {
        state = ElfHashStep(state, text[done]);
    }
    name.hash = ElfHashFinish(state);
}

}  // namespace ini_name

inline void HashFoldedName(FoldedName& name) {
    uint32_t state = 0;
    uint32_t done = 0;
    ini_name::StartHash(name, state, done);
    ini_name::FinishHash(name, state, done);
}

// name[0, length), folded and hashed.
inline void FoldAndHashName(const char* name, size_t length, FoldedName& folded) {
    folded.length = static_cast<uint32_t>(FoldIniName(name, length, folded.text()));
    HashFoldedName(folded);
}

// A terminated name, folded but not yet hashed (HashFoldedName or PairedHash does that).
inline void FoldTerminatedName(const char* name, FoldedName& folded) {
    folded.length = static_cast<uint32_t>(FoldIniTerminatedName(name, folded.text()));
}

// ElfHash of two folded names, side by side while both last, so that their chains of dependent
// steps overlap. FinishFirst and FinishSecond complete each of them alone.
class PairedHash {
public:
    PairedHash(FoldedName& first, FoldedName& second) : first_(first), second_(second) {
        ini_name::StartHash(first_, stateA_, i_);
        ini_name::StartHash(second_, stateB_, j_);
        const unsigned char* a = ini_name::Bytes(first_);
        const unsigned char* b = ini_name::Bytes(second_);
        for (; i_ < first_.length && j_ < second_.length; ++i_, ++j_) {
            stateA_ = ElfHashStep(stateA_, a[i_]);
            stateB_ = ElfHashStep(stateB_, b[j_]);
        }
    }

    void FinishFirst() { ini_name::FinishHash(first_, stateA_, i_); }
    void FinishSecond() { ini_name::FinishHash(second_, stateB_, j_); }

private:
    FoldedName& first_;
    FoldedName& second_;
    uint32_t stateA_;
    uint32_t stateB_;
    uint32_t i_;
    uint32_t j_;
};
