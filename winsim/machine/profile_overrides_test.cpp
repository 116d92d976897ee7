// What a run says when the machine on disk keeps something its profile says otherwise.
#include "winsim/machine/machine.h"
#include "winsim/machine/program_entry.h"
#include "winsim_testing.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr char kSddl[] = "O:BAG:SYD:PAI(A;;FA;;;BA)(A;;FA;;;SY)";
constexpr char kOtherSddl[] = "O:SYG:SYD:PAI(A;;FA;;;SY)";

std::string profile_with(const std::string& sddl) {
    return "[logon]\nuser = \"SYSTEM\"\n[[file]]\npath = 'G:\\Data\\report.txt'\nsddl = \"" + sddl +
           "\"\ncontent = \"report\"\n";
}

class Overrides : public ::testing::Test {
public:
    void SetUp() override { folder_.set_environment("WINSIM_MACHINE", machine_.string()); }
    void TearDown() override { winsim::machine::shutdown(); }

    void write_profile(const std::string& text) { std::ofstream(machine_ / "machine.toml") << text; }

    // One run of a program on the machine; what it wrote on standard error.
    std::string run(int (*program)(int, wchar_t**) = [](int, wchar_t**) { return 0; }, int status = 0) {
        char name[] = "program";
        char* argv[] = {name, nullptr};
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(winsim::machine::run_program(1, argv, program), status);
        winsim::machine::shutdown();
        return ::testing::internal::GetCapturedStderr();
    }

    winsim::testing::TemporaryFolder folder_;
    const fs::path machine_ = folder_.path();
};

TEST_F(Overrides, AMachineAsItsProfileSaysIsSilent) {
    write_profile(profile_with(kSddl));
    EXPECT_EQ(run(), "");
    EXPECT_EQ(run(), "");
}

// Each way the stored machine comes to differ from its profile, and what the next run says.
TEST_F(Overrides, EachEntryThatDiffersIsNamedWithBothDescriptorsAndTheWayBack) {
    struct Case {
        const char* what;
        std::function<void(Overrides&)> between_runs;
        const char* holds;  // what the next run finds
    };
    const Case cases[] = {
        {"the profile's sddl edited", [](Overrides& t) { t.write_profile(profile_with(kOtherSddl)); }, kSddl},
        {"the store deleted",
         [](Overrides& t) {
             for (const char* name : {"volumes.db", "volumes.db-wal", "volumes.db-shm"})
                 fs::remove(t.machine_ / name);
         },
         // Without its row the file inherits from a root that has none either.
         "O:BAG:SYD:AI(A;ID;FA;;;BA)(A;ID;FA;;;SY)(A;ID;0x1301bf;;;AU)(A;ID;0x1200a9;;;BU)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(machine_);
        fs::create_directories(machine_);
        write_profile(profile_with(kSddl));
        EXPECT_EQ(run(), "");
        c.between_runs(*this);
        const std::string said = run();
        EXPECT_NE(said.find("winsim:   G:\\Data\\report.txt\n"), std::string::npos) << said;
        EXPECT_NE(said.find(std::string("winsim:     holds        ") + c.holds + "\n"), std::string::npos) << said;
        EXPECT_NE(said.find("winsim: `winsim reset` lays the machine out from machine.toml again\n"),
                  std::string::npos)
            << said;
    }
}

// What a run makes of an entry is the machine's own state: the next runs keep it and say
// nothing while the profile is as it was laid out; an edit of the profile after it is told.
TEST_F(Overrides, ARunsOwnChangeIsKeptSilentlyUntilTheProfileIsEdited) {
    write_profile(profile_with(kSddl));
    EXPECT_EQ(run([](int, wchar_t**) {
                  PSECURITY_DESCRIPTOR sd = nullptr;
                  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:PAI(A;;FA;;;WD)", SDDL_REVISION_1,
                                                                            &sd, nullptr))
                      return 1;
                  const BOOL set = SetFileSecurityW(L"G:\\Data\\report.txt", DACL_SECURITY_INFORMATION, sd);
                  LocalFree(sd);
                  return set ? 0 : 1;
              }),
              "");
    EXPECT_EQ(run(), "");
    EXPECT_EQ(run(), "");
    write_profile(profile_with(kOtherSddl));
    const std::string said = run();
    EXPECT_NE(said.find("holds        O:BAG:SYD:PAI(A;;FA;;;WD)\n"), std::string::npos) << said;
    EXPECT_NE(said.find(std::string("machine.toml ") + kOtherSddl + "\n"), std::string::npos) << said;
    // Told at every run until the machine is as the profile says again.
    EXPECT_EQ(run(), said);
}

