#include "winsim_testing.h"

#include "winsim/kernel/local_memory.h"
#include "winsim/kernel/objects.h"
#include "winsim/kernel/state_reset.h"
#include "winsim/machine/machine.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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
    winsim::testing::TemporaryFolder scratch;
    scratch.set_environment("TMPDIR", scratch.path().string());
    EXPECT_THROW(winsim::testing::Machine("[logon]\nuser = \"nobody\"\n"), winsim::machine::ProfileError);
    EXPECT_TRUE(fs::is_empty(scratch.path()));
    EXPECT_FALSE(winsim::machine::is_running());
}

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(TemporaryFolderTest, IsNewAndEmptyEachTimeAndGoesWithAllItHolds) {
    winsim::testing::TemporaryFolder parent;
    parent.set_environment("TMPDIR", parent.path().string());
    fs::path first;
    {
        winsim::testing::TemporaryFolder a, b;
        first = a.path();
        EXPECT_EQ(a.path().parent_path(), parent.path()) << "made under TMPDIR";
        EXPECT_NE(a.path(), b.path());
        EXPECT_TRUE(fs::is_directory(a.path()));
        EXPECT_TRUE(fs::is_empty(a.path()));
        fs::create_directories(a.path() / "deep" / "er");
        std::ofstream(a.path() / "deep" / "er" / "file") << "x";
    }
    EXPECT_TRUE(fs::is_empty(parent.path())) << "both went, with what they held";
    winsim::testing::TemporaryFolder again;
    EXPECT_NE(again.path(), first);
}

TEST(TemporaryFolderTest, UnmadeFolderIsAnError) {
    winsim::testing::TemporaryFolder parent;
    std::ofstream(parent.path() / "file") << "x";
    parent.set_environment("TMPDIR", (parent.path() / "file").string());
    EXPECT_THROW(winsim::testing::TemporaryFolder(), std::runtime_error);
}

// Each way a variable can stand before and be changed: its end puts back exactly what was
// there, an absent variable absent rather than empty.
TEST(TemporaryFolderTest, PutsEachVariableBackAsItFoundIt) {
    using Value = std::optional<std::string>;
    struct Case {
        const char* what;
        Value before;
        std::vector<Value> changes;
    };
    const Case cases[] = {
        {"absent, then set", std::nullopt, {"new"}},
        {"absent, then set empty", std::nullopt, {""}},
        {"absent, then removed", std::nullopt, {std::nullopt}},
        {"set, then changed", "old", {"new"}},
        {"set, then removed", "old", {std::nullopt}},
        {"empty, then set", "", {"new"}},
        {"absent, then changed twice", std::nullopt, {"one", "two"}},
        {"set, then removed and set again", "old", {std::nullopt, "two"}},
    };
    constexpr char kName[] = "WINSIM_TEMPORARY_FOLDER_TEST";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.before)
            setenv(kName, c.before->c_str(), 1);
        else
            unsetenv(kName);
        {
            winsim::testing::TemporaryFolder folder;
            for (const Value& value : c.changes) {
                folder.set_environment(kName, value);
                EXPECT_EQ(variable(kName), value);
            }
        }
        EXPECT_EQ(variable(kName), c.before);
    }
    unsetenv(kName);
}

TEST(TemporaryFolderTest, BadVariableIsRefusedAndChangesNothing) {
    setenv("WINSIM_TEMPORARY_FOLDER_TEST", "kept", 1);
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"", "x"},
        {"A=B", "x"},
        {std::string("A\0B", 3), "x"},
        {"WINSIM_TEMPORARY_FOLDER_TEST", std::string("x\0y", 3)},
    };
    {
        winsim::testing::TemporaryFolder folder;
        for (const auto& [name, value] : cases)
            EXPECT_THROW(folder.set_environment(name, value), std::invalid_argument) << name;
        EXPECT_EQ(variable("WINSIM_TEMPORARY_FOLDER_TEST"), "kept");
        EXPECT_EQ(variable("A"), std::nullopt);
    }
    EXPECT_EQ(variable("WINSIM_TEMPORARY_FOLDER_TEST"), "kept");
    unsetenv("WINSIM_TEMPORARY_FOLDER_TEST");
}

// Whatever a test leaves in its folder goes, and nothing a link there leads to.
TEST(TemporaryFolderTest, RemovesLinksWithoutFollowingThem) {
    winsim::testing::TemporaryFolder outside;
    fs::create_directories(outside.path() / "folder" / "inner");
    std::ofstream(outside.path() / "folder" / "inner" / "precious") << "precious";
    std::ofstream(outside.path() / "file") << "precious";
    const auto before = winsim::testing::snapshot(outside.path());

    struct Case {
        const char* what;
        void (*plant)(const fs::path& folder, const fs::path& outside);
    };
    const Case cases[] = {
        {"links to a folder, a file and nothing",
         [](const fs::path& folder, const fs::path& out) {
             fs::create_directory_symlink(out / "folder", folder / "to-folder");
             fs::create_symlink(out / "file", folder / "to-file");
             fs::create_symlink(out / "nothing", folder / "to-nothing");
         }},
        {"a link deep inside a read-only folder",
         [](const fs::path& folder, const fs::path& out) {
             fs::create_directories(folder / "a" / "b");
             fs::create_directory_symlink(out / "folder", folder / "a" / "b" / "to-folder");
             fs::permissions(folder / "a" / "b", fs::perms::owner_read | fs::perms::owner_exec);
             fs::permissions(folder / "a", fs::perms::owner_read);
         }},
        {"the folder itself made a link",
         [](const fs::path& folder, const fs::path& out) {
             fs::remove(folder);
             fs::create_directory_symlink(out / "folder", folder);
         }},
        {"the folder itself made read-only",
         [](const fs::path& folder, const fs::path& out) {
             fs::create_directory_symlink(out / "folder", folder / "to-folder");
             fs::permissions(folder, fs::perms::owner_read);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path planted;
        {
            winsim::testing::TemporaryFolder folder;
            planted = folder.path();
            c.plant(folder.path(), outside.path());
        }
        std::error_code ignored;
        EXPECT_FALSE(fs::exists(fs::symlink_status(planted, ignored)));
        EXPECT_EQ(winsim::testing::snapshot(outside.path()), before);
    }
}

}  // namespace
