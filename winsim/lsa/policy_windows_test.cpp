// The LSA policy through the Windows API alone, as an administrator: the handle, look-ups in
// bulk, account rights and the machine's account domain.
#include <windows.h>
#include <ntsecapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// The statuses these functions answer: Windows' SDK leaves them to ntstatus.h, so they are
// written here once.
constexpr NTSTATUS kStatusAccessDenied = static_cast<NTSTATUS>(0xC0000022u);
constexpr NTSTATUS kStatusInvalidHandle = static_cast<NTSTATUS>(0xC0000008u);
constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000Du);
constexpr NTSTATUS kStatusInvalidSid = static_cast<NTSTATUS>(0xC0000078u);
constexpr NTSTATUS kStatusNoneMapped = static_cast<NTSTATUS>(0xC0000073u);
constexpr NTSTATUS kStatusNoMemory = static_cast<NTSTATUS>(0xC0000017u);
constexpr NTSTATUS kStatusNoSuchPrivilege = static_cast<NTSTATUS>(0xC0000060u);
constexpr NTSTATUS kStatusObjectNameNotFound = static_cast<NTSTATUS>(0xC0000034u);
// Unlike the error codes, this value is positive, so a plain success test would accept a partial
// mapping. The tests therefore compare exact statuses.
constexpr NTSTATUS kStatusSomeNotMapped = static_cast<NTSTATUS>(0x00000107u);
constexpr NTSTATUS kStatusSuccess = static_cast<NTSTATUS>(0x00000000u);

// Owns a SID that ConvertStringSidToSidW allocates and LocalFree releases. Copying is deleted
// because two owners would free the same SID twice. The constructor uses EXPECT_TRUE since
// GoogleTest's fatal assertions return from the function, which a constructor does not allow.
struct TextSid {
    explicit TextSid(const wchar_t* text) { EXPECT_TRUE(ConvertStringSidToSidW(text, &sid)) << text; }
    ~TextSid() { LocalFree(sid); }
    TextSid(const TextSid&) = delete;
    TextSid& operator=(const TextSid&) = delete;
    PSID sid = nullptr;
};

std::wstring text_of(PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return L"(invalid)";
    std::wstring out = text;
    LocalFree(text);
    return out;
}

// Length is in bytes and the buffer need not end in a null, so the size comes from Length alone:
// 16 bytes make 8 two-byte characters.
std::wstring text_of(const LSA_UNICODE_STRING& s) { return std::wstring(s.Buffer, s.Length / sizeof(WCHAR)); }

// The result borrows the text, which must outlive it; string literals do. L"Everyone" gives a
// Length of 16 and a MaximumLength of 18 with two-byte characters. Text beyond 32766 such
// characters would overflow the USHORT byte counts.
LSA_UNICODE_STRING string_of(const wchar_t* text) {
    const auto bytes = static_cast<USHORT>(std::wcslen(text) * sizeof(WCHAR));
    return LSA_UNICODE_STRING{bytes, static_cast<USHORT>(bytes + sizeof(WCHAR)), const_cast<PWSTR>(text)};
}

// Each test runs with its own policy handle opened for full access, which takes an administrator.
// Closing it in TearDown also checks that the test left the handle valid.
class PolicyTest : public ::testing::Test {
protected:
    void SetUp() override {
        LSA_OBJECT_ATTRIBUTES attributes{};
        ASSERT_EQ(LsaOpenPolicy(nullptr, &attributes, POLICY_ALL_ACCESS, &policy_), kStatusSuccess);
    }
    void TearDown() override { EXPECT_EQ(LsaClose(policy_), kStatusSuccess); }

    // Copies the rights into strings so that the LSA's list can be freed before returning. A
    // failed call gives an empty vector, so a caller that must know why passes a status pointer.
    std::vector<std::wstring> rights_of(PSID sid, NTSTATUS* status = nullptr) {
        PLSA_UNICODE_STRING rights = nullptr;
        ULONG count = 0;
        const NTSTATUS s = LsaEnumerateAccountRights(policy_, sid, &rights, &count);
        if (status) *status = s;
        std::vector<std::wstring> out;
        if (s != kStatusSuccess) return out;
        for (ULONG i = 0; i < count; ++i) out.push_back(text_of(rights[i]));
        LsaFreeMemory(rights);
        return out;
    }

    LSA_HANDLE policy_ = nullptr;
};

TEST_F(PolicyTest, AClosedHandleIsGone) {
    LSA_OBJECT_ATTRIBUTES attributes{};
    LSA_HANDLE other = nullptr;
    ASSERT_EQ(LsaOpenPolicy(nullptr, &attributes, POLICY_LOOKUP_NAMES, &other), kStatusSuccess);
    EXPECT_EQ(LsaClose(other), kStatusSuccess);
    // The variable still holds the old handle value, so this second close shows that the value is
    // no longer accepted.
    EXPECT_EQ(LsaClose(other), kStatusInvalidHandle);
    EXPECT_EQ(LsaOpenPolicy(nullptr, nullptr, POLICY_LOOKUP_NAMES, &other), kStatusInvalidParameter);
}

