// A client at SecurityAnonymous or SecurityIdentification may be identified, never acted as:
// every call that opens, creates, changes or deletes an object as the thread's identity fails
// with ERROR_BAD_IMPERSONATION_LEVEL and changes nothing, while those that only read the
// client's identity go on. At SecurityImpersonation and SecurityDelegation the same calls act.
#include "winsim/files/test_files.h"
#include "winsim/security/test_api.h"
#include "winsim/token/test_profiles.h"
#include "winsim/token/token.h"
#include "winsim_testing.h"

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>
#include <winsafer.h>

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

namespace {

using winsim::files::test::security_text;
using winsim::security::test::Sddl;

// The administrator's machine: files and folders for each call to work on, one of them SYSTEM's.
std::string machine_profile() {
    return winsim::files::test::profile("admin") +
           "[[file]]\npath = 'G:\\Data\\AdminOnly.txt'\ncontent = \"secret\"\n"
           "sddl = \"O:BAG:BAD:P(A;;FA;;;BA)\"\n"
           "[[file]]\npath = 'G:\\Data\\Doomed.txt'\n"
           "[[file]]\npath = 'G:\\Data\\System.txt'\nsddl = \"O:SYG:SYD:PAI(A;;FA;;;SY)(A;;FR;;;BA)\"\n"
           "[[file]]\npath = 'G:\\Empty'\ndirectory = true\n"
           "[[file]]\npath = 'G:\\Box'\ndirectory = true\n"
           "[[file]]\npath = 'C:\\Windows\\Notepad.exe'\ncontent = \"MZ\"\n";
}

// The paths whose presence and descriptor a refused call must leave as they were.
const wchar_t* const kWatched[] = {
    L"G:\\Data\\AdminOnly.txt",
    L"G:\\Data\\Doomed.txt",
    L"G:\\Data\\New.txt",
    L"G:\\Data\\Open.txt",
    L"G:\\Data\\Report.txt",
    L"G:\\Data\\System.txt",
    L"G:\\Data\\NewFolder",
    L"G:\\Empty",
    L"G:\\Box",
};

std::map<std::wstring, std::wstring> watched_state() {
    std::map<std::wstring, std::wstring> state;
    for (const wchar_t* path : kWatched)
        state[path] = std::to_wstring(GetFileAttributesW(path)) + L" " + security_text(path);
    return state;
}

// What each call has to work with, made before the thread impersonates.
struct Handles {
    HANDLE open_file = INVALID_HANDLE_VALUE;  // G:\Data\Open.txt with READ_CONTROL | WRITE_DAC
    HANDLE query_token = nullptr;             // the process token with TOKEN_QUERY
    HANDLE duplicate_token = nullptr;         // the process token with TOKEN_DUPLICATE
    HANDLE client = nullptr;                  // the thread's token, TOKEN_ALL_ACCESS
    HANDLE primary = nullptr;                 // the process token, to start a process with
};

DWORD last_error_unless(bool ok) { return ok ? ERROR_SUCCESS : GetLastError(); }

// By reference: read once the call has written it.
DWORD closing(BOOL ok, const HANDLE& handle) {
    const DWORD error = last_error_unless(ok);
    if (ok && handle) CloseHandle(handle);
    return error;
}

DWORD create_file(const wchar_t* path, DWORD access, DWORD disposition) {
    HANDLE file = CreateFileW(path, access, FILE_SHARE_READ, nullptr, disposition, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(file);
    return ERROR_SUCCESS;
}

DWORD set_dacl(const wchar_t* path, const wchar_t* sddl) {
    Sddl sd(sddl);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(sd.get(), &present, &dacl, &defaulted);
    std::wstring name = path;
    return SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                 dacl, nullptr);
}

DWORD take_ownership(const Handles& h) {
    // The privilege is the client's, enabled on its own token.
    TOKEN_PRIVILEGES privileges{1, {{{}, SE_PRIVILEGE_ENABLED}}};
    LookupPrivilegeValueW(nullptr, L"SeTakeOwnershipPrivilege", &privileges.Privileges[0].Luid);
    if (!AdjustTokenPrivileges(h.client, FALSE, &privileges, 0, nullptr, nullptr)) return GetLastError();
    PSID administrators = nullptr;
    ConvertStringSidToSidW(L"BA", &administrators);
    std::wstring name = L"G:\\Data\\System.txt";
    const DWORD error = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                              administrators, nullptr, nullptr, nullptr);
    LocalFree(administrators);
    return error;
}

