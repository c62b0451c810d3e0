// libFuzzer target for the stored-verifier text, which comes from a configuration file: any
// bytes parse strictly or not at all, and whatever parses is exactly the text it came from.
//
// Findings: a crash or sanitizer report; a parsed verifier whose text differs from the input
// (the form is canonical, so a strict parser accepts one spelling only); a value that reads as
// both forms, whose recognisers must be disjoint; rounds taken in a spelling other than their
// own; adapted base64 that decodes but does not encode back.
#include "checks/VerifierFormat.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void Finding(const char* what, const std::string& input) {
    std::fprintf(stderr, "VerifierFormatFuzzer: %s for input of %zu bytes\n", what, input.size());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    Pbkdf2Verifier verifier;
    const bool parsed = ParsePbkdf2Verifier(input, verifier);
    if (parsed && FormatPbkdf2Verifier(verifier) != input) Finding("parsed text does not format back", input);
    if (parsed && !HasPbkdf2Prefix(input)) Finding("parsed without the prefix", input);

    if (IsLegacyDigestText(input) && HasPbkdf2Prefix(input)) Finding("read as both forms", input);

    uint32_t rounds = 0;
    if (ParsePbkdf2Rounds(input.data(), input.size(), rounds) && std::to_string(rounds) != input) {
        Finding("rounds taken in another spelling than their own", input);
    }

    unsigned char decoded[256];
    size_t written = 0;
    if (DecodeAdaptedBase64(input.data(), input.size(), decoded, sizeof(decoded), written)) {
        if (written > sizeof(decoded)) Finding("decoder wrote past its capacity", input);
        if (EncodeAdaptedBase64(decoded, written) != input) Finding("decoded base64 does not encode back", input);
    }
    return 0;
}
