// A change to a folder's ACL reaches only the children the caller could change itself, or
// nothing at all.
#include "winsim/files/test_files.h"
#include "winsim/security/test_api.h"
#include "winsim_testing.h"

#include <aclapi.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace {

using namespace winsim::files::test;
using winsim::security::test::Sddl;

constexpr const char* kAlice = "S-1-5-21-111-222-333-1001";

// alice, a standard user, owns G:\Mine; what lies in it is the case's.
std::string mine_profile(const std::string& child_path, const std::string& child_sddl) {
    return std::string(
               "[[account]]\nname = \"alice\"\nrid = 1001\ntype = \"user\"\nmember_of = [\"Users\"]\n"
               "[[account]]\nname = \"admin\"\nrid = 1002\ntype = \"user\"\n"
               "member_of = [\"Administrators\"]\n"
               "[logon]\nuser = \"alice\"\n"
               "[[file]]\npath = 'G:\\Mine'\ndirectory = true\nsddl = \"O:") +
           kAlice + "G:SYD:AI(A;OICI;FA;;;" + kAlice + ")(A;OICI;FA;;;SY)\"\n" +
           "[[file]]\npath = 'G:\\Mine\\" + child_path + "'\n" +
           (child_sddl.empty() ? "" : "sddl = \"" + child_sddl + "\"\n");
}

std::string with_alice(std::string text) {
    for (std::size_t at; (at = text.find("ALICE")) != std::string::npos;) text.replace(at, 5, kAlice);
    return text;
}

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The descriptor as the machine's administrator reads it, whatever the caller may read.
std::wstring as_admin(const std::wstring& path) {
    HANDLE admin = winsim::testing::logon_token_of("admin");
    EXPECT_TRUE(winsim::testing::impersonate_as_service(admin));
    const std::wstring text = security_text(path.c_str());
    RevertToSelf();
    CloseHandle(admin);
    return text;
}

PACL dacl_of(const Sddl& sd) {
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(sd.get(), &present, &dacl, &defaulted);
    return dacl;
}

struct ReachCase {
    const char* name;
    const char* child_path;  // below G:\Mine; its folders are made without descriptors
    const char* child_sddl;  // ALICE stands for her SID; empty: no descriptor of its own
    bool reaches;            // the change may reach it: the whole change succeeds
};

const ReachCase kReachCases[] = {
    {"a child only administrators may change", "adminfile.txt", "O:BAG:BAD:AI(A;ID;FA;;;BA)", false},
    {"a child deep below, through a folder without a row", "Sub\\Deeper\\adminfile.txt",
     "O:BAG:BAD:AI(A;ID;FA;;;BA)", false},
    {"a child the caller owns, by its implicit rights", "own.txt", "O:ALICEG:SYD:AI(A;ID;FA;;;BA)", true},
    {"a child whose OWNER RIGHTS take the owner's implicit rights away", "owned.txt",
     "O:ALICEG:SYD:AI(A;;RC;;;OW)(A;ID;FA;;;BA)", false},
    {"a child granting the caller READ_CONTROL and WRITE_DAC", "granted.txt",
     "O:BAG:SYD:AI(A;;0x60000;;;ALICE)(A;ID;FA;;;BA)", true},
    {"a child granting WRITE_DAC without READ_CONTROL", "blind.txt",
     "O:BAG:SYD:AI(A;;WD;;;ALICE)(A;ID;FA;;;BA)", false},
    {"a protected child, which the change does not reach", "kept.txt", "O:BAG:BAD:PAI(A;;FA;;;BA)", true},
    {"a child without a row, made by the administrators", "plain.txt", "", true},
};

void PrintTo(const ReachCase& c, std::ostream* os) { *os << c.name; }

class Propagation : public ::testing::TestWithParam<ReachCase> {};

