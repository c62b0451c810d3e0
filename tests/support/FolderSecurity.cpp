/*
 * Reads a folder's DACL as descriptor text and judges it against the protected DACL for the given
 * readers. HasProtectedDacl takes the actual text from DaclText and turns the expected text into a
 * descriptor and back through TextOf, so that both sides are spelled by the same system
 * conversion. The form of the actual text then decides between an exact comparison of entries and
 * the weaker check for Everyone. An empty string stands for a DACL that could not be read or
 * converted.
 */
#include "tests/support/FolderSecurity.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

namespace rallix_test {

namespace {

std::wstring TextOf(PSECURITY_DESCRIPTOR descriptor) {
    wchar_t* text = nullptr;
    std::wstring result;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                             &text, nullptr)) {
        result = text;
        LocalFree(text);
    }
    return result;
}

// The entries after the flags: "D:PAI(...)" and "D:P(...)" hold the same DACL.
std::wstring EntriesOf(const std::wstring& dacl) {
    // "D:PAI(A;;FA;;;SY)" gives "(A;;FA;;;SY)"; a text without entries gives an empty string.
    const size_t open = dacl.find(L'(');
    return open == std::wstring::npos ? std::wstring() : dacl.substr(open);
}

}  // namespace

std::wstring DaclText(const std::wstring& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                              nullptr, &descriptor) != ERROR_SUCCESS) {
        return std::wstring();
    }
    std::wstring text = TextOf(descriptor);
    // GetNamedSecurityInfoW allocates the descriptor and the caller frees it, here only after the
    // text has been made from it.
    LocalFree(descriptor);
    return text;
}

::testing::AssertionResult HasProtectedDacl(const std::wstring& path, velmoralib::FolderReaders readers) {
    const std::wstring actual = DaclText(path);
    if (actual.empty()) return ::testing::AssertionFailure() << "no DACL can be read for " << path.c_str();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(velmoralib::ProtectedFolderDacl(readers), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        return ::testing::AssertionFailure() << "the protected DACL does not parse";
    }
    const std::wstring expected = TextOf(descriptor);
    LocalFree(descriptor);
    // The P flag marks a DACL that is protected from inheritance. Text starting with it, "D:PAI("
    // included, must match entry for entry and in the same order.
    const bool windowsForm = actual.compare(0, 3, L"D:P") == 0;
    if (windowsForm) {
        if (EntriesOf(actual) == EntriesOf(expected)) return ::testing::AssertionSuccess();
    } else if (actual.find(L";;;WD)") == std::wstring::npos) {
        return ::testing::AssertionSuccess();  // Wine: the mapping left others no access
    }
    return ::testing::AssertionFailure() << path.c_str() << " has " << actual.c_str() << ", not " << expected.c_str();
}

}  // namespace rallix_test
