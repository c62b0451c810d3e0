// The log configuration's default folder: <system>\config\vlmlog\, created when Init is given
// no folder, and no failure when it exists already.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <string>

#include "commonlib/VelmoraLog.h"

using velmoralib::CommonConfig;
namespace LogLevel = velmoralib::LogLevel;

TEST(LogFolderTests, InitWithoutFolderCreatesTheDefaultFolderBelowTheSystemFolder) {
    wchar_t system[MAX_PATH] = {};
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, system, CSIDL_SYSTEM, FALSE));
    const std::wstring configFolder = std::wstring(system) + L"\\config";
    const std::wstring expected = configFolder + L"\\vlmlog\\";
    // Windows has <system>\config; a fresh Wine prefix does not, so make it as Windows has
    // it for this test and take it away again afterwards.
    const bool madeConfigFolder = CreateDirectoryW(configFolder.c_str(), nullptr) != FALSE;
    RemoveDirectoryW(expected.c_str());
    ASSERT_EQ(GetFileAttributesW(expected.c_str()), INVALID_FILE_ATTRIBUTES);

    CommonConfig config;
    ASSERT_EQ(config.Init(LogLevel::kError, 1, L"agent", L"Log", nullptr), 0);
    EXPECT_EQ(_wcsicmp(config.logFolder.c_str(), expected.c_str()), 0) << testing::PrintToString(config.logFolder);
    const DWORD attributes = GetFileAttributesW(expected.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);

    // An existing folder is no failure.
    CommonConfig again;
    ASSERT_EQ(again.Init(LogLevel::kError, 1, L"agent", L"Log", nullptr), 0);
    EXPECT_EQ(again.logFolder, config.logFolder);
    RemoveDirectoryW(expected.c_str());
    if (madeConfigFolder) RemoveDirectoryW(configFolder.c_str());
}
