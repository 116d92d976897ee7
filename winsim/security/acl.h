// ACEs and ACLs as values, with their binary layouts.
#pragma once

#include "winsim/security/ace_types.h"
#include "winsim/security/sid.h"

#include <optional>
#include <span>
#include <vector>

namespace winsim::security {

struct Ace {
    BYTE type = ACCESS_ALLOWED_ACE_TYPE;
    BYTE flags = 0;
    ACCESS_MASK mask = 0;
    DWORD object_flags = 0;  // object ACE types only: ACE_*_PRESENT
    GUID object_type{};
    GUID inherited_object_type{};
    Sid sid;
    std::vector<BYTE> application_data;  // bytes after the SID (conditions, attributes, padding)

    std::size_t size() const;  // the AceSize it serializes to, a multiple of 4
    void write(BYTE* destination) const;

    friend bool operator==(const Ace&, const Ace&);
};

struct Acl {
    BYTE revision = ACL_REVISION;
    std::vector<Ace> aces;
    std::size_t free_bytes = 0;  // room the declared AclSize holds beyond the ACEs

    std::size_t size() const;  // header plus every ACE
    // Whether its AclSize and AceCount, and each ACE's AceSize, fit their 16 bits; an ACL that
    // does not has no binary layout, and Windows refuses to build it (ERROR_INVALID_PARAMETER).
    bool fits_layout() const;
    void write(BYTE* destination) const;
    std::vector<BYTE> bytes() const;

    friend bool operator==(const Acl&, const Acl&) = default;
};

// Appends `ace` to the ACL in the caller's buffer at `acl`, raising the ACL's revision to
// `revision` when that is higher: ERROR_SUCCESS, or Windows' error with the ACL unchanged (an
// invalid ACL, a revision no ACL has or below what the ACE's type needs, no room left).
DWORD append_ace(void* acl, DWORD revision, const Ace& ace);
// Removes entry `index` of the valid ACL in the caller's buffer; false when there is none.
bool delete_ace(void* acl, std::size_t index);
// Where the free space of the valid ACL in the caller's buffer starts, as an offset.
std::size_t used_bytes(const void* acl);

// One change SetEntriesInAcl makes for one trustee.
struct ExplicitChange {
    enum class Mode { Grant, Set, Deny, Revoke, AuditSuccess, AuditFailure, AuditBoth };
    Mode mode = Mode::Grant;
    ACCESS_MASK mask = 0;
    BYTE inheritance = 0;  // ACE inheritance flags
    Sid sid;
    // An object trustee's change makes object entries, with the GUIDs `objects_present` names.
    bool object = false;
    DWORD objects_present = 0;
    GUID object_type{};
    GUID inherited_object_type{};
};
// `old` with the changes merged in, as SetEntriesInAcl makes it: new deny entries first, new
// allow entries just before the old allow entries, an entry of the same trustee, type, flags
// and object types widened rather than repeated; inherited entries are never removed or
// widened. A plain trustee's set and revoke reach its object entries too; an object trustee's
// only its object entries of the same object types. An object entry raises the revision to
// ACL_REVISION_DS.
Acl merge_changes(const Acl& old, std::span<const ExplicitChange> changes);

// Reads one ACE of at most `available` bytes; empty when malformed.
std::optional<Ace> parse_ace(const BYTE* data, std::size_t available);
// Reads an ACL, checking its header, its declared size against `available` and every ACE.
std::optional<Acl> parse_acl(const void* data, std::size_t available);

}  // namespace winsim::security
