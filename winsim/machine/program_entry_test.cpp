#include "winsim/machine/program_entry.h"

#include "winsim/kernel/local_memory.h"
#include "winsim/kernel/resources.h"
#include "winsim/machine/machine.h"
#include "winsim_testing.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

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
        folder_.set_environment("WINSIM_MACHINE", directory_.string());
        folder_.set_environment("WINSIM_REPORT_LEAKS", std::nullopt);
        seen_calls = 0;
    }
    void TearDown() override { winsim::machine::shutdown(); }
    int run(std::vector<std::string> arguments) {
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        return winsim::machine::run_program(static_cast<int>(arguments.size()), argv.data(), recording_main);
    }
    winsim::testing::TemporaryFolder folder_;
    const fs::path directory_ = folder_.path();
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
        folder_.set_environment("WINSIM_REPORT_LEAKS", asked);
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
}

// Profiles an attacker or a careless hand might write: each stops the run before wmain with
// its one line and status 2, and leaves the machine directory exactly as it was.
struct HostileCase {
    const char* what;
    std::string profile;
    std::string error;  // after "winsim: "
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.what; }

// A machine that boots, with `extra` after its [logon] table (line 9 on).
std::string machine_with(const std::string& accounts, const std::string& extra = "") {
    return "computer = \"BOX\"\n"                          // 1
           "[[account]]\nname = \"user\"\nrid = 1001\n"    // 2-4
           "type = \"user\"\nmember_of = [\"Users\"]\n" +  // 5-6
           accounts +
           "[logon]\nuser = \"user\"\n" + extra;
}

std::string literal_token(const std::string& lists) { return machine_with("", lists); }

std::string fault_on(const std::string& function) {
    return machine_with("", "[[fault]]\nfunction = \"" + function + "\"\ncall = 1\nerror = 5\n");
}

std::string file_at(const std::string& path, const std::string& more = "") {
    return machine_with("", "[[file]]\npath = '" + path + "'\n" + more);
}

