#include "sddl/file_security.h"

#include <aclapi.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sddl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tests/support/program_testing.h"
#include "token/privilege.h"

namespace {

using program_testing::ConsoleCapture;
using program_testing::WithFault;

constexpr wchar_t kFile[] = L"G:\\QXTemp\\Test Folder\\Tester.txt";
constexpr wchar_t kApplied[] =
    L"O:BAG:BAD:AI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;GRGX;;;S-1-5-21-111-222-333-1002)";

// An elevated administrator, and the fixed file with `sddl` (none: the file is absent).
std::string Machine(std::string_view sddl = "O:BAG:SYD:PAI(A;;FA;;;BA)(A;;FA;;;SY)S:AI(AU;SAFA;FA;;;WD)",
                    std::string_view user = "admin") {
    std::string text = R"(
[[account]]
name = "admin"
rid = 1002
type = "user"
member_of = ["Administrators", "Users"]

[[account]]
name = "alice"
rid = 1001
type = "user"
member_of = ["Users"]

[logon]
user = ")" + std::string(user) +
                       "\"\n";
    if (!sddl.empty())
        text +=
            "[[file]]\npath = 'G:\\QXTemp\\Test Folder\\Tester.txt'\nsddl = \"" + std::string(sddl) + "\"\n";
    return text;
}

// What goes to the standard output itself (not through std::wcout) while the object lives.
class StdoutCapture {
public:
    StdoutCapture() {
        std::fflush(stdout);
        const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (file < 0) throw std::runtime_error("cannot capture the standard output");
        saved_ = dup(STDOUT_FILENO);
        dup2(file, STDOUT_FILENO);
        close(file);
        // A fresh stream has no orientation yet, so the wide output of the code under test
        // is written even though the test framework's narrow output came before.
        if (!std::freopen(nullptr, "w", stdout))
            throw std::runtime_error("cannot capture the standard output");
    }
    ~StdoutCapture() { Restore(); }

    std::string Text() {
        Restore();
        return winsim::testing::read_file(path_);
    }

private:
    void Restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        saved_ = -1;
        std::freopen(nullptr, "w", stdout);
    }

    int saved_ = -1;
    winsim::testing::TemporaryFolder folder_;
    const std::filesystem::path path_ = folder_.path() / "stdout";
};

std::wstring DescriptorText(const wchar_t* path, SECURITY_INFORMATION information) {
    PSECURITY_DESCRIPTOR sd = NULL;
    if (DWORD error = GetNamedSecurityInfoW(path, SE_FILE_OBJECT, information, NULL, NULL, NULL, NULL, &sd))
        return L"<" + std::to_wstring(error) + L">";
    LPWSTR text = NULL;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, information, &text, NULL);
    std::wstring out = text ? text : L"<unconvertible>";
    LocalFree(text);
    LocalFree(sd);
    return out;
}

constexpr SECURITY_INFORMATION kAll = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                      DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION;

// A run of ShowFileSecurity: what it printed on either way to the standard output, and the
// message it raised.
struct Shown {
    std::wstring console;
    std::string direct;
    std::string failure;
};

Shown Show(bool enablePrivilege = true) {
    if (enablePrivilege) SetPrivilege(L"SeSecurityPrivilege", true);
    Shown shown;
    {
        ConsoleCapture console;
        StdoutCapture direct;
        try {
            EXPECT_EQ(ShowFileSecurity(kFile), DWORD{ERROR_SUCCESS});
        } catch (const std::logic_error& e) {
            shown.failure = e.what();
        }
        shown.direct = direct.Text();
        shown.console = console.text();
    }
    if (enablePrivilege) SetPrivilege(L"SeSecurityPrivilege", false);
    return shown;
}

class FileSecurity : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_TRUE(winsim::testing::live_resources().empty()); }
};

