// Every profile in machines/ is one winsim accepts and boots, with a user the program can name.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <winsim_testing.h>

namespace {

namespace fs = std::filesystem;

TEST(Machines, EveryProfileBoots) {
    std::size_t profiles = 0;
    for (const auto& entry : fs::directory_iterator(SECTOUR_MACHINES_DIR)) {
        if (entry.path().extension() != ".toml") continue;
        SCOPED_TRACE(entry.path().filename().string());
        ++profiles;
        const std::string text = winsim::testing::read_file(entry.path());
        ASSERT_FALSE(text.empty());
        try {
            const winsim::testing::Machine machine(text);
            wchar_t name[256] = {};
            DWORD size = 256;
            EXPECT_TRUE(GetUserNameW(name, &size));
            EXPECT_GT(size, 1u);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
    EXPECT_GT(profiles, 0u) << "no profiles in " << SECTOUR_MACHINES_DIR;
}

}  // namespace