TEST_P(Propagation, ReachesOnlyWhatTheCallerCouldChangeElseNothing) {
    const ReachCase& c = GetParam();
    winsim::testing::Machine machine(mine_profile(c.child_path, with_alice(c.child_sddl)));
    const std::wstring folder = L"G:\\Mine";
    const std::wstring child = folder + L"\\" + wide(c.child_path);
    const std::wstring folder_before = security_text(folder.c_str());
    const std::wstring child_before = as_admin(child);

    Sddl change(L"D:(A;OICI;FA;;;WD)");
    std::wstring name = folder;
    const DWORD answer = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                               nullptr, nullptr, dacl_of(change), nullptr);
    if (c.reaches) {
        EXPECT_EQ(answer, DWORD{ERROR_SUCCESS});
        EXPECT_NE(security_text(folder.c_str()), folder_before);
        return;
    }
    EXPECT_EQ(answer, DWORD{ERROR_ACCESS_DENIED});
    EXPECT_EQ(security_text(folder.c_str()), folder_before);
    EXPECT_EQ(as_admin(child), child_before);
    HANDLE h = CreateFileW(child.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

INSTANTIATE_TEST_SUITE_P(Children, Propagation, ::testing::ValuesIn(kReachCases),
                         [](const ::testing::TestParamInfo<ReachCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

// Through a handle the folder's own check is the handle's access; its children still need
// the caller's rights.
TEST(PropagationThroughAHandle, IsRefusedWholeAsByName) {
    winsim::testing::Machine machine(mine_profile("adminfile.txt", "O:BAG:BAD:AI(A;ID;FA;;;BA)"));
    HANDLE folder = CreateFileW(L"G:\\Mine", READ_CONTROL | WRITE_DAC, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(folder, INVALID_HANDLE_VALUE);
    const std::wstring before = security_text(L"G:\\Mine");
    Sddl change(L"D:(A;OICI;FA;;;WD)");
    EXPECT_EQ(SetSecurityInfo(folder, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              dacl_of(change), nullptr),
              DWORD{ERROR_ACCESS_DENIED});
    EXPECT_EQ(security_text(L"G:\\Mine"), before);
    EXPECT_EQ(as_admin(L"G:\\Mine\\adminfile.txt"), L"O:BAG:BAD:AI(A;ID;FA;;;BA)");
    CloseHandle(folder);
}

// Every row below the folder, however deep and whatever its names sort beside, takes the
// change; rows beside the folder whose names begin as its name does keep theirs.
TEST(PropagationRows, ReachEveryRowBelowAndNoneBeside) {
    const char* const kBelow[] = {"a.txt", "Sub\\b.txt", "Sub]x\\c.txt", "~z\\Deep\\d.txt"};
    const char* const kBeside[] = {"G:\\Mine]x\\e.txt", "G:\\Mine0\\f.txt", "G:\\Min\\g.txt"};
    const std::string owned = with_alice("O:ALICEG:SYD:AI(A;ID;FA;;;ALICE)");
    std::string profile = mine_profile("first.txt", owned);
    for (const char* path : kBelow)
        profile += std::string("[[file]]\npath = 'G:\\Mine\\") + path + "'\nsddl = \"" + owned + "\"\n";
    for (const char* path : kBeside) profile += std::string("[[file]]\npath = '") + path + "'\nsddl = \"" + owned + "\"\n";
    winsim::testing::Machine machine(profile);

    Sddl change(L"D:(A;OICI;FA;;;WD)");
    std::wstring folder = L"G:\\Mine";
    ASSERT_EQ(SetNamedSecurityInfoW(folder.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    dacl_of(change), nullptr),
              DWORD{ERROR_SUCCESS});
    for (const char* path : kBelow) {
        const std::wstring text = security_text((L"G:\\Mine\\" + wide(path)).c_str());
        EXPECT_NE(text.find(L"(A;ID;FA;;;WD)"), std::wstring::npos) << path << ": " << text;
    }
    for (const char* path : kBeside) EXPECT_EQ(security_text(wide(path).c_str()), wide(owned)) << path;
}

// A drive's root reaches its whole drive.
TEST(PropagationRows, FromADrivesRootReachTheWholeDrive) {
    winsim::testing::Machine machine(
        "[logon]\nuser = \"SYSTEM\"\n"
        "[[file]]\npath = 'G:\\Top.txt'\nsddl = \"O:SYG:SYD:AI(A;ID;FA;;;SY)\"\n"
        "[[file]]\npath = 'G:\\A\\B\\Deep.txt'\nsddl = \"O:SYG:SYD:AI(A;ID;FA;;;SY)\"\n");
    Sddl change(L"D:(A;OICI;FA;;;SY)(A;OICI;FR;;;WD)");
    std::wstring root = L"G:\\";
    ASSERT_EQ(SetNamedSecurityInfoW(root.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    dacl_of(change), nullptr),
              DWORD{ERROR_SUCCESS});
    for (const wchar_t* path : {L"G:\\Top.txt", L"G:\\A\\B\\Deep.txt"}) {
        const std::wstring text = security_text(path);
        EXPECT_NE(text.find(L"(A;ID;FR;;;WD)"), std::wstring::npos) << text;
    }
}

}  // namespace
