#include "winsim/machine/entry.h"

#include "winsim/kernel/local_memory.h"
#include "winsim/kernel/resources.h"
#include "winsim/machine/machine.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::vector<std::wstring> seen_arguments;
int seen_calls = 0;

int recording_main(int argc, wchar_t** argv) {
    ++seen_calls;
    seen_arguments.clear();
    for (int i = 0; i < argc; ++i) seen_arguments.emplace_back(argv[i]);
    return argv[argc] == nullptr ? 7 : 99;
}

// Runs the shim on a machine directory of its own, with WINSIM_MACHINE pointing at it.
class EntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        directory_ = fs::temp_directory_path() / ("winsim-entry-test-" + std::to_string(::getpid()));
        fs::remove_all(directory_);
        fs::create_directories(directory_);
        const char* old = std::getenv("WINSIM_MACHINE");
        old_machine_ = old ? old : "";
        had_machine_ = old != nullptr;
        setenv("WINSIM_MACHINE", directory_.c_str(), 1);
        unsetenv("WINSIM_REPORT_LEAKS");
        seen_calls = 0;
    }
    void TearDown() override {
        if (had_machine_)
            setenv("WINSIM_MACHINE", old_machine_.c_str(), 1);
        else
            unsetenv("WINSIM_MACHINE");
        winsim::machine::shutdown();
        fs::remove_all(directory_);
    }
    int run(std::vector<std::string> arguments) {
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        return winsim::machine::run_program(static_cast<int>(arguments.size()), argv.data(), recording_main);
    }
    fs::path directory_;
    std::string old_machine_;
    bool had_machine_ = false;
};

TEST_F(EntryTest, PassesWideArgumentsAndReturnsTheStatus) {
    std::ofstream(directory_ / "machine.toml") << "[logon]\nuser = \"SYSTEM\"\n";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run({"sectour", "caf\xC3\xA9", ""}), 7);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(seen_arguments, (std::vector<std::wstring>{L"sectour", L"caf\u00e9", L""}));
    EXPECT_TRUE(winsim::machine::is_running());
}

TEST_F(EntryTest, BadProfileStopsBeforeWmainWithOneLine) {
    std::ofstream(directory_ / "machine.toml") << "[logon]\nuser = \"SYSTEM\"\ncolour = \"red\"\n";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run({"sectour"}), 2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "winsim: machine.toml:3: unknown key 'colour' in [logon]\n");
    EXPECT_EQ(seen_calls, 0);
}

TEST_F(EntryTest, OtherBootFailuresStopWithOneLine) {
    fs::remove_all(directory_);
    std::ofstream(directory_) << "not a directory";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run({"sectour"}), 2);
    const std::string error = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(error.rfind("winsim: cannot ", 0), 0u) << error;
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    EXPECT_EQ(seen_calls, 0);
}

int leaking_main(int, wchar_t**) {
    winsim::local::alloc(24, false);
    return 0;
}

TEST_F(EntryTest, ReportsLeaksAfterWmainOnlyWhenAsked) {
    std::ofstream(directory_ / "machine.toml") << "[logon]\nuser = \"SYSTEM\"\n";
    std::vector<char*> argv = {nullptr};
    for (const char* asked : {"0", "1"}) {
        setenv("WINSIM_REPORT_LEAKS", asked, 1);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(winsim::machine::run_program(0, argv.data(), leaking_main), 0);
        const std::string report = ::testing::internal::GetCapturedStderr();
        if (std::string(asked) == "1") {
            EXPECT_EQ(report.rfind("winsim: leaked local memory 0x", 0), 0u) << report;
            EXPECT_NE(report.find(" (24 bytes)\n"), std::string::npos) << report;
            EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;
        } else {
            EXPECT_EQ(report, "");
        }
        // Reported or not, the block goes with the process's end.
        EXPECT_EQ(winsim::resources::count(winsim::resources::Kind::LocalMemory), 0u);
    }
    unsetenv("WINSIM_REPORT_LEAKS");
}

TEST(EntryLocaleTest, SelectsAUtf8Locale) {
    const std::string chosen = winsim::machine::select_utf8_locale();
    EXPECT_NE(chosen.find("UTF-8"), std::string::npos) << chosen;
    EXPECT_EQ(std::wstring(L"\u00e9").size(), 1u);
    char bytes[8] = {};
    EXPECT_EQ(std::wctomb(bytes, L'\u00e9'), 2);
}

}  // namespace