DWORD get_named(const wchar_t* path) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD error = GetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                              nullptr, nullptr, nullptr, &sd);
    LocalFree(sd);
    return error;
}

// CreateProcessW without a token, else CreateProcessAsUserW with it.
DWORD create_process(HANDLE token = nullptr) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::wstring command = L"\"C:\\Windows\\Notepad.exe\"";
    const BOOL ok = token ? CreateProcessAsUserW(token, nullptr, command.data(), nullptr, nullptr, FALSE, 0,
                                                 nullptr, nullptr, &startup, &info)
                          : CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                           nullptr, &startup, &info);
    if (!ok) return GetLastError();
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return ERROR_SUCCESS;
}

DWORD safer_token() {
    SAFER_LEVEL_HANDLE level = nullptr;
    if (!SaferCreateLevel(SAFER_SCOPEID_USER, SAFER_LEVELID_NORMALUSER, SAFER_LEVEL_OPEN, &level, nullptr))
        return GetLastError();
    HANDLE token = nullptr;
    const DWORD error = closing(SaferComputeTokenFromLevel(level, nullptr, &token, 0, nullptr), token);
    SaferCloseLevel(level);
    return error;
}

DWORD access_check(const Handles& h) {
    Sddl sd(L"O:BAG:BAD:(A;;FA;;;BA)");
    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    PRIVILEGE_SET privileges{};
    DWORD length = sizeof privileges, granted = 0;
    BOOL status = FALSE;
    return last_error_unless(
        AccessCheck(sd.get(), h.client, FILE_READ_DATA, &mapping, &privileges, &length, &granted, &status));
}

DWORD membership() {
    PSID administrators = nullptr;
    ConvertStringSidToSidW(L"BA", &administrators);
    BOOL member = FALSE;
    const DWORD error = last_error_unless(CheckTokenMembership(nullptr, administrators, &member));
    LocalFree(administrators);
    return error;
}

