#include "winsim/security/sddl.h"

#include "winsim/security/sddl_tables.h"
#include "winsim/security/well_known_sids.h"

#include <cwchar>

namespace winsim::security::sddl {

namespace {

std::wstring_view ace_type_text(BYTE type) {
    for (const auto& alias : ace_types())
        if (alias.type == type) return alias.text;
    return {};
}

std::wstring format_ace_flags(BYTE flags) {
    std::wstring text;
    const auto table = ace_flags().first(kWrittenAceFlags);
    for (const auto& flag : table)
        if (flags & flag.value) text += flag.text;
    return text;
}

std::wstring format_acl_section(const SecurityDescriptor& sd, bool dacl, bool (*wanted)(BYTE)) {
    std::wstring text;
    for (const auto& flag : acl_flags())
        if (sd.control & (dacl ? flag.dacl_bit : flag.sacl_bit)) text += flag.text;
    const auto& acl = dacl ? sd.dacl : sd.sacl;
    if (!acl) return text + std::wstring(kNullAcl);
    for (const Ace& ace : acl->aces) {
        if (!wanted(ace.type)) continue;
        text += L'(';
        text += ace_type_text(ace.type);
        text += L';';
        text += format_ace_flags(ace.flags);
        text += L';';
        text += format_mask(ace.mask, ace.type);
        text += L';';
        if (is_object_ace_type(ace.type) && (ace.object_flags & ACE_OBJECT_TYPE_PRESENT))
            text += format_guid(ace.object_type);
        text += L';';
        if (is_object_ace_type(ace.type) && (ace.object_flags & ACE_INHERITED_OBJECT_TYPE_PRESENT))
            text += format_guid(ace.inherited_object_type);
        text += L';';
        text += format_sid(ace.sid);
        text += L')';
    }
    return text;
}

bool any_type(BYTE) { return true; }
bool label_type(BYTE type) { return type == SYSTEM_MANDATORY_LABEL_ACE_TYPE; }
bool scope_type(BYTE type) { return type == SYSTEM_SCOPED_POLICY_ID_ACE_TYPE; }
bool label_or_scope_type(BYTE type) { return label_type(type) || scope_type(type); }

// An ACL holding an entry that SDDL cannot write (callback, compound or unknown types).
bool has_unwritable_ace(const std::optional<Acl>& acl) {
    if (!acl) return false;
    for (const Ace& ace : acl->aces)
        if (ace_type_text(ace.type).empty()) return true;
    return false;
}

}  // namespace

std::wstring format_mask(ACCESS_MASK mask, BYTE ace_type) {
    if (mask == 0) return {};
    if (ace_type == SYSTEM_MANDATORY_LABEL_ACE_TYPE && (mask & ~SYSTEM_MANDATORY_LABEL_VALID_MASK) == 0) {
        std::wstring text;
        for (const auto& letter : label_policy_letters())
            if (mask & letter.value) text += letter.text;
        return text;
    }
    for (const auto& alias : full_mask_aliases())
        if (alias.value == mask) return std::wstring(alias.text);
    std::wstring text;
    ACCESS_MASK covered = 0;
    for (const auto& letter : rights_letters()) {
        if (mask & letter.value) {
            text += letter.text;
            covered |= letter.value;
        }
    }
    if (covered == mask) return text;
    wchar_t hex[16];
    std::swprintf(hex, 16, L"0x%x", mask);
    return hex;
}

std::wstring format_sid(const Sid& sid) {
    if (auto alias = sid_alias(sid)) return std::wstring(*alias);
    return sid.str();
}

std::wstring format_guid(const GUID& g) {
    wchar_t text[40];
    std::swprintf(text, 40, L"%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return text;
}

std::variant<std::wstring, DWORD> format(const SecurityDescriptor& sd, SECURITY_INFORMATION information) {
    std::wstring text;
    if ((information & OWNER_SECURITY_INFORMATION) && sd.owner) text += L"O:" + format_sid(*sd.owner);
    if ((information & GROUP_SECURITY_INFORMATION) && sd.group) text += L"G:" + format_sid(*sd.group);
    if ((information & DACL_SECURITY_INFORMATION) && sd.dacl_present()) {
        if (has_unwritable_ace(sd.dacl)) return DWORD{ERROR_INVALID_ACL};
        text += L"D:" + format_acl_section(sd, true, any_type);
    }
    // Without SACL access, the label and scope entries may still be asked for on their own.
    bool (*wanted)(BYTE) = nullptr;
    if (information & SACL_SECURITY_INFORMATION)
        wanted = any_type;
    else if ((information & LABEL_SECURITY_INFORMATION) && (information & SCOPE_SECURITY_INFORMATION))
        wanted = label_or_scope_type;
    else if (information & LABEL_SECURITY_INFORMATION)
        wanted = label_type;
    else if (information & SCOPE_SECURITY_INFORMATION)
        wanted = scope_type;
    if (wanted && sd.sacl_present()) {
        if (has_unwritable_ace(sd.sacl)) return DWORD{ERROR_INVALID_ACL};
        text += L"S:" + format_acl_section(sd, false, wanted);
    }
    return text;
}

}  // namespace winsim::security::sddl