TEST_F(FileSecurity, AWritableFileIsShownThenOneAndGetsTheFixedDescriptor) {
    winsim::testing::Machine machine(Machine());
    const Shown shown = Show();
    EXPECT_EQ(shown.failure, "");
    EXPECT_EQ(shown.console,
              L"Owner=BA\r\nGroup=SY\r\nBA: allow, FA\r\nSY: allow, FA\r\nWD: audit/alarm, FA\r\n");
    EXPECT_EQ(shown.direct, "1");
    EXPECT_EQ(DescriptorText(
                  kFile, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION),
              L"O:BAG:BAD:AI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;S-1-5-21-111-222-333-1002)"
              L"(A;ID;FA;;;BA)(A;ID;FA;;;SY)(A;ID;0x1301bf;;;AU)(A;ID;0x1200a9;;;BU)");
    // Applied without a SACL, so the file keeps its own.
    SetPrivilege(L"SeSecurityPrivilege", true);
    EXPECT_EQ(DescriptorText(kFile, SACL_SECURITY_INFORMATION), L"S:AI(AU;SAFA;FA;;;WD)");
    SetPrivilege(L"SeSecurityPrivilege", false);
}

TEST_F(FileSecurity, ASecondRunShowsWhatTheFirstApplied) {
    winsim::testing::Machine machine(Machine());
    Show();
    const Shown second = Show();
    EXPECT_EQ(second.console,
              L"Owner=BA\r\nGroup=BA\r\nSY: allow, FA\r\nBA: allow, FA\r\nS-1-5-21-111-222-333-1002: allow, "
              L"0x1200a9\r\n"
              L"BA: inherited allow, FA\r\nSY: inherited allow, FA\r\nAU: inherited allow, 0x1301bf\r\n"
              L"BU: inherited allow, 0x1200a9\r\nWD: audit/alarm, FA\r\n");
    EXPECT_EQ(second.direct, "1");
}

TEST_F(FileSecurity, AMissingFileOrPrivilegeEndsItBeforeAnythingIsPrinted) {
    struct Case {
        const char* name;
        std::string profile;
        bool privilege;
    };
    const Case cases[] = {{"missing file", Machine(""), true}, {"no SeSecurityPrivilege", Machine(), false}};
    for (const Case& c : cases) {
        winsim::testing::Machine machine(c.profile);
        const std::wstring before =
            DescriptorText(kFile, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION);
        const Shown shown = Show(c.privilege);
        EXPECT_EQ(shown.failure, "Could not allocate memory") << c.name;
        EXPECT_EQ(shown.console, L"") << c.name;
        EXPECT_EQ(shown.direct, "") << c.name;
        // Nothing applied, nothing created.
        EXPECT_EQ(DescriptorText(kFile, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION), before)
            << c.name;
        EXPECT_TRUE(winsim::testing::live_resources().empty()) << c.name;
    }
}

TEST_F(FileSecurity, AFileTheUserMayNotWriteIsShownWithoutTheResult) {
    winsim::testing::Machine machine(Machine("O:SYG:SYD:P(A;;FR;;;BA)(A;;FA;;;SY)S:(AU;FA;FA;;;WD)"));
    const Shown shown = Show();
    EXPECT_EQ(shown.failure, "");
    EXPECT_EQ(shown.console,
              L"Owner=SY\r\nGroup=SY\r\nBA: allow, FR\r\nSY: allow, FA\r\nWD: audit/alarm, FA\r\n");
    EXPECT_EQ(shown.direct, "");
}

TEST_F(FileSecurity, AUserOwnerAndASystemGroupArePrintedWhole) {
    // 28 bytes of owner beside 12 of group: the block's parts must not overlap.
    winsim::testing::Machine machine(
        Machine("O:S-1-5-21-111-222-333-1002G:SYD:(A;;FA;;;S-1-5-21-111-222-333-1002)S:(AU;SA;FA;;;WD)"));
    const Shown shown = Show();
    EXPECT_EQ(shown.console,
              L"Owner=S-1-5-21-111-222-333-1002\r\nGroup=SY\r\n"
              L"S-1-5-21-111-222-333-1002: allow, FA\r\nWD: audit/alarm, FA\r\n");
    EXPECT_EQ(shown.direct, "1");
}

TEST_F(FileSecurity, NoBlockOrNoAbsoluteCopyRaisesAndReleasesWhatItHolds) {
    for (const char* function : {"LocalAlloc", "MakeAbsoluteSD"}) {
        // The block is the first LocalAlloc; the copy is the second MakeAbsoluteSD.
        const int call = std::string_view(function) == "LocalAlloc" ? 1 : 2;
        winsim::testing::Machine machine(WithFault(Machine(), function, call, ERROR_NOT_ENOUGH_MEMORY));
        const Shown shown = Show();
        EXPECT_EQ(shown.failure, "Could not allocate memory") << function;
        EXPECT_EQ(shown.console, L"") << function;
        EXPECT_EQ(shown.direct, "") << function;
        EXPECT_TRUE(winsim::testing::live_resources().empty()) << function;
    }
}

