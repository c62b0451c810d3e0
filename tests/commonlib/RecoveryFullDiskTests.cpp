// A restore onto a full disk, through the real rallix.dll and the real archiver: the agent's
// temporary folder is a 16 KiB file system of its own, mounted for this test alone by
// tests/support/run-on-small-volume.sh (which needs root), and filled before the restore.
#include "tests/support/RallixDll.h"
#include "tests/support/RecoverySceneTest.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace rallix_test;

namespace {

// A volume this small can only be the one the script mounted.
constexpr ULONGLONG kSmallVolumeBytes = 64 * 1024;
constexpr DWORD kFillBlock = 512;

bool OnCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

// Writes blocks, then single bytes, until the volume refuses more.
bool FillVolume(const std::wstring& path) {
    velmoralib::UniqueHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) return false;
    const std::string block(kFillBlock, 'f');
    for (DWORD size = kFillBlock; size > 0; size = size > 1 ? size / 2 : 0) {
        DWORD written = 0;
        while (WriteFile(file.Get(), block.data(), size, &written, nullptr) && written == size) {}
    }
    return FlushFileBuffers(file.Get()) || GetLastError() == ERROR_DISK_FULL;
}

class RecoveryFullDiskTest : public RecoverySceneTest {
protected:
    void TearDown() override {
        RecoverySceneTest::TearDown();
        RemoveTree(AgentTempFolder() + L"\\zu");
        DeleteFileW(FillerPath().c_str());
    }
    static std::wstring FillerPath() { return AgentTempFolder() + L"\\filler"; }
    static std::wstring LiveTree() { return AgentTempFolder() + L"\\zu"; }
    static std::wstring ConfigPath() { return Widen(AgentConfigurationPath().c_str()); }

    RallixDll dll_;
};

TEST_F(RecoveryFullDiskTest, FullDiskLeavesTheLiveTreeAsItWasAndProtectionOn) {
    ASSERT_TRUE(dll_.IsLoaded());
    ULARGE_INTEGER total = {};
    if (!GetDiskFreeSpaceExW(AgentTempFolder().c_str(), nullptr, &total, nullptr) ||
        total.QuadPart > kSmallVolumeBytes) {
        const char* reason =
            "the agent's temporary folder is not a small file system of its own: "
            "tests/support/run-on-small-volume.sh mounts one, as root";
        if (OnCi()) FAIL() << reason;
        GTEST_SKIP() << reason;
    }
    InstallRealArchiver();
    PlaceArchive("good.7z");
    RemoveTree(AgentTempFolder() + L"\\zu");
    ASSERT_TRUE(WriteFileBytes(AgentTempFolder() + L"\\zu\\etc\\config\\fw\\other.conf", "kept=1\r\n"));
    ASSERT_TRUE(FillVolume(FillerPath()));
    const auto before = TreeContents(LiveTree());

    // The archiver cannot write what it extracts: nothing reaches the tree, and each call
    // tries again and keeps protection on.
    EXPECT_EQ(dll_.need(), 1);
    EXPECT_EQ(TreeContents(LiveTree()), before);
    EXPECT_EQ(dll_.need(), 1);
    EXPECT_EQ(TreeContents(LiveTree()), before);
    // Nothing is left of the private folders the archiver wrote into.
    EXPECT_EQ(TreeContents(AgentTempFolder()).size(), before.size() + 2) << "more than zu\\ and the filler";

    // With room again the same archive restores it.
    ASSERT_TRUE(DeleteFileW(FillerPath().c_str()));
    EXPECT_EQ(dll_.need(), 1);
    EXPECT_EQ(ReadWholeFile(ConfigPath()), ReadWholeFile(Widen(RALLIX_TEST_ARCHIVES) + L"svelmora.conf"));
    EXPECT_EQ(dll_.check(RALLIX_TEST_USER_PASSWORD), 1);
}

}  // namespace
