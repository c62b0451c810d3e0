// Packing the agent's configuration archive with the real archiver: only from the folder the
// tool names, never from wherever the process happens to be.
#include "tools/ConfigArchive.h"

#include "tests/support/AgentRegistry.h"
#include "tests/support/RecoveryScene.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

using namespace rallix_test;

namespace {

// A folder that cannot become the working folder must fail the packing, or the archiver packs
// a configuration tree found relative to the process's own working folder.
TEST(ConfigArchive, PackingFromAFolderThatCannotBeEnteredFails) {
    RemoveScene();
    ASSERT_TRUE(InstallAs7z(kInstallFolder, Widen(RALLIX_TEST_ARCHIVER)));
    AgentKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.WriteString(L"AppHome", kInstallFolder));
    const std::wstring elsewhere = std::wstring(kSceneRoot) + L"\\elsewhere";
    ASSERT_TRUE(WriteFileBytes(elsewhere + L"\\zu\\etc\\config\\fw\\svelmora.conf", "[VelmoraAntiUninstall]\r\n"));
    const std::wstring before = CurrentFolder();
    ASSERT_TRUE(SetCurrentDirectoryW(elsewhere.c_str()));

    std::wstring archiver;
    ArchiveFailure failure;
    ASSERT_EQ(0u, FindArchiver(archiver, failure));
    const std::wstring packed = std::wstring(kSceneRoot) + L"\\packed.7z";
    const DWORD error = PackConfiguration(archiver, std::wstring(kSceneRoot) + L"\\missing", packed, failure);
    SetCurrentDirectoryW(before.c_str());
    EXPECT_NE(0u, error);
    EXPECT_STREQ("changing into the folder to pack from", failure.step);
    EXPECT_FALSE(FileExists(packed)) << "an archive was packed from the working folder";
    RemoveScene();
}

}  // namespace
