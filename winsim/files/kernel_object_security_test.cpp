// Get/SetSecurityInfo on the handles of tokens, processes and threads reach their own descriptors.
#include "winsim/files/test_files.h"
#include "winsim_testing.h"

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace winsim::files::test;

// The SDDL text of what GetSecurityInfo answers for `handle`, or "<error>".
std::wstring kernel_text(HANDLE handle, SECURITY_INFORMATION information) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    PSID owner = nullptr;
    const DWORD error = GetSecurityInfo(handle, SE_KERNEL_OBJECT, information, &owner, nullptr, nullptr, nullptr, &sd);
    if (error) return L"<" + std::to_wstring(error) + L">";
    EXPECT_EQ(owner != nullptr, (information & OWNER_SECURITY_INFORMATION) != 0);
    LPWSTR text = nullptr;
    std::wstring out = L"<unconvertible>";
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, information, &text, nullptr)) {
        out = text;
        LocalFree(text);
    }
    LocalFree(sd);
    return out;
}

TEST(KernelObjectSecurity, ATokensHandleWithReadControlReadsItsOwnDescriptor) {
    winsim::testing::Machine machine{profile("alice")};
    HANDLE readable = nullptr, query_only = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | READ_CONTROL, &readable));
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &query_only));
    // Owned by its user, who with LocalSystem may do all with it.
    const std::wstring text = kernel_text(readable, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION);
    EXPECT_EQ(text.rfind(L"O:S-1-5-21-", 0), 0u) << text;
    EXPECT_NE(text.find(L"SY)"), std::wstring::npos) << text;

    const struct {
        HANDLE handle;
        SECURITY_INFORMATION information;
        const wchar_t* answer;
    } refused[] = {
        {query_only, DACL_SECURITY_INFORMATION, L"<5>"},
        {readable, SACL_SECURITY_INFORMATION, L"<5>"},
        {nullptr, DACL_SECURITY_INFORMATION, L"<6>"},
    };
    for (const auto& r : refused) EXPECT_EQ(kernel_text(r.handle, r.information), r.answer);
    CloseHandle(readable);
    CloseHandle(query_only);
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

// A DACL given as SDDL (its D: part only), as SetSecurityInfo takes it.
struct Dacl {
    PSECURITY_DESCRIPTOR sd = nullptr;
    PACL acl = nullptr;
    explicit Dacl(const wchar_t* sddl) {
        EXPECT_TRUE(
            ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr));
        BOOL present = FALSE, defaulted = FALSE;
        GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted);
    }
    ~Dacl() { LocalFree(sd); }
};

struct Sacl {
    PSECURITY_DESCRIPTOR sd = nullptr;
    PACL acl = nullptr;
    explicit Sacl(const wchar_t* sddl) {
        EXPECT_TRUE(
            ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr));
        BOOL present = FALSE, defaulted = FALSE;
        GetSecurityDescriptorSacl(sd, &present, &acl, &defaulted);
    }
    ~Sacl() { LocalFree(sd); }
};

PSID sid_of(const wchar_t* text) {
    PSID sid = nullptr;
    EXPECT_TRUE(ConvertStringSidToSidW(text, &sid));
    return sid;
}

std::wstring user_sid() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    BYTE buffer[256];
    DWORD length = 0;
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length));
    LPWSTR text = nullptr;
    ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text);
    std::wstring out = text;
    LocalFree(text);
    CloseHandle(token);
    return out;
}

