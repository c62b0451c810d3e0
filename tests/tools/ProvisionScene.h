// What the tests of rallix-provision's verifier and status commands share: the tool, the
// configuration and archive files as the tool sees them, and the tool run through a pipe.
//
// Contract: header only, for tests built on ToolSceneTest; the helpers run on the test's main
// thread and assert through GoogleTest.
#pragma once

#include <string>
#include <vector>

#include "checks/PasswdDigest.h"
#include "config/IniFile.h"
#include "tests/support/RallixDll.h"
#include "tests/support/RecoveryScene.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPaths.h"
#include "tests/tools/ToolTestSupport.h"

namespace rallix_test {

inline std::wstring ProvisionToolPath() { return TestExecutableFolder() + L"rallix-provision.exe"; }

inline std::wstring ConfigurationFile() { return Widen(AgentConfigurationPath().c_str()); }

inline std::string ReadConfiguration() { return ReadWholeFile(ConfigurationFile()); }

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline std::string StoredPasswd() {
    const std::string bytes = ReadConfiguration();
    IniFile store;
    store.ParseText(bytes.data(), bytes.size());
    return store.GetString("VelmoraAntiUninstall", "Passwd", nullptr, 0, nullptr);
}

// Both copies of the archive: under Wine "appdata.." is "appdata." for the ordinary file calls
// and the literal name for 7-Zip; on Windows both are the one folder "appdata".
inline std::string ReadArchiveBytes() {
    return ReadWholeFile(LongPath(ResolvedConfigArchiveFolder() + L"vlmconf.conf")) + "|" +
           ReadWholeFile(LongPath(ConfigArchivePath()));
}

inline ToolRun RunProvision(const std::vector<std::wstring>& arguments, const std::string& input = std::string(),
                            ErrorStream errorStream = ErrorStream::kWithOutput, HANDLE token = nullptr) {
    return RunProgram(ProvisionToolPath(), arguments, input, token, errorStream);
}

// Protection with the given password at 1000 rounds, written by the tool.
inline void ProtectWith(const std::string& password) {
    const ToolRun run = RunProvision({L"set-password", L"--rounds", L"1000"}, password + "\n" + password + "\n");
    ASSERT_EQ(0u, run.exitCode) << run.output;
}

}  // namespace rallix_test
