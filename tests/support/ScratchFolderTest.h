// A test fixture with a scratch folder of its own below the temporary folder, named after the
// test and the process, removed before the test starts and after it ends, in both builds.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace rallix_test {

class ScratchFolderTest : public ::testing::Test {
protected:
    // prefix names the suite's folders, e.g. "rallix-ini".
    explicit ScratchFolderTest(const char* prefix) : prefix_(prefix) {}

    void SetUp() override;
    void TearDown() override;

    // Writes exactly these bytes (binary mode) to name in the folder; returns the file's path.
    std::string WriteBytes(const std::string& name, const std::string& bytes) const;

    std::filesystem::path folder;

private:
    std::string prefix_;
};

}  // namespace rallix_test