// One call each, on its own object, answering its error (0 for success).
DWORD open_admin_file(const Handles&) {
    return create_file(L"G:\\Data\\AdminOnly.txt", GENERIC_READ, OPEN_EXISTING);
}
DWORD create_new_file(const Handles&) { return create_file(L"G:\\Data\\New.txt", GENERIC_WRITE, CREATE_NEW); }
DWORD delete_file(const Handles&) { return last_error_unless(DeleteFileW(L"G:\\Data\\Doomed.txt")); }
DWORD set_file_attributes(const Handles&) {
    return last_error_unless(SetFileAttributesW(L"G:\\Data\\AdminOnly.txt", FILE_ATTRIBUTE_HIDDEN));
}
DWORD get_file_security(const Handles&) {
    BYTE buffer[512];
    DWORD needed = 0;
    return last_error_unless(
        GetFileSecurityW(L"G:\\Data\\Report.txt", DACL_SECURITY_INFORMATION, buffer, sizeof buffer, &needed));
}
DWORD set_file_security(const Handles&) {
    Sddl sd(L"D:(A;;FA;;;WD)");
    return last_error_unless(SetFileSecurityW(L"G:\\Data\\Report.txt", DACL_SECURITY_INFORMATION, sd.get()));
}
DWORD get_named_file(const Handles&) { return get_named(L"G:\\Data\\Report.txt"); }
DWORD set_named_file(const Handles&) { return set_dacl(L"G:\\Data\\AdminOnly.txt", L"D:(A;;FA;;;WD)"); }
DWORD set_security_info(const Handles& h) {
    Sddl sd(L"D:(A;;FA;;;WD)");
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(sd.get(), &present, &dacl, &defaulted);
    return SetSecurityInfo(h.open_file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
                           nullptr);
}
DWORD create_folder(const Handles&) {
    return last_error_unless(CreateDirectoryW(L"G:\\Data\\NewFolder", nullptr));
}
DWORD remove_folder(const Handles&) { return last_error_unless(RemoveDirectoryW(L"G:\\Empty")); }
DWORD get_named_folder(const Handles&) { return get_named(L"G:\\Box"); }
DWORD set_named_folder(const Handles&) { return set_dacl(L"G:\\Box", L"D:(A;OICI;FA;;;WD)"); }
DWORD open_process_token(const Handles&) {
    HANDLE token = nullptr;
    return closing(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token), token);
}
DWORD open_thread_token(BOOL as_self) {
    HANDLE token = nullptr;
    return closing(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, as_self, &token), token);
}
DWORD open_thread_token_as_thread(const Handles&) { return open_thread_token(FALSE); }
DWORD open_thread_token_as_self(const Handles&) { return open_thread_token(TRUE); }
DWORD duplicate_handle(HANDLE source, ACCESS_MASK desired) {
    HANDLE copy = nullptr;
    return closing(
        DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, desired, FALSE, 0), copy);
}
DWORD duplicate_handle_beyond(const Handles& h) {
    return duplicate_handle(h.query_token, TOKEN_QUERY | TOKEN_ADJUST_DEFAULT);
}
DWORD duplicate_handle_within(const Handles& h) { return duplicate_handle(h.query_token, TOKEN_QUERY); }
DWORD duplicate_token(HANDLE source, ACCESS_MASK desired) {
    HANDLE copy = nullptr;
    return closing(
        DuplicateTokenEx(source, desired, nullptr, SecurityImpersonation, TokenImpersonation, &copy), copy);
}
DWORD duplicate_token_beyond(const Handles& h) {
    return duplicate_token(h.duplicate_token, TOKEN_ALL_ACCESS);
}
DWORD duplicate_token_maximum(const Handles& h) {
    return duplicate_token(h.duplicate_token, MAXIMUM_ALLOWED);
}
DWORD duplicate_token_within(const Handles& h) { return duplicate_token(h.duplicate_token, TOKEN_DUPLICATE); }
DWORD create_process(const Handles&) { return create_process(); }
DWORD create_process_as_user(const Handles& h) { return create_process(h.primary); }
DWORD safer_token(const Handles&) { return safer_token(); }
DWORD membership(const Handles&) { return membership(); }
DWORD user_name(const Handles&) {
    wchar_t name[64];
    DWORD size = 64;
    return last_error_unless(GetUserNameW(name, &size));
}

constexpr DWORD kLevel = ERROR_BAD_IMPERSONATION_LEVEL;
constexpr DWORD kAnonymous = ERROR_CANT_OPEN_ANONYMOUS;

struct Call {
    const char* name;
    DWORD (*run)(const Handles&);
    DWORD at_anonymous;       // the error at SecurityAnonymous
    DWORD at_identification;  // the error at SecurityIdentification; both higher levels succeed
};

const Call kCalls[] = {
    // Files.
    {"CreateFileW opens a file", open_admin_file, kLevel, kLevel},
    {"CreateFileW creates a file", create_new_file, kLevel, kLevel},
    {"DeleteFileW", delete_file, kLevel, kLevel},
    {"SetFileAttributesW", set_file_attributes, kLevel, kLevel},
    {"GetFileSecurityW", get_file_security, kLevel, kLevel},
    {"SetFileSecurityW", set_file_security, kLevel, kLevel},
    {"GetNamedSecurityInfoW on a file", get_named_file, kLevel, kLevel},
    {"SetNamedSecurityInfoW on a file", set_named_file, kLevel, kLevel},
    {"SetSecurityInfo through a handle opened before", set_security_info, kLevel, kLevel},
    {"SeTakeOwnershipPrivilege on a SYSTEM file", take_ownership, kLevel, kLevel},
    // Folders.
    {"CreateDirectoryW", create_folder, kLevel, kLevel},
    {"RemoveDirectoryW", remove_folder, kLevel, kLevel},
    {"GetNamedSecurityInfoW on a folder", get_named_folder, kLevel, kLevel},
    {"SetNamedSecurityInfoW on a folder", set_named_folder, kLevel, kLevel},
    // Tokens.
    {"OpenProcessToken", open_process_token, kLevel, kLevel},
    {"OpenThreadToken as the thread", open_thread_token_as_thread, kAnonymous, kLevel},
    {"DuplicateHandle beyond the source's access", duplicate_handle_beyond, kLevel, kLevel},
    {"DuplicateTokenEx beyond the source's access", duplicate_token_beyond, kLevel, kLevel},
    {"DuplicateTokenEx with MAXIMUM_ALLOWED", duplicate_token_maximum, kLevel, kLevel},
    // Processes.
    {"CreateProcessW", create_process, kLevel, kLevel},
    {"CreateProcessAsUserW", create_process_as_user, kLevel, kLevel},
    {"SaferComputeTokenFromLevel of the thread's token", safer_token, kLevel, kLevel},
    // What only reads the client, or stays within handles already granted, is allowed.
    {"OpenThreadToken as self", open_thread_token_as_self, kAnonymous, 0},
    {"DuplicateHandle within the source's access", duplicate_handle_within, 0, 0},
    {"DuplicateTokenEx within the source's access", duplicate_token_within, 0, 0},
    {"AccessCheck of the client", access_check, kLevel, 0},
    {"CheckTokenMembership of the thread", membership, kLevel, 0},
    {"GetUserNameW", user_name, 0, 0},
};

