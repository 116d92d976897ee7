// Every ACE type the model reads, with what each one is: its SDDL letters, whether it is an
// object ACE, how the access check treats it, which ACL it belongs in and the ACL revision
// it needs.
#pragma once

#include <winsim/api/security.h>

#include <iterator>
#include <string_view>

namespace winsim::security {

enum class AceKind {
    Allow,        // grants in a DACL
    Deny,         // refuses in a DACL
    Unevaluated,  // a callback condition is never evaluated: it grants nothing, audits nothing
    Audit,        // asks for an audit in a SACL
    Alarm,
    Label,  // the mandatory integrity label
    Attribute,
    Scope,
};

enum class AclKind { Dacl, Sacl };

struct AceType {
    BYTE type;
    std::wstring_view sddl;  // empty when SDDL has no form it reads and writes
    bool object;             // Flags and two optional GUIDs between the mask and the SID
    AceKind kind;
    AclKind acl;
    BYTE minimum_revision;
};

namespace detail {
using enum AceKind;
using enum AclKind;
inline constexpr BYTE kPlain = ACL_REVISION2;
inline constexpr BYTE kDs = ACL_REVISION_DS;

// Indexed by type. A denying callback entry still refuses: a condition the model cannot
// evaluate must not open what it would have closed.
inline constexpr AceType kAceTypes[] = {
    {ACCESS_ALLOWED_ACE_TYPE, L"A", false, Allow, Dacl, kPlain},
    {ACCESS_DENIED_ACE_TYPE, L"D", false, Deny, Dacl, kPlain},
    {SYSTEM_AUDIT_ACE_TYPE, L"AU", false, Audit, Sacl, kPlain},
    {SYSTEM_ALARM_ACE_TYPE, L"AL", false, Alarm, Sacl, kPlain},
    {ACCESS_ALLOWED_COMPOUND_ACE_TYPE, L"", false, Unevaluated, Dacl, 0},  // not read: see ace_type()
    {ACCESS_ALLOWED_OBJECT_ACE_TYPE, L"OA", true, Allow, Dacl, kDs},
    {ACCESS_DENIED_OBJECT_ACE_TYPE, L"OD", true, Deny, Dacl, kDs},
    {SYSTEM_AUDIT_OBJECT_ACE_TYPE, L"OU", true, Audit, Sacl, kDs},
    {SYSTEM_ALARM_OBJECT_ACE_TYPE, L"OL", true, Alarm, Sacl, kDs},
    {ACCESS_ALLOWED_CALLBACK_ACE_TYPE, L"", false, Unevaluated, Dacl, kPlain},
    {ACCESS_DENIED_CALLBACK_ACE_TYPE, L"", false, Deny, Dacl, kPlain},
    {ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE, L"", true, Unevaluated, Dacl, kDs},
    {ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE, L"", true, Deny, Dacl, kDs},
    {SYSTEM_AUDIT_CALLBACK_ACE_TYPE, L"", false, Unevaluated, Sacl, kPlain},
    {SYSTEM_ALARM_CALLBACK_ACE_TYPE, L"", false, Unevaluated, Sacl, kPlain},
    {SYSTEM_AUDIT_CALLBACK_OBJECT_ACE_TYPE, L"", true, Unevaluated, Sacl, kDs},
    {SYSTEM_ALARM_CALLBACK_OBJECT_ACE_TYPE, L"", true, Unevaluated, Sacl, kDs},
    {SYSTEM_MANDATORY_LABEL_ACE_TYPE, L"ML", false, Label, Sacl, kPlain},
    {SYSTEM_RESOURCE_ATTRIBUTE_ACE_TYPE, L"", false, Attribute, Sacl, kPlain},
    {SYSTEM_SCOPED_POLICY_ID_ACE_TYPE, L"SP", false, Scope, Sacl, kPlain},
};

consteval bool indexed_by_type() {
    for (std::size_t i = 0; i < std::size(kAceTypes); ++i)
        if (kAceTypes[i].type != i) return false;
    return true;
}
static_assert(indexed_by_type());
}  // namespace detail

// The entry of a type, or null for types the model does not read (compound, unknown).
inline const AceType* ace_type(BYTE type) {
    // Compound entries carry a server SID before the client's; the model does not read them.
    if (type >= std::size(detail::kAceTypes) || type == ACCESS_ALLOWED_COMPOUND_ACE_TYPE) return nullptr;
    return &detail::kAceTypes[type];
}

inline bool is_object_ace_type(BYTE type) {
    const AceType* t = ace_type(type);
    return t && t->object;
}

}  // namespace winsim::security
