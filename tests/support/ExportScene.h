// A fixture for tests of the real rallix.dll with recovery able to run: the real archiver
// and a good archive in place, the agent's temporary folder present, and a working folder
// of the test's own that must stay empty and stay the working folder.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <string>

#include <gtest/gtest.h>

#include "support/RallixDll.h"
#include "support/RecoveryScene.h"

namespace rallix_test {

constexpr const wchar_t* kHostWorkingFolder = L"C:\\rallix-test\\host-working";
constexpr const char* kAccountFolder = "C:\\rallix-test\\console";

inline std::wstring CurrentFolder() {
    wchar_t folder[MAX_PATH] = {};
    const DWORD length = GetCurrentDirectoryW(MAX_PATH, folder);
    return (length == 0 || length >= MAX_PATH) ? std::wstring() : std::wstring(folder, length);
}

// Recovery extracts into the folder part of ...\Velmora\\temp\zu, that is ...\Velmora\temp.
inline std::wstring AgentTempFolder() {
    return Widen(CommonAppDataFolder().c_str()) + L"\\Velmora\\temp";
}

// Exactly these bytes, folders created as needed.
inline bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    SHCreateDirectoryExW(nullptr, path.substr(0, path.find_last_of(L'\\')).c_str(), nullptr);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

class ExportSceneTest : public RecoverySceneTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(dll_.IsLoaded()) << "rallix.dll or one of its exports is missing";
        RemoveScene();
        RemoveTree(AgentTempFolder() + L"\\zu");
        SHCreateDirectoryExW(nullptr, AgentTempFolder().c_str(), nullptr);
        const DWORD attributes = GetFileAttributesW(AgentTempFolder().c_str());
        ASSERT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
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
    static bool WorkingFolderIsEmpty() {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((std::wstring(kHostWorkingFolder) + L"\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return false;
        bool empty = true;
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") empty = false;
        } while (empty && FindNextFileW(search, &found));
        FindClose(search);
        return empty;
    }

    static std::wstring ConfigPath() { return Widen(AgentConfigurationPath().c_str()); }
    static std::string AccountFolder() { return kAccountFolder; }
    static std::wstring AccountPath() { return Widen(kAccountFolder) + L"\\dc\\config\\sys_account.js"; }

    RallixDll dll_;
    std::wstring savedWorkingFolder_;
    std::wstring workingFolder_;
};

}  // namespace rallix_test