const SECURITY_IMPERSONATION_LEVEL kLevels[] = {SecurityAnonymous, SecurityIdentification,
                                                SecurityImpersonation, SecurityDelegation};

DWORD expected(const Call& call, SECURITY_IMPERSONATION_LEVEL level) {
    if (level == SecurityAnonymous) return call.at_anonymous;
    if (level == SecurityIdentification) return call.at_identification;
    return ERROR_SUCCESS;
}

// One machine per level: the calls that act at the higher levels change what the next would find.
class ImpersonationLevels : public ::testing::TestWithParam<SECURITY_IMPERSONATION_LEVEL> {};

TEST_P(ImpersonationLevels, ActingAsTheClientNeedsImpersonationLevel) {
    const SECURITY_IMPERSONATION_LEVEL level = GetParam();
    winsim::testing::Machine machine(machine_profile());
    Handles h;
    h.open_file = CreateFileW(L"G:\\Data\\Open.txt", READ_CONTROL | WRITE_DAC, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h.open_file, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &h.query_token));
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE, &h.duplicate_token));
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY,
                                 &h.primary));
    // The thread's client is the process's own user, so only the level can refuse it.
    ASSERT_TRUE(
        DuplicateTokenEx(h.duplicate_token, TOKEN_ALL_ACCESS, nullptr, level, TokenImpersonation, &h.client));
    const auto before = watched_state();

    ASSERT_TRUE(SetThreadToken(nullptr, h.client));
    for (const Call& call : kCalls) {
        SCOPED_TRACE(call.name);
        EXPECT_EQ(call.run(h), expected(call, level));
    }
    ASSERT_TRUE(RevertToSelf());

    if (level < SecurityImpersonation) {
        EXPECT_EQ(watched_state(), before);
        EXPECT_EQ(winsim::testing::read_file(machine.directory() / "logs" / "processes.jsonl"), "");
    } else {
        EXPECT_NE(watched_state(), before);
    }
    CloseHandle(h.open_file);
    for (HANDLE token : {h.query_token, h.duplicate_token, h.client, h.primary}) CloseHandle(token);
    EXPECT_EQ(winsim::testing::live_resources(), std::vector<std::string>{});
}

