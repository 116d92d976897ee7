#include "winsim/machine/machine.h"

#include "winsim/kernel/faults.h"
#include "winsim/kernel/objects.h"
#include "winsim/lsa/accounts.h"
#include "winsim/token/token.h"
#include "winsim_testing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct DirectoryCase {
    std::optional<std::string> machine, xdg, home;
    const char* expected;
};

TEST(MachineDirectoryTest, FollowsTheEnvironment) {
    const DirectoryCase cases[] = {
        {"/m/chosen", "/x", "/h", "/m/chosen"},
        {"", "/x", "/h", "/x/winsim/machine"},
        {std::nullopt, "/x", "/h", "/x/winsim/machine"},
        {std::nullopt, "", "/h", "/h/.local/state/winsim/machine"},
        {std::nullopt, std::nullopt, "/h", "/h/.local/state/winsim/machine"},
    };
    for (const auto& c : cases) {
        // Its folder stays unused: only the variables, put back after each case, matter.
        winsim::testing::TemporaryFolder scratch;
        scratch.set_environment("WINSIM_MACHINE", c.machine);
        scratch.set_environment("XDG_STATE_HOME", c.xdg);
        scratch.set_environment("HOME", c.home);
        EXPECT_EQ(winsim::machine::default_directory(), fs::path(c.expected))
            << c.machine.value_or("(unset)") << " " << c.xdg.value_or("(unset)");
    }
}

using winsim::testing::read_file;

// A scratch directory for booting by hand, outside the fixture's own.
class BootTest : public ::testing::Test {
protected:
    void TearDown() override { winsim::machine::shutdown(); }
    winsim::testing::TemporaryFolder folder_;
    const fs::path scratch_ = folder_.path();
};

TEST_F(BootTest, FirstUseWritesTheDefaultProfileAndTheFolders) {
    const fs::path directory = scratch_ / "new" / "machine";
    winsim::machine::boot(directory);
    EXPECT_EQ(read_file(directory / "machine.toml"), winsim::machine::default_profile_text());
    EXPECT_TRUE(fs::is_directory(directory / "drives"));
    EXPECT_TRUE(fs::is_directory(directory / "logs"));
    EXPECT_FALSE(fs::exists(directory / "machine.toml.partial"));
    EXPECT_EQ(winsim::machine::directory(), directory);
    EXPECT_EQ(winsim::machine::profile().logon.user, winsim::machine::profile().accounts.at(0).name);

    // A second boot reads what is there and leaves it alone.
    std::ofstream(directory / "machine.toml", std::ios::app) << "# my note\n";
    const std::string changed = read_file(directory / "machine.toml");
    winsim::machine::boot(directory);
    EXPECT_EQ(read_file(directory / "machine.toml"), changed);
}

TEST_F(BootTest, ExistingDirectoryWithoutProfileGetsTheDefault) {
    winsim::machine::boot(scratch_);
    EXPECT_EQ(read_file(scratch_ / "machine.toml"), winsim::machine::default_profile_text());
}

TEST_F(BootTest, BadProfileChangesNothingOnDisk) {
    const std::string bad = "[logon]\nuser = \"nobody-here\"\n";
    std::ofstream(scratch_ / "machine.toml", std::ios::binary) << bad;
    EXPECT_THROW(winsim::machine::boot(scratch_), winsim::machine::ProfileError);
    EXPECT_EQ(read_file(scratch_ / "machine.toml"), bad);
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(scratch_)) entries.push_back(entry.path().filename());
    EXPECT_EQ(entries, std::vector<fs::path>{"machine.toml"});
    EXPECT_FALSE(winsim::machine::is_running());
}

TEST_F(BootTest, ProfileThatIsNoFileIsAnError) {
    fs::create_directories(scratch_ / "machine.toml");
    try {
        winsim::machine::boot(scratch_);
        FAIL();
    } catch (const winsim::machine::ProfileError& error) {
        FAIL() << "not a profile fault: " << error.what();
    } catch (const std::exception& error) {
        EXPECT_EQ(std::string(error.what()),
                  "cannot read " + (scratch_ / "machine.toml").string() + ": not a file");
    }
    EXPECT_FALSE(fs::exists(scratch_ / "drives"));
}

TEST_F(BootTest, UnreadableOrUnwritableMachineIsAnError) {
    // A file where the directory should be: neither readable as a machine nor creatable.
    std::ofstream(scratch_ / "blocker") << "x";
    try {
        winsim::machine::boot(scratch_ / "blocker" / "machine");
        FAIL();
    } catch (const winsim::machine::ProfileError&) {
        FAIL() << "not a profile fault";
    } catch (const std::exception& error) {
        EXPECT_NE(std::string(error.what()).find((scratch_ / "blocker").string()), std::string::npos)
            << error.what();
    }
}

using winsim::testing::snapshot;

TEST_F(BootTest, PlantedNamesBesideTheProfileAreNeitherFollowedNorRemoved) {
    const fs::path victim = scratch_ / "victim";
    std::ofstream(victim) << "precious";
    const fs::path directory = scratch_ / "machine";
    fs::create_directories(directory / "machine.toml.partial.d");
    fs::create_symlink(victim, directory / "machine.toml.partial");
    fs::create_directories(directory / "machine.toml.tmp");
    winsim::machine::boot(directory);
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_EQ(read_file(directory / "machine.toml"), winsim::machine::default_profile_text());
    EXPECT_TRUE(fs::is_symlink(directory / "machine.toml.partial"));
    EXPECT_TRUE(fs::is_directory(directory / "machine.toml.tmp"));
    // No temporary file is left beside the profile.
    for (const auto& [name, kind] : snapshot(directory)) {
        EXPECT_TRUE(!name.starts_with("machine.toml.") || name == "machine.toml.partial" ||
                    name.starts_with("machine.toml.partial.d") || name == "machine.toml.tmp")
            << name;
    }
}

