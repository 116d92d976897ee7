// Views of the binary layouts where they lie in the caller's memory: a SID, an ACE, an ACL
// and a descriptor in either layout. A view is made only by reading its bytes once and
// checking every size, offset and count against the block (but for the entries of an
// UncheckedAcl, checked as they are walked); afterwards its accessors read fields with byte
// copies, at any alignment, and never leave the checked bytes.
#pragma once

#include "winsim/security/ace_types.h"
#include "winsim/security/descriptor.h"
#include "winsim/security/layout_fields.h"

#include <array>
#include <cstddef>
#include <iterator>
#include <optional>

namespace winsim::security {

// By type: the lowest ACL revision that may hold it; above any revision for the types the
// model does not read, so one comparison refuses both.
namespace detail {
inline constexpr std::array<BYTE, 256> kMinimumRevision = [] {
    std::array<BYTE, 256> table{};
    table.fill(0xFF);
    for (const AceType& t : kAceTypes)  // the types ace_type() reads
        if (t.type != ACCESS_ALLOWED_COMPOUND_ACE_TYPE) table[t.type] = t.minimum_revision;
    return table;
}();
}  // namespace detail

// The rest of ace_fits for a plain allow or deny, the most common entry, inside `available`
// bytes of which 16 may be read: the SID's header, then the sub-authorities it announces,
// inside the ACE, inside what is available, in whole DWORDs. The revision and a count of at
// most 15 are one test of the header's two bytes.
inline bool sid_and_size_fit(const BYTE* p, std::size_t at, std::size_t available) {
    static_assert(SID_REVISION == 1 && SID_MAX_SUB_AUTHORITIES == 15);
    const std::size_t ace_size = layout::read16(p + 2);
    const bool sid_header = (layout::read16(p + at) & 0xF0FF) == SID_REVISION;
    const std::size_t needed = at + 8 + 4 * std::size_t{p[at + 1]};
    return sid_header && ace_size >= needed && ace_size <= available && ace_size % 4 == 0;
}

// Every ACE holds its header, a mask and a SID's header: 16 bytes, which may all be read once
// this many are available.
inline constexpr std::size_t kShortestAce = 16;

// Whether the bytes at `p` hold an ACE inside `available` bytes, of a type an ACL of
// `revision` may hold: a size that is a multiple of four, and the GUIDs and SID its type and
// flags announce inside that size. Inline: the access check runs it on every entry it walks.
inline bool ace_fits(const BYTE* p, std::size_t available, BYTE revision = MAX_ACL_REVISION) {
    if (available < kShortestAce) return false;
    // Plain allows and denies fit every ACL revision and carry no GUIDs.
    static_assert(ACCESS_ALLOWED_ACE_TYPE == 0 && ACCESS_DENIED_ACE_TYPE == 1 &&
                  detail::kMinimumRevision[ACCESS_ALLOWED_ACE_TYPE] <= MIN_ACL_REVISION &&
                  detail::kMinimumRevision[ACCESS_DENIED_ACE_TYPE] <= MIN_ACL_REVISION);
    if (p[0] <= ACCESS_DENIED_ACE_TYPE) return sid_and_size_fit(p, 8, available);
    if (revision < detail::kMinimumRevision[p[0]]) return false;
    std::size_t at = 8;
    if (detail::kAceTypes[p[0]].object) {
        const DWORD flags = layout::read32(p + at);
        at += 4 + (flags & ACE_OBJECT_TYPE_PRESENT ? sizeof(GUID) : 0) +
              (flags & ACE_INHERITED_OBJECT_TYPE_PRESENT ? sizeof(GUID) : 0);
        // The SID's header may lie past the first 16 bytes.
        const std::size_t ace_size = layout::read16(p + 2);
        if (ace_size < at + 8 || ace_size > available) return false;
    }
    return sid_and_size_fit(p, at, available);
}

class SidView {
public:
    // A SID of revision 1 with at most 15 sub-authorities inside `available` bytes.
    static std::optional<SidView> read(const BYTE* data, std::size_t available) {
        if (!data || available < 8 || data[0] != SID_REVISION || data[1] > SID_MAX_SUB_AUTHORITIES ||
            available < sid_length(data[1]))
            return std::nullopt;
        return SidView(data);
    }