TEST_F(PolicyTest, LooksSidsUpInBulk) {
    // The third SID is made up and belongs to no account, which makes the bulk result a partial
    // one.
    TextSid world(L"S-1-1-0"), admins(L"S-1-5-32-544"), unknown(L"S-1-5-21-1-2-3-999");
    PSID sids[] = {world.sid, admins.sid, unknown.sid};
    PLSA_REFERENCED_DOMAIN_LIST domains = nullptr;
    PLSA_TRANSLATED_NAME names = nullptr;
    // A partial mapping still fills both outputs, one name per SID in input order, so they are
    // read and freed as after full success.
    ASSERT_EQ(LsaLookupSids(policy_, 3, sids, &domains, &names), kStatusSomeNotMapped);
    EXPECT_EQ(text_of(names[0].Name), L"Everyone");
    EXPECT_EQ(names[0].Use, SidTypeWellKnownGroup);
    EXPECT_EQ(text_of(names[1].Name), L"Administrators");
    EXPECT_EQ(names[1].Use, SidTypeAlias);
    // DomainIndex is signed and negative when there is no domain. The sign is checked before the
    // cast below, since -1 would become 4294967295 as a ULONG.
    ASSERT_GE(names[1].DomainIndex, 0);
    ASSERT_LT(static_cast<ULONG>(names[1].DomainIndex), domains->Entries);
    EXPECT_EQ(text_of(domains->Domains[names[1].DomainIndex].Name), L"BUILTIN");
    EXPECT_EQ(text_of(domains->Domains[names[1].DomainIndex].Sid), L"S-1-5-32");
    EXPECT_EQ(names[2].Use, SidTypeUnknown);
    LsaFreeMemory(names);
    LsaFreeMemory(domains);

    PSID only_unknown[] = {unknown.sid};
    EXPECT_EQ(LsaLookupSids(policy_, 1, only_unknown, &domains, &names), kStatusNoneMapped);
    // The count alone is at fault here: the same array with a count of 1 is a valid request that
    // maps nothing.
    EXPECT_EQ(LsaLookupSids(policy_, 0, only_unknown, &domains, &names), kStatusInvalidParameter);
}

TEST_F(PolicyTest, LooksNamesUpInBulk) {
    // The results below are read by these positions: a bare well-known name, a name qualified by
    // its domain, and one that cannot be found.
    LSA_UNICODE_STRING names[] = {string_of(L"Everyone"), string_of(L"BUILTIN\\Administrators"),
                                  string_of(L"no such account here")};
    PLSA_REFERENCED_DOMAIN_LIST domains = nullptr;
    PLSA_TRANSLATED_SID2 sids = nullptr;
    ASSERT_EQ(LsaLookupNames2(policy_, 0, 3, names, &domains, &sids), kStatusSomeNotMapped);
    EXPECT_EQ(text_of(sids[0].Sid), L"S-1-1-0");
    EXPECT_EQ(text_of(sids[1].Sid), L"S-1-5-32-544");
    EXPECT_EQ(sids[1].Use, SidTypeAlias);
    ASSERT_GE(sids[1].DomainIndex, 0);
    EXPECT_EQ(text_of(domains->Domains[sids[1].DomainIndex].Name), L"BUILTIN");
    EXPECT_EQ(sids[2].Use, SidTypeUnknown);
    // An unmapped name has no SID at all, so code that walks the results must look at Use or the
    // pointer before converting it.
    EXPECT_EQ(sids[2].Sid, nullptr);
    LsaFreeMemory(sids);
    LsaFreeMemory(domains);

    // A byte length that is not whole characters.
    LSA_UNICODE_STRING odd = string_of(L"Everyone");
    // Three bytes are one and a half two-byte characters. The buffer stays valid, so only the
    // length can cause the refusal.
    odd.Length = 3;
    EXPECT_EQ(LsaLookupNames2(policy_, 0, 1, &odd, &domains, &sids), kStatusInvalidParameter);
}