TEST_F(FileSecurity, ApplyingToAnAbsentFileCreatesItWithTheDescriptor) {
    winsim::testing::Machine machine(Machine());
    const wchar_t* made = L"G:\\QXTemp\\Test Folder\\Made.txt";
    EXPECT_EQ(ApplySddlToFile(made, kApplied), 0);
    EXPECT_EQ(GetFileAttributesW(made), DWORD{FILE_ATTRIBUTE_ARCHIVE});
    EXPECT_EQ(DescriptorText(
                  made, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION),
              L"O:BAG:BAD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;S-1-5-21-111-222-333-1002)");
}

TEST_F(FileSecurity, ATextThatIsNotSddlTouchesNothing) {
    winsim::testing::Machine machine(Machine());
    const std::wstring before = DescriptorText(kFile, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION);
    for (const wchar_t* path : {kFile, L"G:\\QXTemp\\Absent.txt"}) {
        try {
            ApplySddlToFile(path, L"O:BAG:BAD:(A;;NOT SDDL");
            ADD_FAILURE() << "no logic_error";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "Security descriptor conversion failure");
        }
    }
    EXPECT_EQ(DescriptorText(kFile, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION), before);
    EXPECT_EQ(GetFileAttributesW(L"G:\\QXTemp\\Absent.txt"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(FileSecurity, AProtectedTextProtectsAndATextWithASaclReplacesIt) {
    winsim::testing::Machine machine(Machine());
    SetPrivilege(L"SeSecurityPrivilege", true);
    ApplySddlToFile(kFile, L"D:P(A;;FA;;;SY)S:(AU;FA;GA;;;BA)");
    EXPECT_EQ(DescriptorText(kFile, kAll), L"O:BAG:SYD:PAI(A;;FA;;;SY)S:AI(AU;FA;FA;;;BA)");
    SetPrivilege(L"SeSecurityPrivilege", false);
}

TEST_F(FileSecurity, ACheckThatCannotDuplicateTheTokenWritesNothing) {
    winsim::testing::Machine machine(WithFault(Machine(), "DuplicateToken", 1));
    PSECURITY_DESCRIPTOR sd = NULL;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAG:BAD:(A;;FA;;;WD)",
                                                                     SDDL_REVISION_1, &sd, NULL));
    StdoutCapture direct;
    EXPECT_EQ(CheckCurrentUserAccess(sd, FILE_GENERIC_WRITE), 0);
    EXPECT_EQ(direct.Text(), "");
    LocalFree(sd);
}

TEST_F(FileSecurity, ACheckWithoutAnyTokenReturnsOne) {
    winsim::testing::Machine machine(WithFault(Machine(), "OpenProcessToken", 0));
    PSECURITY_DESCRIPTOR sd = NULL;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAG:BAD:(A;;FA;;;WD)",
                                                                     SDDL_REVISION_1, &sd, NULL));
    StdoutCapture direct;
    EXPECT_EQ(CheckCurrentUserAccess(sd, FILE_GENERIC_WRITE), 1);
    EXPECT_EQ(direct.Text(), "");
    LocalFree(sd);
}

TEST_F(FileSecurity, TheResultSaysWhetherExactlyTheDesiredAccessWasGranted) {
    winsim::testing::Machine machine(Machine("", "alice"));
    const struct {
        const wchar_t* sddl;
        DWORD desired;
        const char* written;
    } cases[] = {
        {L"O:BAG:BAD:(A;;FA;;;WD)", FILE_GENERIC_WRITE, "1"},
        {L"O:BAG:BAD:(A;;FR;;;WD)", FILE_GENERIC_WRITE, ""},
        {L"O:BAG:BAD:(A;;FA;;;WD)", MAXIMUM_ALLOWED, "0"},  // granted more than asked for
    };
    for (const auto& c : cases) {
        PSECURITY_DESCRIPTOR sd = NULL;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1, &sd, NULL));
        StdoutCapture direct;
        EXPECT_EQ(CheckCurrentUserAccess(sd, c.desired), 0);
        EXPECT_EQ(direct.Text(), c.written);
        LocalFree(sd);
    }
}

}  // namespace
