// Mandatory labels on files: stored and read back beside the audit entries, set only as
// Windows lets a caller set them, and enforced by the integrity check of every open.
#include "winsim/files/test_files.h"
#include "winsim/security/test_api.h"
#include "winsim_testing.h"

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>
#include <winsafer.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using namespace winsim::files::test;
using winsim::security::test::Sddl;

// alice (standard, Medium) owns G:\Alice; admin logs on elevated (High) when asked.
std::string labels_profile(const std::string& user) {
    return "[[account]]\nname = \"alice\"\nrid = 1001\ntype = \"user\"\nmember_of = [\"Users\"]\n"
           "[[account]]\nname = \"admin\"\nrid = 1002\ntype = \"user\"\n"
           "member_of = [\"Administrators\", \"Users\"]\n"
           "[logon]\nuser = \"" +
           user +
           "\"\n"
           "[[file]]\npath = 'G:\\Alice'\ndirectory = true\n"
           "sddl = \"O:S-1-5-21-111-222-333-1001G:SYD:PAI(A;OICI;FA;;;S-1-5-21-111-222-333-1001)"
           "(A;OICI;FA;;;BA)\"\n"
           "[[file]]\npath = 'G:\\Alice\\Notes.txt'\ncontent = \"notes\"\n"
           "[[file]]\npath = 'G:\\Alice\\Shared.txt'\n"
           "sddl = \"O:BAG:SYD:PAI(A;;FA;;;BA)(A;;FR;;;S-1-5-21-111-222-333-1001)\"\n"
           "[[file]]\npath = 'G:\\Audited.txt'\ncontent = \"audited\"\n"
           "sddl = \"O:BAG:SYD:PAI(A;;FA;;;BA)(A;;FR;;;BU)S:AI(AU;SAFA;FA;;;WD)\"\n"
           "[[file]]\npath = 'G:\\Open'\ndirectory = true\nsddl = \"O:BAG:SYD:PAI(A;OICI;FA;;;WD)\"\n"
           "[[file]]\npath = 'G:\\Open\\Plain.txt'\ncontent = \"plain\"\n";
}

const std::wstring kLabelOnly = L"";  // an unlabelled object has no label to return

DWORD set_label(const wchar_t* path, const wchar_t* sacl_text) {
    Sddl sd(sacl_text);
    BOOL present = FALSE, defaulted = FALSE;
    PACL sacl = nullptr;
    GetSecurityDescriptorSacl(sd.get(), &present, &sacl, &defaulted);
    std::wstring name = path;
    return SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, LABEL_SECURITY_INFORMATION, nullptr, nullptr,
                                 nullptr, sacl);
}

// The last error of opening `path` for `access` (0 when it opened).
DWORD open_error(const wchar_t* path, DWORD access) {
    HANDLE h = CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(h);
    return ERROR_SUCCESS;
}

class Labels : public ::testing::Test {
protected:
    explicit Labels(const std::string& user = "admin") : machine_(labels_profile(user)) {}
    ~Labels() override { EXPECT_TRUE(winsim::testing::live_resources().empty()); }
    winsim::testing::Machine machine_;
};

class StandardUserLabels : public Labels {
protected:
    StandardUserLabels() : Labels("alice") {}
};

