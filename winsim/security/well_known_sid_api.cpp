// Exported functions over the well-known SIDs and the domains SIDs belong to.
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"
#include "winsim/security/sid.h"
#include "winsim/security/well_known_sids.h"

#include <windows.h>

#include <algorithm>
#include <optional>

namespace {

using winsim::fail;
using winsim::security::Sid;

constexpr uint64_t kNtAuthority = 5;
constexpr uint32_t kAccountDomainFirst = 21;  // S-1-5-21-…: an account domain
constexpr std::size_t kAccountDomainCount = 4;

std::optional<Sid> read_sid(PSID sid) { return sid ? Sid::from_bytes(sid) : std::nullopt; }

bool is_account_domain(const Sid& sid) {
    const auto sub = sid.sub_authorities();
    return sid.authority() == kNtAuthority && sub.size() == kAccountDomainCount && sub[0] == kAccountDomainFirst;
}

// The first `count` sub-authorities of `sid`.
Sid prefix(const Sid& sid, std::size_t count) {
    return Sid(sid.authority(), sid.sub_authorities().first(std::min(count, sid.sub_authorities().size())));
}

// The account domain S-1-5-21-a-b-c a SID is of, or the SID itself is.
std::optional<Sid> account_domain_of(const Sid& sid) {
    const auto sub = sid.sub_authorities();
    if (sid.authority() != kNtAuthority || sub.size() < kAccountDomainCount || sub[0] != kAccountDomainFirst)
        return std::nullopt;
    return prefix(sid, kAccountDomainCount);
}

// The domain EqualDomainSid compares: an account domain's, or the built-in domain's.
std::optional<Sid> domain_of(const Sid& sid) {
    if (auto account = account_domain_of(sid)) return account;
    const Sid builtin = winsim::security::well_known::builtin_domain();
    if (sid == builtin || sid.is_in_domain(builtin)) return builtin;
    return std::nullopt;
}

// Hands a SID out in the caller's buffer, or the size it needs.
BOOL write_sid(const Sid& sid, PSID out, DWORD* size) {
    const DWORD needed = static_cast<DWORD>(sid.size());
    if (!out || *size < needed) {
        *size = needed;
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    sid.write(out);
    *size = needed;
    return TRUE;
}

}  // namespace

WINSIM_FAULTABLE("CreateWellKnownSid");
WINSIM_API BOOL WINAPI CreateWellKnownSid(WELL_KNOWN_SID_TYPE WellKnownSidType, PSID DomainSid, PSID pSid,
                                          DWORD* cbSid) {
    return winsim::api_call("CreateWellKnownSid", FALSE, [&]() -> BOOL {
        if (!cbSid) return fail(ERROR_INVALID_PARAMETER);
        const auto* row = winsim::security::row_of_type(WellKnownSidType);
        if (!row) return fail(ERROR_INVALID_PARAMETER);
        if (!row->domain_relative) return write_sid(winsim::security::sid_of(*row, Sid()), pSid, cbSid);
        // No domain given: the computer's own account domain.
        Sid domain = winsim::security::domain_sid();
        if (DomainSid) {
            auto given = read_sid(DomainSid);
            if (!given || !is_account_domain(*given)) return fail(ERROR_INVALID_PARAMETER);
            domain = *given;
        }
        return write_sid(winsim::security::sid_of(*row, domain), pSid, cbSid);
    });
}

WINSIM_FAULTABLE("IsWellKnownSid");
WINSIM_API BOOL WINAPI IsWellKnownSid(PSID pSid, WELL_KNOWN_SID_TYPE WellKnownSidType) {
    return winsim::api_call("IsWellKnownSid", FALSE, [&]() -> BOOL {
        auto sid = read_sid(pSid);
        const auto* row = winsim::security::row_of_type(WellKnownSidType);
        if (!sid || !row) return FALSE;
        if (!row->domain_relative) return *sid == winsim::security::sid_of(*row, Sid()) ? TRUE : FALSE;
        // A domain-relative type is that RID in any account domain, not only the computer's.
        auto domain = account_domain_of(*sid);
        return domain && sid->is_in_domain(*domain) && sid->rid() == row->sub[0] ? TRUE : FALSE;
    });
}

WINSIM_FAULTABLE("GetWindowsAccountDomainSid");
WINSIM_API BOOL WINAPI GetWindowsAccountDomainSid(PSID pSid, PSID pDomainSid, DWORD* cbDomainSid) {
    return winsim::api_call("GetWindowsAccountDomainSid", FALSE, [&]() -> BOOL {
        if (!cbDomainSid) return fail(ERROR_INVALID_PARAMETER);
        auto sid = read_sid(pSid);
        if (!sid) return fail(ERROR_INVALID_SID);
        auto domain = account_domain_of(*sid);
        if (!domain) return fail(ERROR_NON_ACCOUNT_SID);
        return write_sid(*domain, pDomainSid, cbDomainSid);
    });
}

WINSIM_FAULTABLE("EqualDomainSid");
WINSIM_API BOOL WINAPI EqualDomainSid(PSID pSid1, PSID pSid2, BOOL* pfEqual) {
    return winsim::api_call("EqualDomainSid", FALSE, [&]() -> BOOL {
        if (!pfEqual) return fail(ERROR_INVALID_PARAMETER);
        auto a = read_sid(pSid1), b = read_sid(pSid2);
        if (!a || !b) return fail(ERROR_INVALID_SID);
        auto da = domain_of(*a), db = domain_of(*b);
        if (!da || !db) return fail(ERROR_NON_DOMAIN_SID);
        *pfEqual = *da == *db ? TRUE : FALSE;
        return TRUE;
    });
}

WINSIM_FAULTABLE("EqualPrefixSid");
WINSIM_API BOOL WINAPI EqualPrefixSid(PSID pSid1, PSID pSid2) {
    return winsim::api_call("EqualPrefixSid", FALSE, [&]() -> BOOL {
        // As EqualSid: "not equal" is a failure with no error, and an invalid SID equals nothing.
        SetLastError(ERROR_SUCCESS);
        auto a = read_sid(pSid1), b = read_sid(pSid2);
        if (!a || !b) return FALSE;
        const std::size_t count = a->sub_authorities().size();
        if (count != b->sub_authorities().size()) return FALSE;
        const std::size_t kept = count == 0 ? 0 : count - 1;
        return prefix(*a, kept) == prefix(*b, kept) ? TRUE : FALSE;
    });
}