// The running process and thread get theirs from the logon token: its default owner, its
// default DACL with the generic rights mapped for the object's type.
TEST(KernelObjectSecurity, ProcessesAndThreadsCarryADescriptorFromTheLogonToken) {
    winsim::testing::Machine machine{profile("alice")};
    const std::wstring user = user_sid();
    const struct {
        HANDLE handle;
        const wchar_t* all_access;  // GENERIC_ALL mapped
    } cases[] = {
        {GetCurrentProcess(), L"0x1fffff"},
        {GetCurrentThread(), L"0x1fffff"},
    };
    for (const auto& c : cases) {
        const std::wstring text =
            kernel_text(c.handle, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION);
        EXPECT_EQ(text, L"O:" + user + L"D:(A;;" + c.all_access + L";;;" + user + L")(A;;" + c.all_access +
                            L";;;SY)");
    }
    EXPECT_EQ(kernel_text(GetCurrentProcess(), LABEL_SECURITY_INFORMATION), L"S:(ML;;NWNR;;;ME)");
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

// What each part needs of the handle and of the caller, for each kind of object.
TEST(KernelObjectSecurity, SetSecurityInfoChangesEachPartWithTheRightsItNeeds) {
    winsim::testing::Machine machine{profile("alice")};
    const std::wstring user = user_sid();
    HANDLE token_all = nullptr, token_query = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | READ_CONTROL | WRITE_DAC | WRITE_OWNER,
                                 &token_all));
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | READ_CONTROL, &token_query));
    {
        Dacl readers{L"D:(A;;GR;;;WD)"};
        Sacl low{L"S:(ML;;NW;;;LW)"};
        Sacl high{L"S:(ML;;NW;;;HI)"};
        Sacl audit{L"S:(AU;FA;GA;;;WD)"};
        PSID admins = sid_of(L"BA");
        PSID self = sid_of(user.c_str());
        const struct {
            const char* name;
            HANDLE handle;
            SECURITY_INFORMATION information;
            PSID owner;
            PACL dacl;
            PACL sacl;
            DWORD answer;
            const wchar_t* reads;  // the part afterwards, or null when unchanged
        } cases[] = {
            {"token DACL", token_all, DACL_SECURITY_INFORMATION, nullptr, readers.acl, nullptr, 0,
             L"D:(A;;SWRC;;;WD)"},
            {"token DACL without WRITE_DAC", token_query, DACL_SECURITY_INFORMATION, nullptr, readers.acl,
             nullptr, ERROR_ACCESS_DENIED, nullptr},
            {"token owner to its user", token_all, OWNER_SECURITY_INFORMATION, self, nullptr, nullptr, 0,
             nullptr},
            {"token owner to a group it may not own", token_all, OWNER_SECURITY_INFORMATION, admins, nullptr,
             nullptr, ERROR_INVALID_OWNER, nullptr},
            {"token owner without WRITE_OWNER", token_query, OWNER_SECURITY_INFORMATION, self, nullptr,
             nullptr, ERROR_ACCESS_DENIED, nullptr},
            {"token label lowered", token_all, LABEL_SECURITY_INFORMATION, nullptr, nullptr, low.acl, 0,
             L"S:(ML;;NW;;;LW)"},
            {"token label above the caller's", token_all, LABEL_SECURITY_INFORMATION, nullptr, nullptr,
             high.acl, ERROR_INVALID_LABEL, nullptr},
            {"token SACL without ACCESS_SYSTEM_SECURITY", token_all, SACL_SECURITY_INFORMATION, nullptr,
             nullptr, audit.acl, ERROR_ACCESS_DENIED, nullptr},
            {"process DACL", GetCurrentProcess(), DACL_SECURITY_INFORMATION, nullptr, readers.acl, nullptr, 0,
             L"D:(A;;0x21410;;;WD)"},
            {"process owner to a group it may not own", GetCurrentProcess(), OWNER_SECURITY_INFORMATION,
             admins, nullptr, nullptr, ERROR_INVALID_OWNER, nullptr},
            {"thread DACL", GetCurrentThread(), DACL_SECURITY_INFORMATION, nullptr, readers.acl, nullptr, 0,
             L"D:(A;;0x20848;;;WD)"},
            {"no handle", nullptr, DACL_SECURITY_INFORMATION, nullptr, readers.acl, nullptr,
             ERROR_INVALID_HANDLE, nullptr},
        };
        for (const auto& c : cases) {
            const SECURITY_INFORMATION shown = c.information & ~SACL_SECURITY_INFORMATION;
            const std::wstring before =
                c.handle ? kernel_text(c.handle, shown ? shown : DACL_SECURITY_INFORMATION) : L"";
            EXPECT_EQ(
                SetSecurityInfo(c.handle, SE_KERNEL_OBJECT, c.information, c.owner, nullptr, c.dacl, c.sacl),
                c.answer)
                << c.name;
            if (!c.handle) continue;
            const std::wstring after = kernel_text(c.handle, shown ? shown : DACL_SECURITY_INFORMATION);
            if (c.reads) {
                EXPECT_EQ(after, c.reads) << c.name;
            } else if (c.answer) {
                EXPECT_EQ(after, before) << c.name;
            }
        }
        // The token's new DACL is the one opening it is checked against: Everyone reads, no more.
        HANDLE again = nullptr;
        EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &again));
        CloseHandle(again);
        EXPECT_FALSE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &again));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        LocalFree(admins);
        LocalFree(self);
    }
    CloseHandle(token_all);
    CloseHandle(token_query);
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

