// A fixture for tests of the real rallix.dll with recovery able to run: the real archiver
// and a good archive in place, the agent's temporary folder present, and a working folder
// of the test's own that must stay empty and stay the working folder.
//
// The including test names RALLIX_TEST_ARCHIVER and RALLIX_TEST_ARCHIVES (RecoverySceneTest.h).
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/RallixDll.h"
#include "tests/support/RecoverySceneTest.h"
#include "tests/support/TestFiles.h"

namespace rallix_test {

constexpr const wchar_t* kHostWorkingFolder = L"C:\\rallix-test\\host-working";
constexpr const char* kAccountFolder = "C:\\rallix-test\\console";

class ExportSceneTest : public RecoverySceneTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(dll_.IsLoaded()) << "rallix.dll or one of its exports is missing";
        RemoveScene();
        RemoveTree(AgentTempFolder() + L"\\zu");
        SHCreateDirectoryExW(nullptr, AgentTempFolder().c_str(), nullptr);
        ASSERT_TRUE(IsFolder(AgentTempFolder()));
        InstallRealArchiver();
        PlaceArchive("good.7z");
        ASSERT_EQ(ERROR_SUCCESS, SHCreateDirectoryExW(nullptr, kHostWorkingFolder, nullptr));
        savedWorkingFolder_ = CurrentFolder();
        ASSERT_FALSE(savedWorkingFolder_.empty());
        ASSERT_TRUE(SetCurrentDirectoryW(kHostWorkingFolder));
        workingFolder_ = CurrentFolder();
    }
    void TearDown() override {
        SetCurrentDirectoryW(savedWorkingFolder_.c_str());
        RecoverySceneTest::TearDown();
        RemoveTree(AgentTempFolder() + L"\\zu");
    }

    // NeedToCheckPasswd, checking that the working folder is put back.
    int Need() {
        const int result = dll_.need();
        EXPECT_EQ(workingFolder_, CurrentFolder()) << "the working folder was not put back";
        return result;
    }

    // Nothing extracted or written where the host happened to be.
    static bool WorkingFolderIsEmpty() { return IsEmptyFolder(kHostWorkingFolder); }

    static std::wstring ConfigPath() { return Widen(AgentConfigurationPath().c_str()); }
    static std::string AccountFolder() { return kAccountFolder; }
    static std::wstring AccountPath() { return Widen(kAccountFolder) + L"\\dc\\config\\sys_account.js"; }

    RallixDll dll_;
    std::wstring savedWorkingFolder_;
    std::wstring workingFolder_;
};

}  // namespace rallix_test
