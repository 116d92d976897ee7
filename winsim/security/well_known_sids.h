// Windows' well-known SIDs in one table: the SID, the alias SDDL writes for it, and the domain,
// name and kind of account LookupAccountSid gives it.
#pragma once

#include "winsim/security/sid.h"

#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

namespace winsim::security {

struct WellKnownSid {
    // A fixed SID, or one relative to the machine's account domain (LA, DA, …).
    bool domain_relative;
    uint64_t authority;           // fixed SIDs only
    std::array<uint32_t, 6> sub;  // for a domain-relative SID, sub[0] is the RID
    std::size_t count;            // the sub-authorities used
    std::wstring_view alias;      // the SDDL letters; empty when there are none
    std::wstring_view domain;     // empty for Everyone, LOCAL and the like
    std::wstring_view name;       // empty: winsim gives the SID no account name
    SID_NAME_USE use;             // SidTypeUnknown when there is no name
    std::array<int, 2> types{-1, -1};  // the WELL_KNOWN_SID_TYPE values naming it; -1 unused

    bool has_type(int type) const { return type >= 0 && (types[0] == type || types[1] == type); }
};

// Every row, in the order an isolated name is resolved: well-known names first, then the
// built-in domain.
std::span<const WellKnownSid> well_known_sids();

// The row a WELL_KNOWN_SID_TYPE value names; nullptr for a value that names no one SID.
const WellKnownSid* row_of_type(int type);

// The SID of a row; a domain-relative one in the machine's account domain.
Sid sid_of(const WellKnownSid& row);
// The same in the account domain `domain`, for readers that resolve many SIDs at once and
// read the machine's domain once.
Sid sid_of(const WellKnownSid& row, const Sid& domain);
// The SID of a row that is not domain-relative, into `out`: for a row of the table a copy of
// one made once.
void fixed_sid_of(const WellKnownSid& row, Sid& out);

// The account domain SID that machine-relative aliases resolve against. The machine installs
// it (through lsa::install) as it boots.
void set_domain_sid(const Sid& domain);
Sid domain_sid();
// A copy of the account domain's binary layout, for comparisons in place.
struct DomainLayout {
    std::array<BYTE, SECURITY_MAX_SID_SIZE> bytes;

    // Whether a SID, given by its checked bytes, is one RID in this domain.
    bool holds(const BYTE* sid) const {
        const BYTE count = bytes[1];
        if (sid[1] != count + 1 || std::memcmp(sid + 2, bytes.data() + 2, 6) != 0) return false;
        for (std::size_t at = 8; at < sid_length(count); at += 4)
            if (std::memcmp(sid + at, bytes.data() + at, 4) != 0) return false;
        return true;
    }
};
DomainLayout domain_layout();

// One of the two-letter SDDL aliases, in either case.
std::optional<Sid> sid_from_alias(std::wstring_view letters);
// The row of such an alias; nullptr when the letters name none.
const WellKnownSid* alias_row(std::wstring_view letters);
// The same by the letter_pair() number of its letters (sddl_letters.h).
const WellKnownSid* alias_row(int letter_pair);
// The alias SDDL writes for this SID, if it has one.
std::optional<std::wstring_view> sid_alias(const Sid& sid);

}  // namespace winsim::security