TEST_F(Labels, ALabelIsStoredBesideTheAuditEntriesAndReadWithReadControl) {
    ASSERT_EQ(set_label(L"G:\\Audited.txt", L"S:(ML;;NWNR;;;LW)"), DWORD{ERROR_SUCCESS});
    EXPECT_EQ(security_text(L"G:\\Audited.txt", LABEL_SECURITY_INFORMATION), L"S:AI(ML;;NWNR;;;LW)");
    // The audit entries keep their own rule, and setting them keeps the label.
    EXPECT_EQ(security_text(L"G:\\Audited.txt", SACL_SECURITY_INFORMATION),
              L"<" + std::to_wstring(ERROR_PRIVILEGE_NOT_HELD) + L">");
    enable_privilege(L"SeSecurityPrivilege");
    EXPECT_EQ(security_text(L"G:\\Audited.txt", SACL_SECURITY_INFORMATION),
              L"S:AI(ML;;NWNR;;;LW)(AU;SAFA;FA;;;WD)");
    Sddl audit(L"S:(AU;FA;FA;;;BU)");
    BOOL present = FALSE, defaulted = FALSE;
    PACL sacl = nullptr;
    GetSecurityDescriptorSacl(audit.get(), &present, &sacl, &defaulted);
    std::wstring name = L"G:\\Audited.txt";
    ASSERT_EQ(SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, SACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    nullptr, sacl),
              DWORD{ERROR_SUCCESS});
    EXPECT_EQ(security_text(L"G:\\Audited.txt", SACL_SECURITY_INFORMATION),
              L"S:AI(ML;;NWNR;;;LW)(AU;FA;FA;;;BU)");
    EXPECT_EQ(security_text(L"G:\\Audited.txt", LABEL_SECURITY_INFORMATION), L"S:AI(ML;;NWNR;;;LW)");
    // The result block points at the SACL for a label asked alone.
    PACL label = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(L"G:\\Audited.txt", SE_FILE_OBJECT, LABEL_SECURITY_INFORMATION, nullptr,
                                    nullptr, nullptr, &label, &sd),
              DWORD{ERROR_SUCCESS});
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->AceCount, 1);
    LocalFree(sd);
}

TEST_F(StandardUserLabels, ReadingALabelNeedsOnlyReadControl) {
    EXPECT_EQ(security_text(L"G:\\Audited.txt", LABEL_SECURITY_INFORMATION), kLabelOnly);
    EXPECT_EQ(security_text(L"G:\\Alice\\Notes.txt", LABEL_SECURITY_INFORMATION), kLabelOnly);
}

// Setting a label needs WRITE_OWNER, and one above the caller's own level needs
// SeRelabelPrivilege enabled.
struct SetCase {
    const char* name;
    const char* user;
    const wchar_t* path;
    const wchar_t* label;
    const wchar_t* privilege;  // enabled first, or null
    DWORD answer;
};

void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

const SetCase kSetCases[] = {
    {"Medium may set Low on its own file", "alice", L"G:\\Alice\\Notes.txt", L"S:(ML;;NW;;;LW)", nullptr,
     ERROR_SUCCESS},
    {"Medium may set Medium", "alice", L"G:\\Alice\\Notes.txt", L"S:(ML;;NWNR;;;ME)", nullptr, ERROR_SUCCESS},
    {"Medium may not set High", "alice", L"G:\\Alice\\Notes.txt", L"S:(ML;;NW;;;HI)", nullptr,
     ERROR_INVALID_LABEL},
    {"Medium may not pass High on to children", "alice", L"G:\\Alice", L"S:(ML;OICIIO;NW;;;HI)", nullptr,
     ERROR_INVALID_LABEL},
    {"WRITE_OWNER is needed", "alice", L"G:\\Audited.txt", L"S:(ML;;NW;;;LW)", nullptr, ERROR_ACCESS_DENIED},
    {"High may set High", "admin", L"G:\\Audited.txt", L"S:(ML;;NW;;;HI)", nullptr, ERROR_SUCCESS},
    {"High may not set System", "admin", L"G:\\Audited.txt", L"S:(ML;;NW;;;SI)", nullptr,
     ERROR_INVALID_LABEL},
    {"System may not set a protected process's level", "SYSTEM", L"G:\\Audited.txt",
     L"S:(ML;;NW;;;S-1-16-20480)", nullptr, ERROR_INVALID_LABEL},
    {"SeRelabelPrivilege sets it", "SYSTEM", L"G:\\Audited.txt", L"S:(ML;;NW;;;S-1-16-20480)",
     L"SeRelabelPrivilege", ERROR_SUCCESS},
};

class SettingALabel : public ::testing::TestWithParam<SetCase> {};

TEST_P(SettingALabel, IsRefusedAsWindowsRefusesIt) {
    const SetCase& c = GetParam();
    winsim::testing::Machine machine(labels_profile(c.user));
    if (c.privilege) enable_privilege(c.privilege);
    const std::wstring before = security_text(c.path, LABEL_SECURITY_INFORMATION);
    EXPECT_EQ(set_label(c.path, c.label), c.answer);
    const std::wstring after = security_text(c.path, LABEL_SECURITY_INFORMATION);
    if (c.answer == ERROR_SUCCESS)  // set as SetNamedSecurityInfoW sets an ACL: auto-inherited
        EXPECT_EQ(after, L"S:AI" + std::wstring(c.label).substr(2));
    else
        EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Callers, SettingALabel, ::testing::ValuesIn(kSetCases));

