// A fixture for tests of configuration recovery: the steps that put an installation folder
// and an archive in place, and a TearDown that leaves no scene and no archiver running.
//
// The including test names its archiver and archives: RALLIX_TEST_ARCHIVER (the real 7-Zip
// console program) and RALLIX_TEST_ARCHIVES (the folder of the archives packed at test time).
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include "tests/support/AgentRegistry.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/RecoveryScene.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPaths.h"

namespace rallix_test {

class RecoverySceneTest : public ::testing::Test {
protected:
    void TearDown() override {
        SetEnvironmentVariableW(L"RALLIX_TEST_CHILD_STEPS", nullptr);
        TerminateChildrenNamed(L"7z.exe");
        RemoveScene();
    }

    void UseInstallFolder(const wchar_t* folder) {
        AgentKey key;
        ASSERT_EQ(key.WriteString(L"AppHome", folder), ERROR_SUCCESS);
    }
    void InstallRealArchiver() {
        ASSERT_TRUE(InstallAs7z(kInstallFolder, Widen(RALLIX_TEST_ARCHIVER)));
        UseInstallFolder(kInstallFolder);
    }
    // The test child as 7z.exe, doing the given steps whatever its arguments.
    void InstallPlayedArchiver(const wchar_t* steps) {
        ASSERT_TRUE(InstallAs7z(kInstallFolder, TestChildPath()));
        ASSERT_TRUE(SetEnvironmentVariableW(L"RALLIX_TEST_CHILD_STEPS", steps));
        UseInstallFolder(kInstallFolder);
    }
    // Wine difference: the archive's folder "appdata.." is "appdata." for the library's
    // file calls and the literal "appdata.." for 7-Zip, so both get a copy and both
    // views are checked; on Windows it is one folder.
    void PlaceArchive(const char* name) {
        ASSERT_TRUE(PlaceConfigArchive(Widen(RALLIX_TEST_ARCHIVES) + Widen(name)));
        ASSERT_TRUE(ConfigArchiveSeenByBoth());
    }
};

}  // namespace rallix_test
