// What the tests read back of a folder's security: the DACL in the descriptor language, and
// whether it is the protected one the product sets.
//
// Wine keeps no security descriptor of a file: it maps the DACL it is given onto the Unix
// permission bits and reports one made from them (the owner, SYSTEM, and Everyone when others may
// read). So under Wine the check can only see that others lost their access; on Windows it
// compares the entries exactly.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "commonlib/Win32/ProtectedFolder.h"

namespace rallix_test {

// The DACL of path as the system reports it; empty when it cannot be read.
std::wstring DaclText(const std::wstring& path);

// Success when path carries the protected DACL for readers: exactly (Windows), or as far as
// Wine's mapping shows it (no entry for Everyone).
::testing::AssertionResult HasProtectedDacl(const std::wstring& path, velmoralib::FolderReaders readers);

}  // namespace rallix_test