    const BYTE* data() const { return p_; }
    std::size_t size() const { return sid_length(p_[1]); }
    std::size_t count() const { return p_[1]; }
    uint64_t authority() const;
    uint32_t sub_authority(std::size_t i) const { return layout::read32(p_ + sid_length(i)); }
    uint32_t rid() const { return count() ? sub_authority(count() - 1) : 0; }
    Sid to_sid() const;

    bool operator==(const SidView& other) const;
    bool operator==(const Sid& sid) const;

private:
    friend class AceView;
    explicit SidView(const BYTE* p) : p_(p) {}
    const BYTE* p_;
};

class AceView {
public:
    explicit AceView(const BYTE* p) : p_(p) {}  // over bytes an AclView has checked
    // One ACE of at most `available` bytes: a type the model reads, a size that is a multiple
    // of four, and the GUIDs and SID its type and flags announce inside that size.
    static std::optional<AceView> read(const BYTE* data, std::size_t available);

    BYTE type() const { return p_[0]; }
    BYTE flags() const { return p_[1]; }
    std::size_t size() const { return layout::read16(p_ + 2); }
    ACCESS_MASK mask() const { return layout::read32(p_ + 4); }
    // A checked ACE is of a type the table holds.
    const AceType& info() const { return detail::kAceTypes[type()]; }
    bool inherit_only() const { return (flags() & INHERIT_ONLY_ACE) != 0; }
    // Object ACEs only.
    DWORD object_flags() const { return layout::read32(p_ + 8); }
    std::optional<GUID> object_type() const;
    std::optional<GUID> inherited_object_type() const;
    SidView sid() const { return SidView(p_ + sid_offset()); }
    // The SID of an ACE known not to be an object ACE: right after the mask.
    SidView plain_sid() const { return SidView(p_ + 8); }
    Ace to_ace() const;

    const BYTE* data() const { return p_; }

private:
    std::size_t sid_offset() const {
        if (!info().object) return 8;
        const DWORD flags = object_flags();
        return 12 + (flags & ACE_OBJECT_TYPE_PRESENT ? sizeof(GUID) : 0) +
               (flags & ACE_INHERITED_OBJECT_TYPE_PRESENT ? sizeof(GUID) : 0);
    }
    const BYTE* p_;
};

class AclView {
public:
    // Checks the header, the declared size against `available` and every ACE as IsValidAcl
    // does.
    static std::optional<AclView> read(const BYTE* data, std::size_t available);
    // Only the header and the declared size against `available`.
    static bool header_fits(const BYTE* data, std::size_t available);
    // Whether the `left` entries from offset `at` of the ACL at `data`, whose header fits, are
    // all valid; `at` is left past the last one read.
    static bool entries_fit(const BYTE* data, std::size_t& at, std::size_t left);

    BYTE revision() const { return p_[0]; }
    std::size_t size() const { return layout::read16(p_ + 2); }
    std::size_t count() const { return layout::read16(p_ + 4); }
    const BYTE* data() const { return p_; }

    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = AceView;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = AceView;

        iterator() = default;
        explicit iterator(const BYTE* p, std::size_t left) : p_(p), left_(left) {}
        AceView operator*() const { return AceView(p_); }
        iterator& operator++() {
            p_ += layout::read16(p_ + 2);
            --left_;
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const iterator& other) const { return left_ == other.left_; }

    private:
        const BYTE* p_ = nullptr;
        std::size_t left_ = 0;
    };
    iterator begin() const { return iterator(p_ + sizeof(ACL), count()); }
    iterator end() const { return iterator(nullptr, 0); }

    Acl to_acl() const;
    // The ACL as the model writes it: the same entries and size, reserved fields and unused
    // room zeroed, object flags beyond the two GUID bits dropped.
    void write_normalized(BYTE* destination) const;

private:
    explicit AclView(const BYTE* p) : p_(p) {}
    const BYTE* p_;
};

namespace detail {
struct DescriptorParts;
}  // namespace detail

class DescriptorView {
public:
    // A descriptor in either layout. A self-relative one lies within `available` bytes; when
    // the caller gives no size, each part must begin within the header and the parts before
    // it, so that no offset reaches past what the parts themselves can fill.
    static std::optional<DescriptorView> read(const void* data, std::size_t available = SIZE_MAX);