TEST_F(Labels, SetFileSecurityAndSetSecurityInfoStoreTheLabelToo) {
    Sddl low(L"S:(ML;;NW;;;LW)");
    ASSERT_TRUE(SetFileSecurityW(L"G:\\Open\\Plain.txt", LABEL_SECURITY_INFORMATION, low.get()));
    EXPECT_EQ(security_text(L"G:\\Open\\Plain.txt", LABEL_SECURITY_INFORMATION), L"S:(ML;;NW;;;LW)");

    HANDLE h = CreateFileW(L"G:\\Audited.txt", READ_CONTROL | WRITE_OWNER, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Sddl high(L"S:(ML;;NWNX;;;HI)");
    BOOL present = FALSE, defaulted = FALSE;
    PACL sacl = nullptr;
    GetSecurityDescriptorSacl(high.get(), &present, &sacl, &defaulted);
    EXPECT_EQ(SetSecurityInfo(h, SE_FILE_OBJECT, LABEL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, sacl),
              DWORD{ERROR_SUCCESS});
    PACL label = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(GetSecurityInfo(h, SE_FILE_OBJECT, LABEL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                              &label, &sd),
              DWORD{ERROR_SUCCESS});
    LPWSTR text = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
        sd, SDDL_REVISION_1, LABEL_SECURITY_INFORMATION, &text, nullptr));
    EXPECT_STREQ(text, L"S:AI(ML;;NWNX;;;HI)");
    LocalFree(text);
    LocalFree(sd);
    CloseHandle(h);
}

// A creator's descriptor may carry a label, under the same rule; a folder passes its label on.
struct CreateCase {
    const char* name;
    const char* user;
    bool folder;
    const wchar_t* sddl;
    DWORD answer;
    const wchar_t* label;  // what the new object reads back
};

void PrintTo(const CreateCase& c, std::ostream* os) { *os << c.name; }

const CreateCase kCreateCases[] = {
    {"a High folder by High", "admin", true, L"S:(ML;OICI;NW;;;HI)", ERROR_SUCCESS, L"S:(ML;OICI;NW;;;HI)"},
    {"a High file by High", "admin", false, L"S:(ML;;NWNR;;;HI)", ERROR_SUCCESS, L"S:(ML;;NWNR;;;HI)"},
    {"a Low file by Medium", "alice", false, L"S:(ML;;NW;;;LW)", ERROR_SUCCESS, L"S:(ML;;NW;;;LW)"},
    {"a High folder by Medium", "alice", true, L"S:(ML;;NW;;;HI)", ERROR_INVALID_LABEL, nullptr},
    {"a High file by Medium", "alice", false, L"S:(ML;;NW;;;HI)", ERROR_INVALID_LABEL, nullptr},
};

class CreatingWithALabel : public ::testing::TestWithParam<CreateCase> {};

TEST_P(CreatingWithALabel, StoresItOrMakesNothing) {
    const CreateCase& c = GetParam();
    winsim::testing::Machine machine(labels_profile(c.user));
    Sddl sd(c.sddl);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, sd.get(), FALSE};
    const wchar_t* path = L"G:\\Alice\\New";
    SetLastError(0);
    if (c.folder) {
        EXPECT_EQ(CreateDirectoryW(path, &attributes), c.answer == ERROR_SUCCESS);
    } else {
        HANDLE h =
            CreateFileW(path, GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.answer == ERROR_SUCCESS);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    EXPECT_EQ(GetLastError(), c.answer);
    if (c.label)
        EXPECT_EQ(security_text(path, LABEL_SECURITY_INFORMATION), c.label);
    else
        EXPECT_EQ(GetFileAttributesW(path), INVALID_FILE_ATTRIBUTES);
}

INSTANTIATE_TEST_SUITE_P(Creators, CreatingWithALabel, ::testing::ValuesIn(kCreateCases));

