// A SID as a value: its identifier authority and sub-authorities, with the binary layout. The
// sub-authorities are held in place, so a SID costs no allocation.
#pragma once

#include <winsim/api/security.h>

#include <algorithm>
#include <array>
#include <compare>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace winsim::security {

// The length of a binary SID: the revision, the count and the authority, then each
// sub-authority. The one rule every reader and writer of the layout uses.
inline constexpr std::size_t kSidHeaderLength = 8;
constexpr std::size_t sid_length(std::size_t sub_authority_count) {
    return kSidHeaderLength + 4 * sub_authority_count;
}
// The length a binary SID claims by its count, read from the count byte alone.
inline std::size_t sid_length(const void* sid) { return sid_length(static_cast<const BYTE*>(sid)[1]); }

class Sid {
public:
    Sid() = default;
    // At most SID_MAX_SUB_AUTHORITIES are kept.
    Sid(uint64_t authority, std::span<const uint32_t> sub_authorities);
    Sid(uint64_t authority, const std::vector<uint32_t>& sub_authorities)
        : Sid(authority, std::span<const uint32_t>(sub_authorities)) {}
    Sid(uint64_t authority, std::initializer_list<uint32_t> sub_authorities)
        : Sid(authority, std::span<const uint32_t>(sub_authorities.begin(), sub_authorities.size())) {}

    // Reads a binary SID of revision 1 with at most 15 sub-authorities from at most
    // `available` bytes; empty when it is not a valid SID.
    static std::optional<Sid> from_bytes(const void* data, std::size_t available = SECURITY_MAX_SID_SIZE);

    uint64_t authority() const { return authority_; }
    std::span<const uint32_t> sub_authorities() const { return {sub_.data(), count_}; }
    uint32_t rid() const { return count_ == 0 ? 0 : sub_[count_ - 1]; }
    // This SID with one more sub-authority.
    Sid with_rid(uint32_t rid) const;
    // For readers that learn a SID number by number: reset() makes it `authority` alone, and
    // append() adds a sub-authority, false when there are SID_MAX_SUB_AUTHORITIES already.
    void reset(uint64_t authority) {
        authority_ = authority & 0xFFFFFFFFFFFFull;
        count_ = 0;
        sub_.fill(0);
    }
    bool append(uint32_t sub_authority) {
        if (count_ == SID_MAX_SUB_AUTHORITIES) return false;
        sub_[count_++] = sub_authority;
        return true;
    }
    // True when this SID is `domain` followed by exactly one more sub-authority.
    bool is_in_domain(const Sid& domain) const;

    std::size_t size() const { return sid_length(count_); }
    void write(void* destination) const;  // exactly size() bytes
    std::vector<BYTE> bytes() const;

    // The S-1-… text form, as ConvertSidToStringSidW writes it.
    std::wstring str() const;

    // Only the sub-authorities in use: the access check compares a token's SIDs on every call.
    friend bool operator==(const Sid& a, const Sid& b) {
        if (a.authority_ != b.authority_ || a.count_ != b.count_) return false;
        for (std::size_t i = 0; i < a.count_; ++i)
            if (a.sub_[i] != b.sub_[i]) return false;
        return true;
    }
    friend std::strong_ordering operator<=>(const Sid& a, const Sid& b) {
        if (auto c = a.authority_ <=> b.authority_; c != 0) return c;
        const auto x = a.sub_authorities(), y = b.sub_authorities();
        return std::lexicographical_compare_three_way(x.begin(), x.end(), y.begin(), y.end());
    }

private:
    uint64_t authority_ = 0;
    uint8_t count_ = 0;
    std::array<uint32_t, SID_MAX_SUB_AUTHORITIES> sub_{};
};

// Well-known SIDs the model refers to by meaning. Each is a row of the one table of
// well-known SIDs (well_known_sids.cpp), which alone writes their numbers.
namespace well_known {
Sid everyone();
Sid anonymous();  // the anonymous logon, S-1-5-7
Sid local();
Sid console_logon();
Sid creator_owner();
Sid creator_group();
Sid owner_rights();
Sid interactive();
Sid authenticated_users();
Sid restricted();
Sid this_organization();
Sid local_account();
Sid local_account_and_administrator();
Sid local_system();
Sid ntlm_authentication();
Sid builtin_domain();  // S-1-5-32, whose RIDs are the built-in groups
Sid builtin_administrators();
Sid builtin_users();
// The label of an integrity level (S-1-16-level) and a logon session's SID (S-1-5-5-high-low).
Sid mandatory_label(uint32_t rid);
Sid logon_session(uint32_t high, uint32_t low);
}  // namespace well_known

}  // namespace winsim::security