// The SACL needs the handle's ACCESS_SYSTEM_SECURITY and SeSecurityPrivilege; the label it
// shares the SACL with stays.
TEST(KernelObjectSecurity, ATokensSaclIsSetWithThePrivilegeAndKeepsItsLabel) {
    winsim::testing::Machine machine{profile("admin")};
    enable_privilege(L"SeSecurityPrivilege");
    HANDLE token = nullptr;
    ASSERT_TRUE(
        OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | READ_CONTROL | ACCESS_SYSTEM_SECURITY, &token));
    {
        Sacl audit{L"S:(AU;FA;GA;;;WD)"};  // TOKEN_ALL_ACCESS once mapped
        EXPECT_EQ(SetSecurityInfo(token, SE_KERNEL_OBJECT, SACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  nullptr, audit.acl),
                  0u);
    }
    EXPECT_EQ(kernel_text(token, SACL_SECURITY_INFORMATION),
              L"S:(ML;;NW;;;HI)(AU;FA;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;WD)");
    CloseHandle(token);
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

// The privileges that widen a change are read when it is made: SeRestorePrivilege lets any owner
// be set, and switching SeSecurityPrivilege off after opening refuses the SACL.
TEST(KernelObjectSecurity, PrivilegesAreReadAtTheChange) {
    winsim::testing::Machine machine{profile("admin")};
    enable_privilege(L"SeSecurityPrivilege");
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(
        GetCurrentProcess(),
        TOKEN_QUERY | TOKEN_ADJUST_PRIVILEGES | READ_CONTROL | WRITE_OWNER | ACCESS_SYSTEM_SECURITY, &token));
    const auto set_privilege = [&](const wchar_t* name, bool on) {
        TOKEN_PRIVILEGES change{1, {{{}, on ? static_cast<DWORD>(SE_PRIVILEGE_ENABLED) : 0u}}};
        ASSERT_TRUE(LookupPrivilegeValueW(nullptr, name, &change.Privileges[0].Luid));
        ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &change, 0, nullptr, nullptr));
    };
    {
        Sacl audit{L"S:(AU;FA;GA;;;WD)"};
        PSID system = sid_of(L"SY");
        const struct {
            const char* name;
            const wchar_t* privilege;
            bool on;
            SECURITY_INFORMATION information;
            DWORD answer;
        } steps[] = {
            {"owner SYSTEM without SeRestorePrivilege", L"SeRestorePrivilege", false,
             OWNER_SECURITY_INFORMATION, ERROR_INVALID_OWNER},
            {"owner SYSTEM with it", L"SeRestorePrivilege", true, OWNER_SECURITY_INFORMATION, 0},
            {"SACL once SeSecurityPrivilege is off", L"SeSecurityPrivilege", false, SACL_SECURITY_INFORMATION,
             ERROR_PRIVILEGE_NOT_HELD},
        };
        for (const auto& step : steps) {
            set_privilege(step.privilege, step.on);
            EXPECT_EQ(SetSecurityInfo(token, SE_KERNEL_OBJECT, step.information, system, nullptr, nullptr,
                                      audit.acl),
                      step.answer)
                << step.name;
        }
        EXPECT_EQ(kernel_text(token, OWNER_SECURITY_INFORMATION), L"O:SY");
        LocalFree(system);
    }
    CloseHandle(token);
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

}  // namespace