TEST_F(BootTest, RefusedMachineLeavesTheDiskAsItWas) {
    struct Case {
        const char* what;
        const char* blocker;  // made inside the machine directory
        bool folder;          // as a folder, else as a file
        const char* message;  // after the blocker's path
    } cases[] = {
        {"a file for the logs folder", "logs", false, ": not a folder"},
        {"a file for the drives folder", "drives", false, ": not a folder"},
        {"a folder for the descriptor store", "volumes.db", true, ": not a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path directory = scratch_ / c.blocker;
        fs::create_directories(directory);
        if (c.folder)
            fs::create_directories(directory / c.blocker / "inside");
        else
            std::ofstream(directory / c.blocker) << "in the way";
        const auto before = snapshot(directory);
        try {
            winsim::machine::boot(directory);
            ADD_FAILURE() << "booted";
        } catch (const std::exception& error) {
            EXPECT_EQ(error.what(), "cannot use " + (directory / c.blocker).string() + c.message);
        }
        EXPECT_EQ(snapshot(directory), before);
        EXPECT_FALSE(winsim::machine::is_running());
    }
}

TEST_F(BootTest, FailedWriteKeepsItsOwnError) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
    fs::permissions(scratch_, fs::perms::owner_read | fs::perms::owner_exec);
    try {
        winsim::machine::boot(scratch_);
        ADD_FAILURE() << "booted";
    } catch (const std::exception& error) {
        EXPECT_EQ(error.what(),
                  "cannot write " + (scratch_ / "machine.toml").string() + ": Permission denied");
    }
    fs::permissions(scratch_, fs::perms::owner_all);
}

// Many programs started at once on a machine not yet made: each boots, on the one profile.
TEST_F(BootTest, ConcurrentFirstRunsAllBoot) {
    const fs::path directory = scratch_ / "shared" / "machine";
    constexpr int kRuns = 20;
    std::vector<pid_t> runs;
    for (int i = 0; i < kRuns; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int status = 0;
            try {
                winsim::machine::boot(directory);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "run failed: %s\n", error.what());
                status = 2;
            }
            std::_Exit(status);
        }
        runs.push_back(pid);
    }
    int failed = 0;
    for (pid_t pid : runs) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(read_file(directory / "machine.toml"), winsim::machine::default_profile_text());
    for (const auto& [name, kind] : snapshot(directory))
        EXPECT_FALSE(name.starts_with("machine.toml.")) << name;
}

TEST(MachineBootTest, MakesTheProfileTheRunningMachine) {
    winsim::testing::Machine machine(R"toml(computer = "BOX"
domain_sid = "S-1-5-21-7-8-9"
[[account]]
name = "carol"
rid = 1005
type = "user"
member_of = ["Users"]
[logon]
user = "carol"
[[fault]]
function = "GetTokenInformation"
call = 2
error = 87
)toml");
    EXPECT_EQ(winsim::machine::profile().computer, "BOX");
    EXPECT_EQ(winsim::machine::directory(), machine.directory());

    const auto token = winsim::token::primary_token(*winsim::kernel::current_process());
    ASSERT_TRUE(token);
    EXPECT_EQ(token->user.sid, winsim::security::Sid(5, {21, 7, 8, 9, 1005}));

    const auto carol = winsim::lsa::lookup_name(L"carol");
    ASSERT_TRUE(carol);
    EXPECT_EQ(carol->sid, winsim::security::Sid(5, {21, 7, 8, 9, 1005}));

    // Faults count the program's calls from the first one after boot.
    DWORD size = 0;
    EXPECT_FALSE(GetTokenInformation(nullptr, TokenUser, nullptr, 0, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(GetTokenInformation(nullptr, TokenUser, nullptr, 0, &size));
    EXPECT_EQ(GetLastError(), 87u);
}

TEST(MachineBootTest, CheckingAnotherProfileKeepsTheRunningAccounts) {
    winsim::testing::Machine machine(
        std::string("[[account]]\nname = \"dave\"\nrid = 1001\ntype = \"user\"\n") +
        "[logon]\nuser = \"dave\"\n");
    EXPECT_NO_THROW(
        winsim::machine::parse_profile("domain_sid = \"S-1-5-21-1-1-1\"\n[[account]]\nname = \"erin\"\n"
                                       "rid = 1001\ntype = \"user\"\n[logon]\nuser = \"erin\"\n"));
    EXPECT_THROW(winsim::machine::parse_profile("[logon]\nuser = \"frank\"\n"),
                 winsim::machine::ProfileError);
    EXPECT_TRUE(winsim::lsa::lookup_name(L"dave"));
    EXPECT_FALSE(winsim::lsa::lookup_name(L"erin"));
}

TEST(MachineBootTest, NoRunningMachineIsALogicError) {
    winsim::machine::shutdown();
    EXPECT_THROW(winsim::machine::profile(), std::logic_error);
    EXPECT_THROW(winsim::machine::directory(), std::logic_error);
}

}  // namespace
