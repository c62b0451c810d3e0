// The scratch folder of a test: made fresh for each test, removed after it.
#include "tests/support/ScratchFolderTest.h"

#include <fstream>

#ifdef _WIN32
#include <process.h>
#define RALLIX_GETPID _getpid
#else
#include <unistd.h>
#define RALLIX_GETPID getpid
#endif

namespace rallix_test {

void ScratchFolderTest::SetUp() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps runs of the same test in parallel builds apart.
    folder =
        std::filesystem::temp_directory_path() / (prefix_ + "-" + info->name() + "-" + std::to_string(RALLIX_GETPID()));
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(std::filesystem::create_directories(folder)) << folder.string();
}

void ScratchFolderTest::TearDown() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

std::string ScratchFolderTest::WriteBytes(const std::string& name, const std::string& bytes) const {
    const std::filesystem::path file = folder / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    EXPECT_TRUE(out.good()) << file.string();
    return file.string();
}

}  // namespace rallix_test
