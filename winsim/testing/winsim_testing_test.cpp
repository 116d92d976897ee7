#include "winsim_testing.h"

#include "winsim/kernel/local_memory.h"
#include "winsim/kernel/objects.h"
#include "winsim/kernel/state_reset.h"
#include "winsim/machine/machine.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kSystem = "[logon]\nuser = \"SYSTEM\"\n";

struct Dummy : winsim::kernel::Object {
    const char* type_name() const override { return "dummy"; }
};

TEST(TestingMachineTest, LivesInItsOwnDirectoryAndRemovesIt) {
    fs::path first, second;
    {
        winsim::testing::Machine a(kSystem);
        first = a.directory();
        EXPECT_TRUE(fs::is_regular_file(first / "machine.toml"));
        EXPECT_TRUE(fs::is_directory(first / "drives"));
        EXPECT_EQ(winsim::machine::directory(), first);
    }
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(winsim::machine::is_running());
    winsim::testing::Machine b(kSystem);
    second = b.directory();
    EXPECT_NE(first, second);
}

TEST(TestingMachineTest, EachMachineStartsClean) {
    HANDLE handle = nullptr;
    {
        winsim::testing::Machine a(
            "[logon]\nuser = \"SYSTEM\"\n[[fault]]\nfunction = \"GetTokenInformation\"\ncall = 0\nerror = "
            "5\n");
        handle = winsim::kernel::insert(std::make_shared<Dummy>(), 0);
        winsim::local::alloc(8, false);  // left for the fixture to free
        winsim::kernel::current_thread()->set_impersonation(winsim::kernel::current_process()->primary);
        EXPECT_EQ(winsim::testing::live_resources().size(), 2u);
        DWORD size = 0;
        EXPECT_FALSE(GetTokenInformation(nullptr, TokenUser, nullptr, 0, &size));
        EXPECT_EQ(GetLastError(), 5u);
    }
    winsim::testing::Machine b(kSystem);
    EXPECT_TRUE(winsim::testing::live_resources().empty());
    EXPECT_FALSE(winsim::kernel::lookup(handle));
    EXPECT_FALSE(winsim::kernel::current_thread()->impersonation());
    DWORD size = 0;
    EXPECT_FALSE(GetTokenInformation(nullptr, TokenUser, nullptr, 0, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << "the fault went with its machine";
    EXPECT_TRUE(winsim::kernel::current_process()->primary);
}

int area_state = 0;

TEST(TestingMachineTest, ClearsWhatOtherAreasRegistered) {
    static const bool registered = (winsim::kernel::on_reset([] { area_state = 0; }), true);
    ASSERT_TRUE(registered);
    {
        winsim::testing::Machine a(kSystem);
        area_state = 42;
    }
    EXPECT_EQ(area_state, 0);
    area_state = 7;
    winsim::testing::Machine b(kSystem);
    EXPECT_EQ(area_state, 0);
}

TEST(TestingMachineTest, LiveResourcesAreDescribedAsTheLeakReportDoes) {
    winsim::testing::Machine machine(kSystem);
    HANDLE handle = winsim::kernel::insert(std::make_shared<Dummy>(), 0);
    const auto live = winsim::testing::live_resources();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].rfind("handle 0x", 0), 0u) << live[0];
    EXPECT_NE(live[0].find("(dummy)"), std::string::npos) << live[0];
    CloseHandle(handle);
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

TEST(TestingMachineTest, BadProfileThrowsAndLeavesNothingBehind) {
    // A temporary folder of this test's own, so that other tests' machines do not count.
    const fs::path scratch =
        fs::temp_directory_path() / ("winsim-fixture-test-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    setenv("TMPDIR", scratch.c_str(), 1);
    EXPECT_THROW(winsim::testing::Machine("[logon]\nuser = \"nobody\"\n"), winsim::machine::ProfileError);
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_TRUE(fs::is_empty(scratch));
    EXPECT_FALSE(winsim::machine::is_running());
    fs::remove_all(scratch);
}

}  // namespace