TEST_F(Labels, ALabelIsInheritedAndReachesChildrenWhenChanged) {
    std::wstring folder = L"G:\\Open";
    ASSERT_EQ(set_label(folder.c_str(), L"S:(ML;OICI;NW;;;LW)"), DWORD{ERROR_SUCCESS});
    EXPECT_EQ(security_text(L"G:\\Open\\Plain.txt", LABEL_SECURITY_INFORMATION), L"S:AI(ML;ID;NW;;;LW)");
    HANDLE h = CreateFileW(L"G:\\Open\\New.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_EQ(security_text(L"G:\\Open\\New.txt", LABEL_SECURITY_INFORMATION), L"S:AI(ML;ID;NW;;;LW)");
}

// A label passed on needs WRITE_OWNER on every child it reaches, as any other change does.
TEST_F(StandardUserLabels, ALabelPassedOnIsRefusedWholeWhereAChildRefusesIt) {
    const std::wstring before = security_text(L"G:\\Alice", LABEL_SECURITY_INFORMATION);
    EXPECT_EQ(set_label(L"G:\\Alice", L"S:(ML;OICI;NW;;;LW)"), DWORD{ERROR_ACCESS_DENIED});
    EXPECT_EQ(security_text(L"G:\\Alice", LABEL_SECURITY_INFORMATION), before);
    EXPECT_EQ(security_text(L"G:\\Alice\\Notes.txt", LABEL_SECURITY_INFORMATION), kLabelOnly);
    EXPECT_EQ(security_text(L"G:\\Alice\\Shared.txt", LABEL_SECURITY_INFORMATION), kLabelOnly);
}

// An object's own label stands; what its folder passes on does not join it.
TEST_F(Labels, AnObjectsOwnLabelKeepsItsFoldersOut) {
    ASSERT_EQ(set_label(L"G:\\Open\\Plain.txt", L"S:(ML;;NW;;;HI)"), DWORD{ERROR_SUCCESS});
    ASSERT_EQ(set_label(L"G:\\Open", L"S:(ML;OICI;NW;;;LW)"), DWORD{ERROR_SUCCESS});
    EXPECT_EQ(security_text(L"G:\\Open\\Plain.txt", LABEL_SECURITY_INFORMATION), L"S:AI(ML;;NW;;;HI)");
}

// The integrity check of an open: what a lower caller may do to a labelled object.
enum class Caller { Medium, Untrusted };

struct EnforceCase {
    const char* name;
    Caller caller;
    const wchar_t* label;  // set on G:\Open\Plain.txt (which grants Everyone FA) first; null: none
    DWORD access;
    DWORD answer;
};

void PrintTo(const EnforceCase& c, std::ostream* os) { *os << c.name; }

const EnforceCase kEnforceCases[] = {
    {"Medium reads a High NW file", Caller::Medium, L"S:(ML;;NW;;;HI)", GENERIC_READ, ERROR_SUCCESS},
    {"Medium may not write a High NW file", Caller::Medium, L"S:(ML;;NW;;;HI)", GENERIC_WRITE,
     ERROR_ACCESS_DENIED},
    {"Medium may not append to it", Caller::Medium, L"S:(ML;;NW;;;HI)", FILE_APPEND_DATA,
     ERROR_ACCESS_DENIED},
    {"Medium may not delete it", Caller::Medium, L"S:(ML;;NW;;;HI)", DELETE, ERROR_ACCESS_DENIED},
    {"Medium may not change its DACL", Caller::Medium, L"S:(ML;;NW;;;HI)", WRITE_DAC, ERROR_ACCESS_DENIED},
    {"Medium may not take it", Caller::Medium, L"S:(ML;;NW;;;HI)", WRITE_OWNER, ERROR_ACCESS_DENIED},
    {"Medium reads its descriptor", Caller::Medium, L"S:(ML;;NW;;;HI)", READ_CONTROL, ERROR_SUCCESS},
    {"Medium may not read a High NR file", Caller::Medium, L"S:(ML;;NR;;;HI)", GENERIC_READ,
     ERROR_ACCESS_DENIED},
    {"Medium may still write a High NR file", Caller::Medium, L"S:(ML;;NR;;;HI)", GENERIC_WRITE,
     ERROR_SUCCESS},
    {"Medium may not execute a High NX file", Caller::Medium, L"S:(ML;;NX;;;HI)", FILE_EXECUTE,
     ERROR_ACCESS_DENIED},
    {"Medium writes a Medium file", Caller::Medium, L"S:(ML;;NW;;;ME)", GENERIC_WRITE, ERROR_SUCCESS},
    {"Medium writes a Low file", Caller::Medium, L"S:(ML;;NW;;;LW)", GENERIC_WRITE, ERROR_SUCCESS},
    {"Untrusted reads an unlabelled file", Caller::Untrusted, nullptr, GENERIC_READ, ERROR_SUCCESS},
    {"Untrusted may not write an unlabelled file", Caller::Untrusted, nullptr, GENERIC_WRITE,
     ERROR_ACCESS_DENIED},
    {"Untrusted may not delete an unlabelled file", Caller::Untrusted, nullptr, DELETE, ERROR_ACCESS_DENIED},
    {"Untrusted writes a Low file", Caller::Untrusted, L"S:(ML;;NW;;;LW)", GENERIC_WRITE, ERROR_SUCCESS},
};

class Integrity : public ::testing::TestWithParam<EnforceCase> {};

TEST_P(Integrity, LimitsWhatALowerCallerGets) {
    const EnforceCase& c = GetParam();
    winsim::testing::Machine machine(labels_profile("alice"));
    const wchar_t* path = L"G:\\Open\\Plain.txt";
    if (c.label) {
        HANDLE admin = winsim::testing::logon_token_of("admin");
        ASSERT_TRUE(winsim::testing::impersonate_as_service(admin));
        const DWORD set = set_label(path, c.label);
        RevertToSelf();
        CloseHandle(admin);
        ASSERT_EQ(set, DWORD{ERROR_SUCCESS});
    }
    SAFER_LEVEL_HANDLE level = nullptr;
    HANDLE untrusted = nullptr;
    if (c.caller == Caller::Untrusted) {
        ASSERT_TRUE(
            SaferCreateLevel(SAFER_SCOPEID_USER, SAFER_LEVELID_UNTRUSTED, SAFER_LEVEL_OPEN, &level, nullptr));
        ASSERT_TRUE(SaferComputeTokenFromLevel(level, nullptr, &untrusted, 0, nullptr));
        ASSERT_TRUE(ImpersonateLoggedOnUser(untrusted));
    }
    EXPECT_EQ(open_error(path, c.access), c.answer);
    if (c.caller == Caller::Untrusted) {
        RevertToSelf();
        CloseHandle(untrusted);
        SaferCloseLevel(level);
    }
}

INSTANTIATE_TEST_SUITE_P(Opens, Integrity, ::testing::ValuesIn(kEnforceCases));

// A caller below Medium labels what it makes with its own level, so it can open it again.
TEST_F(StandardUserLabels, ALowCallerLabelsWhatItMakesAtItsLevel) {
    // Only a folder of its own level takes what a Low caller makes; this one passes no label on.
    HANDLE admin = winsim::testing::logon_token_of("admin");
    ASSERT_TRUE(winsim::testing::impersonate_as_service(admin));
    ASSERT_EQ(set_label(L"G:\\Open", L"S:(ML;;NW;;;LW)"), DWORD{ERROR_SUCCESS});
    RevertToSelf();
    CloseHandle(admin);
    SAFER_LEVEL_HANDLE level = nullptr;
    HANDLE untrusted = nullptr;
    ASSERT_TRUE(
        SaferCreateLevel(SAFER_SCOPEID_USER, SAFER_LEVELID_UNTRUSTED, SAFER_LEVEL_OPEN, &level, nullptr));
    ASSERT_TRUE(SaferComputeTokenFromLevel(level, nullptr, &untrusted, 0, nullptr));
    ASSERT_TRUE(ImpersonateLoggedOnUser(untrusted));
    HANDLE h = CreateFileW(L"G:\\Open\\Mine.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    EXPECT_EQ(open_error(L"G:\\Open\\Mine.txt", GENERIC_WRITE), DWORD{ERROR_SUCCESS});
    EXPECT_EQ(security_text(L"G:\\Open\\Mine.txt", LABEL_SECURITY_INFORMATION), L"S:(ML;;NW;;;LW)");
    RevertToSelf();
    CloseHandle(untrusted);
    SaferCloseLevel(level);
}

}  // namespace