TEST_F(PolicyTest, AddsListsAndRemovesAccountRights) {
    TextSid account(L"S-1-5-21-1-2-3-1234");
    NTSTATUS status = 0;
    EXPECT_TRUE(rights_of(account.sid, &status).empty());
    // An account with no rights answers with a status of its own rather than an empty list, which
    // is why the status is checked beside the empty vector.
    EXPECT_EQ(status, kStatusObjectNameNotFound);

    LSA_UNICODE_STRING add[] = {string_of(L"SeServiceLogonRight"), string_of(L"SeBackupPrivilege")};
    // The SID names no existing account, yet rights can be stored for it.
    ASSERT_EQ(LsaAddAccountRights(policy_, account.sid, add, 2), kStatusSuccess);
    auto rights = rights_of(account.sid);
    ASSERT_EQ(rights.size(), 2u);
    // Searching for each right keeps the test independent of the order in which they are listed.
    EXPECT_NE(std::find(rights.begin(), rights.end(), L"SeBackupPrivilege"), rights.end());
    EXPECT_NE(std::find(rights.begin(), rights.end(), L"SeServiceLogonRight"), rights.end());

    LSA_UNICODE_STRING remove[] = {string_of(L"SeBackupPrivilege")};
    ASSERT_EQ(LsaRemoveAccountRights(policy_, account.sid, FALSE, remove, 1), kStatusSuccess);
    EXPECT_EQ(rights_of(account.sid), std::vector<std::wstring>{L"SeServiceLogonRight"});
    // With TRUE every right goes, so no list is passed. Losing the last right brings back the
    // not-found status seen at the start.
    ASSERT_EQ(LsaRemoveAccountRights(policy_, account.sid, TRUE, nullptr, 0), kStatusSuccess);
    rights_of(account.sid, &status);
    EXPECT_EQ(status, kStatusObjectNameNotFound);

    // A name that is no right changes nothing.
    LSA_UNICODE_STRING bad[] = {string_of(L"SeBackupPrivilege"), string_of(L"SeNoSuchPrivilege")};
    // The valid name comes first, so an implementation that stored rights one at a time would
    // leave SeBackupPrivilege behind and fail the check that follows.
    EXPECT_EQ(LsaAddAccountRights(policy_, account.sid, bad, 2), kStatusNoSuchPrivilege);
    rights_of(account.sid, &status);
    EXPECT_EQ(status, kStatusObjectNameNotFound);
}

TEST_F(PolicyTest, AdministratorsHoldTheirDefaultRights) {
    TextSid admins(L"S-1-5-32-544");
    const auto rights = rights_of(admins.sid);
    // Only the presence of these three is required; the group may hold further rights.
    for (const wchar_t* right : {L"SeDebugPrivilege", L"SeBackupPrivilege", L"SeTakeOwnershipPrivilege"})
        EXPECT_NE(std::find(rights.begin(), rights.end(), right), rights.end()) << right;
}

TEST_F(PolicyTest, AnswersTheAccountDomain) {
    PVOID buffer = nullptr;
    ASSERT_EQ(LsaQueryInformationPolicy(policy_, PolicyAccountDomainInformation, &buffer), kStatusSuccess);
    const auto* info = static_cast<POLICY_ACCOUNT_DOMAIN_INFO*>(buffer);
    EXPECT_GT(info->DomainName.Length, 0);
    EXPECT_EQ(info->DomainName.Length % sizeof(WCHAR), 0u);
    ASSERT_NE(info->DomainSid, nullptr);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test. The numbers after the prefix differ between machines.
    EXPECT_EQ(text_of(info->DomainSid).rfind(L"S-1-5-21-", 0), 0u);
    EXPECT_EQ(LsaFreeMemory(buffer), kStatusSuccess);

    // The same pointer is reused, so the first buffer had to be freed before this call overwrites
    // it.
    ASSERT_EQ(LsaQueryInformationPolicy(policy_, PolicyPrimaryDomainInformation, &buffer), kStatusSuccess);
    EXPECT_GT(static_cast<POLICY_PRIMARY_DOMAIN_INFO*>(buffer)->Name.Length, 0);
    LsaFreeMemory(buffer);
}

// Pairs each status constant with the Win32 error expected for it, including the partial mapping,
// which is a success code as a status but still has a nonzero error.
TEST(LsaNtStatusToWinError, MapsTheStatusesTheLsaAnswers) {
    const struct {
        NTSTATUS status;
        ULONG error;
    } cases[] = {
        {kStatusSuccess, ERROR_SUCCESS},
        {kStatusAccessDenied, ERROR_ACCESS_DENIED},
        {kStatusInvalidHandle, ERROR_INVALID_HANDLE},
        {kStatusInvalidParameter, ERROR_INVALID_PARAMETER},
        {kStatusNoMemory, ERROR_NOT_ENOUGH_MEMORY},
        {kStatusObjectNameNotFound, ERROR_FILE_NOT_FOUND},
        {kStatusNoSuchPrivilege, ERROR_NO_SUCH_PRIVILEGE},
        {kStatusNoneMapped, ERROR_NONE_MAPPED},
        {kStatusSomeNotMapped, ERROR_SOME_NOT_MAPPED},
        {kStatusInvalidSid, ERROR_INVALID_SID},
    };
    // Hexadecimal output shows a failing status in its usual form, such as c0000022, instead of as
    // a negative number.
    for (const auto& c : cases) EXPECT_EQ(LsaNtStatusToWinError(c.status), c.error) << std::hex << c.status;
}

}  // namespace