// A boot of the profile the machine was last found laid out from, with the store untouched
// since, has nothing to compare and does not open the store (SQLite would make its shared
// memory again); the first call that needs the store opens it.
TEST_F(Overrides, AMachineUnchangedSinceItsLastBootIsNotOpenedAtBoot) {
    write_profile(profile_with(kSddl));
    EXPECT_EQ(run(), "");
    const fs::path shared = machine_ / "volumes.db-shm";
    fs::remove(shared);
    EXPECT_EQ(run(), "");
    EXPECT_FALSE(fs::exists(shared));
    EXPECT_EQ(run([](int, wchar_t**) {
                  DWORD size = 0;
                  GetFileSecurityW(L"G:\\Data\\report.txt", DACL_SECURITY_INFORMATION, nullptr, 0, &size);
                  return size > 0 ? 0 : 1;
              }),
              "");
    EXPECT_TRUE(fs::exists(shared));
    // Neither an edit of the profile nor a store changed by hand passes unseen.
    write_profile(profile_with(kOtherSddl));
    EXPECT_NE(run().find("machine.toml O:SYG:SYD:PAI(A;;FA;;;SY)\n"), std::string::npos);
    write_profile(profile_with(kSddl));
    EXPECT_EQ(run(), "");
    // The record and the file's own descriptor taken away by hand, as a lost store would.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((machine_ / "volumes.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                           "DELETE FROM profile_layout; DELETE FROM descriptors WHERE drive = 'G' AND "
                           "path = 'Data\\report.txt'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    EXPECT_NE(run().find("winsim:     holds        O:BAG:SYD:AI(A;ID;FA;;;BA)"), std::string::npos);
}

// A store that is no database stops the boot with the same words whether or not a boot found
// the machine laid out before.
TEST_F(Overrides, AStoreThatIsNoDatabaseStopsTheBootLaidOutBeforeOrNot) {
    for (const bool laid_out_before : {false, true}) {
        SCOPED_TRACE(laid_out_before ? "laid out before" : "new");
        fs::remove_all(machine_);
        fs::create_directories(machine_);
        write_profile(profile_with(kSddl));
        if (laid_out_before) {
            EXPECT_EQ(run(), "");
        }
        for (const char* name : {"volumes.db-wal", "volumes.db-shm"}) fs::remove(machine_ / name);
        std::ofstream(machine_ / "volumes.db", std::ios::binary | std::ios::trunc) << std::string(4096, 'x');
        EXPECT_EQ(run([](int, wchar_t**) { return 0; }, 2),
                  "winsim: the drives' descriptors cannot be opened: file is not a database\n");
    }
}

// What the note calls laid out is the store; the drives are looked at every boot: an entry
// taken away between runs is laid out again, with the profile's descriptor, and nothing is said.
TEST_F(Overrides, AnEntryTakenAwayIsLaidOutAgainOnAMachineLaidOutBefore) {
    write_profile(profile_with(kSddl));
    EXPECT_EQ(run(), "");
    EXPECT_EQ(run(), "");
    const fs::path file = machine_ / "drives" / "G" / "Data" / "report.txt";
    ASSERT_TRUE(fs::remove(file));
    EXPECT_EQ(run([](int, wchar_t**) {
                  PSECURITY_DESCRIPTOR sd = nullptr;
                  if (GetNamedSecurityInfoW(L"G:\\Data\\report.txt", SE_FILE_OBJECT,
                                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                            nullptr, nullptr, &sd) != ERROR_SUCCESS)
                      return 1;
                  LPWSTR text = nullptr;
                  const bool as_given = ConvertSecurityDescriptorToStringSecurityDescriptorW(
                                            sd, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                            &text, nullptr) &&
                                        std::wstring(text) == L"O:BAD:PAI(A;;FA;;;BA)(A;;FA;;;SY)";
                  LocalFree(text);
                  LocalFree(sd);
                  return as_given ? 0 : 1;
              }),
              "");
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(run(), "");
}

}  // namespace