std::string level_name(const ::testing::TestParamInfo<SECURITY_IMPERSONATION_LEVEL>& info) {
    const char* const names[] = {"Anonymous", "Identification", "Impersonation", "Delegation"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Table, ImpersonationLevels, ::testing::ValuesIn(kLevels), level_name);

// A filtered administrator's elevated partner comes at identification level: a thread may hold
// it, through ImpersonateLoggedOnUser or SetThreadToken, to ask who it is, never to use the
// administrators' rights.
std::string filtered_admin_profile() {
    return "[[account]]\nname = \"admin\"\nrid = 1002\ntype = \"user\"\nmember_of = [\"Administrators\", "
           "\"Users\"]\n"
           "[logon]\nuser = \"admin\"\nelevated = false\n"
           "[[file]]\npath = 'G:\\Secret.txt'\ncontent = \"secret\"\nsddl = \"O:BAG:BAD:P(A;;FA;;;BA)\"\n"
           "[[file]]\npath = 'G:\\System.txt'\nsddl = \"O:SYG:SYD:PAI(A;;FA;;;SY)(A;;RC;;;WD)\"\n";
}

class LinkedTokenAtIdentification : public ::testing::TestWithParam<const char*> {};

TEST_P(LinkedTokenAtIdentification, OpensAndChangesNothingAsTheAdministrator) {
    winsim::testing::Machine machine(filtered_admin_profile());
    // The filtered token itself is refused the file.
    EXPECT_EQ(create_file(L"G:\\Secret.txt", GENERIC_READ, OPEN_EXISTING), DWORD{ERROR_ACCESS_DENIED});

    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    TOKEN_LINKED_TOKEN linked{};
    DWORD length = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenLinkedToken, &linked, sizeof linked, &length));
    SECURITY_IMPERSONATION_LEVEL level{};
    ASSERT_TRUE(
        GetTokenInformation(linked.LinkedToken, TokenImpersonationLevel, &level, sizeof level, &length));
    ASSERT_EQ(level, SecurityIdentification);
    const std::wstring system_before = security_text(L"G:\\System.txt");

    if (std::string(GetParam()) == "ImpersonateLoggedOnUser") {
        ASSERT_TRUE(ImpersonateLoggedOnUser(linked.LinkedToken));
    } else {
        ASSERT_TRUE(SetThreadToken(nullptr, linked.LinkedToken));
    }
    HANDLE file = CreateFileW(L"G:\\Secret.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), kLevel);
    EXPECT_EQ(set_dacl(L"G:\\Secret.txt", L"D:(A;;FA;;;WD)"), kLevel);
    EXPECT_FALSE(DeleteFileW(L"G:\\Secret.txt"));
    EXPECT_EQ(GetLastError(), kLevel);
    EXPECT_FALSE(CreateDirectoryW(L"G:\\Evil", nullptr));
    EXPECT_EQ(GetLastError(), kLevel);
    Handles h;
    h.client = linked.LinkedToken;
    EXPECT_EQ(take_ownership(h), kLevel);
    // Identifying the administrator still works.
    EXPECT_EQ(access_check(h), DWORD{ERROR_SUCCESS});
    PSID administrators = nullptr;
    ConvertStringSidToSidW(L"BA", &administrators);
    BOOL member = FALSE;
    EXPECT_TRUE(CheckTokenMembership(nullptr, administrators, &member));
    EXPECT_TRUE(member);
    LocalFree(administrators);
    ASSERT_TRUE(RevertToSelf());

    EXPECT_NE(GetFileAttributesW(L"G:\\Secret.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW(L"G:\\Evil"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(security_text(L"G:\\System.txt"), system_before);
    EXPECT_EQ(winsim::testing::read_file(machine.directory() / "drives" / "G" / "Secret.txt"), "secret");
    CloseHandle(linked.LinkedToken);
    CloseHandle(token);
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

TEST(LinkedTokenAtIdentificationLevel, IsMadeNoPrimaryTokenBySafer) {
    winsim::testing::Machine machine(filtered_admin_profile());
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    TOKEN_LINKED_TOKEN linked{};
    DWORD length = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenLinkedToken, &linked, sizeof linked, &length));
    SAFER_LEVEL_HANDLE level = nullptr;
    ASSERT_TRUE(
        SaferCreateLevel(SAFER_SCOPEID_USER, SAFER_LEVELID_FULLYTRUSTED, SAFER_LEVEL_OPEN, &level, nullptr));
    HANDLE computed = nullptr;
    // Given, or found on the thread: either way the elevated partner would become a primary token.
    EXPECT_FALSE(SaferComputeTokenFromLevel(level, linked.LinkedToken, &computed, 0, nullptr));
    EXPECT_EQ(GetLastError(), kLevel);
    ASSERT_TRUE(SetThreadToken(nullptr, linked.LinkedToken));
    EXPECT_FALSE(SaferComputeTokenFromLevel(level, nullptr, &computed, 0, nullptr));
    EXPECT_EQ(GetLastError(), kLevel);
    ASSERT_TRUE(RevertToSelf());
    EXPECT_EQ(computed, nullptr);
    SaferCloseLevel(level);
    CloseHandle(linked.LinkedToken);
    CloseHandle(token);
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

INSTANTIATE_TEST_SUITE_P(Reproducer, LinkedTokenAtIdentification,
                         ::testing::Values("ImpersonateLoggedOnUser", "SetThreadToken"));

}  // namespace

namespace {
// Which level a thread gets for a client at impersonation level: the client's own unless no
// rule of Windows allows it, then identification. Through both ways of taking a client.
struct ClientCase {
    const char* name;
    const char* logon_user;  // the process's token
    bool elevated;
    const char* client_user;  // the client: a logon of this user (elevated when an administrator)
    SECURITY_IMPERSONATION_LEVEL expected;
};

const ClientCase kClientCases[] = {
    {"a standard user as itself", "alice", true, "alice", SecurityImpersonation},
    {"a standard user as another user", "alice", true, "bob", SecurityIdentification},
    {"a standard user as an administrator", "alice", true, "admin", SecurityIdentification},
    {"a filtered administrator as its elevated self", "admin", false, "admin", SecurityIdentification},
    {"an elevated administrator as another user", "admin", true, "alice", SecurityImpersonation},
    {"LocalSystem as a user", "SYSTEM", true, "alice", SecurityImpersonation},
};

std::string clients_profile(const ClientCase& c) {
    return std::string("[[account]]\nname = \"alice\"\nrid = 1001\ntype = \"user\"\nmember_of = [\"Users\"]\n"
                       "[[account]]\nname = \"bob\"\nrid = 1003\ntype = \"user\"\nmember_of = [\"Users\"]\n"
                       "[[account]]\nname = \"admin\"\nrid = 1002\ntype = \"user\"\n"
                       "member_of = [\"Administrators\", \"Users\"]\n"
                       "[logon]\nuser = \"") +
           c.logon_user + "\"\nelevated = " + (c.elevated ? "true" : "false") + "\n";
}

// Read from the thread itself: the client's token need not let the caller open it.
int thread_level() {
    const auto token = winsim::token::impersonation_token(*winsim::kernel::current_thread());
    return token ? token->impersonation_level : -1;
}

class ClientLevels : public ::testing::TestWithParam<ClientCase> {};

TEST_P(ClientLevels, AreLoweredToIdentificationWhereNoRuleAllowsMore) {
    const ClientCase& c = GetParam();
    winsim::testing::Machine machine(clients_profile(c));
    HANDLE primary = winsim::testing::logon_token_of(c.client_user);
    ASSERT_TRUE(ImpersonateLoggedOnUser(primary));
    EXPECT_EQ(thread_level(), int{c.expected}) << "ImpersonateLoggedOnUser";
    RevertToSelf();
    HANDLE client = nullptr;
    ASSERT_TRUE(DuplicateTokenEx(primary, TOKEN_IMPERSONATE | TOKEN_QUERY, nullptr, SecurityImpersonation,
                                 TokenImpersonation, &client));
    ASSERT_TRUE(SetThreadToken(nullptr, client));
    EXPECT_EQ(thread_level(), int{c.expected}) << "SetThreadToken";
    // The handle's own token is never lowered: only the thread's copy is.
    SECURITY_IMPERSONATION_LEVEL held{};
    DWORD length = 0;
    ASSERT_TRUE(GetTokenInformation(client, TokenImpersonationLevel, &held, sizeof held, &length));
    EXPECT_EQ(held, SecurityImpersonation);
    RevertToSelf();
    CloseHandle(client);
    CloseHandle(primary);
}

INSTANTIATE_TEST_SUITE_P(Table, ClientLevels, ::testing::ValuesIn(kClientCases),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace

namespace {

// Windows documents the refusal for a restricted process: it may not take on the anonymous
// logon, an identity its restricting SIDs were never checked against.
TEST(ImpersonateAnonymousToken, IsRefusedToARestrictedProcess) {
    const winsim::testing::Machine machine{winsim::token::test::profile(
        "alice", "\"Users\"", false, "restricted_sids = [{ sid = \"RC\" }, { sid = \"WD\" }]\n")};
    EXPECT_FALSE(ImpersonateAnonymousToken(GetCurrentThread()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    HANDLE token = nullptr;
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
}

}  // namespace