    // As Windows keeps it, SE_SELF_RELATIVE aside.
    SECURITY_DESCRIPTOR_CONTROL control() const { return control_; }
    bool dacl_present() const { return (control_ & SE_DACL_PRESENT) != 0; }
    bool sacl_present() const { return (control_ & SE_SACL_PRESENT) != 0; }
    const std::optional<SidView>& owner() const { return owner_; }
    const std::optional<SidView>& group() const { return group_; }
    // Empty for an absent ACL and for a null one; dacl_present() tells them apart.
    const std::optional<AclView>& dacl() const { return dacl_; }
    const std::optional<AclView>& sacl() const { return sacl_; }

    std::size_t self_relative_size() const;
    // Writes self_relative_size() bytes: the header, then SACL, DACL, owner and group.
    void write_self_relative(BYTE* destination) const;
    SecurityDescriptor to_model() const;

private:
    explicit DescriptorView(const detail::DescriptorParts& parts);
    SECURITY_DESCRIPTOR_CONTROL control_ = 0;
    std::optional<SidView> owner_, group_;
    std::optional<AclView> dacl_, sacl_;
};

// An ACL whose header and size have been checked and whose entries have not: each entry is
// checked as a walk comes to it, so that an access check reads a caller's ACL once. It has no
// count, size, copy or model, which would need the entries checked first.
class UncheckedAcl {
public:
    // The header and the declared size against `available`.
    static std::optional<UncheckedAcl> read(const BYTE* data, std::size_t available);
    explicit UncheckedAcl(const AclView& checked) : p_(checked.data()) {}

    // The entries in order, each checked before it is read: next() moves to the following
    // one and is false at the end or at an invalid one, which invalid() then tells.
    class Walk {
    public:
        explicit Walk(const BYTE* acl)
            : p_(acl + sizeof(ACL)), end_(acl + layout::read16(acl + 2)), left_(layout::read16(acl + 4)),
              revision_(acl[0]) {}

        bool next() {
            if (left_ == 0) return false;
            if (!ace_fits(p_, static_cast<std::size_t>(end_ - p_), revision_)) {
                invalid_ = true;
                left_ = 0;
                return false;
            }
            current_ = p_;
            p_ += layout::read16(p_ + 2);
            --left_;
            return true;
        }
        // The entry next() moved to.
        AceView ace() const { return AceView(current_); }
        bool invalid() const { return invalid_; }

    private:
        const BYTE* p_;
        const BYTE* end_;
        const BYTE* current_ = nullptr;
        std::size_t left_;
        BYTE revision_;
        bool invalid_ = false;
    };
    Walk walk() const { return Walk(p_); }
    // Whether every entry is valid, for a reader that stops before a walk would have told.
    bool entries_valid() const;

private:
    explicit UncheckedAcl(const BYTE* p) : p_(p) {}
    const BYTE* p_;
};

// A caller's descriptor read for an access check and nothing else: its owner, group and SACL
// checked as DescriptorView checks them, its DACL only as far as its header (UncheckedAcl).
// It cannot be sized, written or made a model, and no DescriptorView comes from it: those
// need every part checked.
class DescriptorForAccessCheck {
public:
    // As DescriptorView::read, but for the DACL's entries.
    static std::optional<DescriptorForAccessCheck> read(const void* data, std::size_t available = SIZE_MAX);
    explicit DescriptorForAccessCheck(const DescriptorView& checked);

    SECURITY_DESCRIPTOR_CONTROL control() const { return control_; }
    bool dacl_present() const { return (control_ & SE_DACL_PRESENT) != 0; }
    bool sacl_present() const { return (control_ & SE_SACL_PRESENT) != 0; }
    const std::optional<SidView>& owner() const { return owner_; }
    const std::optional<SidView>& group() const { return group_; }
    const std::optional<AclView>& sacl() const { return sacl_; }
    // Empty for an absent DACL and for a null one; dacl_present() tells them apart.
    const std::optional<UncheckedAcl>& dacl() const { return dacl_; }

private:
    explicit DescriptorForAccessCheck(const detail::DescriptorParts& parts);
    SECURITY_DESCRIPTOR_CONTROL control_ = 0;
    std::optional<SidView> owner_, group_;
    std::optional<AclView> sacl_;
    std::optional<UncheckedAcl> dacl_;
};

// A model descriptor's self-relative bytes, for a view. The model's ACLs may hold object
// entries under a plain revision, which the binary rules refuse; no reader through a view
// depends on the revision, so the copy carries the highest.
std::vector<BYTE> viewable_bytes(const SecurityDescriptor& descriptor);

}  // namespace winsim::security