const HostileCase kHostileCases[] = {
    {"fault on a function that does not exist", fault_on("CheckTokenMembersip"),
     "machine.toml:10: unknown function 'CheckTokenMembersip' in [[fault]]"},
    {"fault on a function spelled in another case", fault_on("checkTokenMembership"),
     "machine.toml:10: unknown function 'checkTokenMembership' in [[fault]] (it is spelled "
     "'CheckTokenMembership')"},
    {"fault on a function that cannot fail", fault_on("MapGenericMask"),
     "machine.toml:10: function 'MapGenericMask' in [[fault]] cannot fail"},
    {"fault on a COM method its interface does not have", fault_on("ISWbemServices::ExecQery"),
     "machine.toml:10: unknown function 'ISWbemServices::ExecQery' in [[fault]]"},
    {"fault on a COM method that cannot fail", fault_on("ISWbemServices::Release"),
     "machine.toml:10: function 'ISWbemServices::Release' in [[fault]] cannot fail"},
    {"a user at the None group's RID",
     machine_with("[[account]]\nname = \"mallory\"\nrid = 513\ntype = \"user\"\n"),
     "machine.toml:9: rid 513 is the built-in group 'None'; a user cannot take it"},
    {"a group at the Administrator's RID",
     machine_with("[[account]]\nname = \"Staff\"\nrid = 500\ntype = \"group\"\n"),
     "machine.toml:9: rid 500 is the built-in user 'Administrator'; a group cannot take it"},
    {"an account name ending in a period",
     machine_with("[[account]]\nname = \"dots.\"\nrid = 1002\ntype = \"user\"\n"),
     "machine.toml:8: account name 'dots.' is not a valid name"},
    {"an account name of periods only",
     machine_with("[[account]]\nname = \"...\"\nrid = 1002\ntype = \"user\"\n"),
     "machine.toml:8: account name '...' is not a valid name"},
    {"a user name over 20 characters",
     machine_with("[[account]]\nname = \"" + std::string(21, 'u') + "\"\nrid = 1002\ntype = \"user\"\n"),
     "machine.toml:8: user name '" + std::string(21, 'u') + "' is longer than 20 characters"},
    {"a group name over 256 characters",
     machine_with("[[account]]\nname = \"" + std::string(257, 'g') + "\"\nrid = 1002\ntype = \"group\"\n"),
     "machine.toml:8: group name '" + std::string(257, 'g') + "' is longer than 256 characters"},
    {"a computer name over 15 characters", "computer = \"ABCDEFGHIJKLMNOP\"\n[logon]\nuser = \"SYSTEM\"\n",
     "machine.toml:1: computer name 'ABCDEFGHIJKLMNOP' is longer than 15 characters"},
    {"an account named like a well-known group",
     machine_with("[[account]]\nname = \"Everyone\"\nrid = 1002\ntype = \"user\"\n"),
     "machine.toml:8: account name 'Everyone' is the name of a built-in account"},
    {"an account named like a built-in group",
     machine_with("[[account]]\nname = \"administrators\"\nrid = 1002\ntype = \"group\"\n"),
     "machine.toml:8: account name 'administrators' is the name of a built-in account"},
    {"an account named like LocalSystem",
     machine_with("[[account]]\nname = \"system\"\nrid = 1002\ntype = \"user\"\n"),
     "machine.toml:8: account name 'system' is the name of a built-in account"},
    {"an account named like the computer",
     machine_with("[[account]]\nname = \"box\"\nrid = 1002\ntype = \"user\"\n"),
     "machine.toml:8: account name 'box' is the computer's name"},
    {"a privilege listed twice",
     literal_token("privileges = [{ name = \"SeChangeNotifyPrivilege\" },\n"
                   "  { name = \"sechangenotifyprivilege\" }]\n"),
     "machine.toml:10: duplicate privilege 'sechangenotifyprivilege' in privileges"},
    {"a group listed twice, once by alias",
     literal_token("groups = [{ sid = \"S-1-1-0\" },\n  { sid = \"WD\" }]\n"),
     "machine.toml:10: duplicate SID 'WD' in groups"},
    {"a restricting SID listed twice",
     literal_token("restricted_sids = [{ sid = \"S-1-5-12\" },\n  { sid = \"RC\" }]\n"),
     "machine.toml:10: duplicate SID 'RC' in restricted_sids"},
    {"a file named like a device", file_at("C:\\NUL"),
     "machine.toml:10: path 'C:\\NUL' names no file Windows can make (error 123)"},
    {"a device name with an extension, deeper down", file_at("C:\\Temp\\com1.txt"),
     "machine.toml:10: path 'C:\\Temp\\com1.txt' names no file Windows can make (error 123)"},
    {"a path name over 255 characters", file_at("C:\\" + std::string(256, 'n')),
     "machine.toml:10: path 'C:\\" + std::string(256, 'n') + "' names no file Windows can make (error 123)"},
    {"a file inside a file", file_at("C:\\a.txt", "[[file]]\npath = 'C:\\A.TXT\\b.txt'\n"),
     "machine.toml:12: file 'C:\\A.TXT\\b.txt' lies inside the file 'C:\\a.txt', which is not a directory"},
};

class HostileProfile : public EntryTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileProfile, StopsBeforeWmainAndChangesNothing) {
    std::ofstream(directory_ / "machine.toml", std::ios::binary) << GetParam().profile;
    const auto before = winsim::testing::snapshot(directory_);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run({"sectour"}), 2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "winsim: " + GetParam().error + "\n");
    EXPECT_EQ(seen_calls, 0);
    EXPECT_EQ(winsim::testing::snapshot(directory_), before);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileProfile, ::testing::ValuesIn(kHostileCases));

TEST(EntryLocaleTest, SelectsAUtf8Locale) {
    const std::string chosen = winsim::machine::select_utf8_locale();
    EXPECT_NE(chosen.find("UTF-8"), std::string::npos) << chosen;
    EXPECT_EQ(std::wstring(L"\u00e9").size(), 1u);
    char bytes[8] = {};
    EXPECT_EQ(std::wctomb(bytes, L'\u00e9'), 2);
}

}  // namespace
