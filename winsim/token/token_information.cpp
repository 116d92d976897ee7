#include "winsim/token/token_information.h"

#include "winsim/token/record_layout.h"

#include <algorithm>
#include <cstddef>

namespace winsim::token {

namespace {

// Each reads the token with its changing state held (`held`), so one call measures and writes
// one state.
using Writer = DWORD (*)(const Token&, const Token::HeldConst&, RecordLayout&);

// Space a token keeps for its default DACL and primary group, as Windows reports it.
constexpr DWORD kDynamicPart = 1024;

template <class T>
DWORD put(RecordLayout& out, T value) {
    *out.add<T>() = value;
    return ERROR_SUCCESS;
}

SID_AND_ATTRIBUTES entry(RecordLayout& out, const SidAndAttributes& s) {
    return {out.add_sid(s.sid), s.attributes};
}

// Fills an array already laid out; the SIDs follow it.
void put_sid_array(RecordLayout& out, const std::vector<SidAndAttributes>& list,
                   SID_AND_ATTRIBUTES* entries) {
    for (std::size_t i = 0; i < list.size(); ++i) entries[i] = entry(out, list[i]);
}

DWORD put_groups(RecordLayout& out, const std::vector<SidAndAttributes>& list) {
    auto* record =
        out.add_with_array<TOKEN_GROUPS, SID_AND_ATTRIBUTES>(offsetof(TOKEN_GROUPS, Groups), list.size());
    record->GroupCount = static_cast<DWORD>(list.size());
    put_sid_array(out, list, record->Groups);
    return ERROR_SUCCESS;
}

DWORD write_user(const Token& t, const Token::HeldConst&, RecordLayout& out) {
    auto* record = out.add<TOKEN_USER>();
    record->User = entry(out, t.user);
    return ERROR_SUCCESS;
}

DWORD write_groups(const Token& t, const Token::HeldConst&, RecordLayout& out) {
    return put_groups(out, t.groups);
}

DWORD write_restricted_sids(const Token& t, const Token::HeldConst&, RecordLayout& out) {
    return put_groups(out, t.restricted_sids);
}

DWORD write_logon_sid(const Token& t, const Token::HeldConst&, RecordLayout& out) {
    std::vector<SidAndAttributes> logon;
    for (const auto& g : t.groups) {
        if ((g.attributes & SE_GROUP_LOGON_ID) == SE_GROUP_LOGON_ID) logon.push_back(g);
    }
    if (logon.empty()) return ERROR_NOT_FOUND;
    return put_groups(out, logon);
}

DWORD write_privileges(const Token&, const Token::HeldConst& held, RecordLayout& out) {
    auto* record = out.add_with_array<TOKEN_PRIVILEGES, LUID_AND_ATTRIBUTES>(
        offsetof(TOKEN_PRIVILEGES, Privileges), held.privileges().size());
    record->PrivilegeCount = static_cast<DWORD>(held.privileges().size());
    LUID_AND_ATTRIBUTES* entries = record->Privileges;
    for (std::size_t i = 0; i < held.privileges().size(); ++i)
        entries[i] = {held.privileges()[i].luid, held.privileges()[i].attributes};
    return ERROR_SUCCESS;
}

DWORD write_owner(const Token& t, const Token::HeldConst&, RecordLayout& out) {
    auto* record = out.add<TOKEN_OWNER>();
    record->Owner = out.add_sid(t.owner);
    return ERROR_SUCCESS;
}

DWORD write_primary_group(const Token& t, const Token::HeldConst&, RecordLayout& out) {
    auto* record = out.add<TOKEN_PRIMARY_GROUP>();
    record->PrimaryGroup = out.add_sid(t.primary_group);
    return ERROR_SUCCESS;
}

DWORD write_default_dacl(const Token& t, const Token::HeldConst&, RecordLayout& out) {
    auto* record = out.add<TOKEN_DEFAULT_DACL>();
    record->DefaultDacl = t.default_dacl ? out.add_acl(*t.default_dacl) : nullptr;
    return ERROR_SUCCESS;
}

DWORD write_type(const Token& t, const Token::HeldConst&, RecordLayout& out) { return put(out, t.type); }

DWORD write_impersonation_level(const Token& t, const Token::HeldConst&, RecordLayout& out) {
    if (t.type != TokenImpersonation) return ERROR_INVALID_PARAMETER;
    return put(out, t.impersonation_level);
}

DWORD write_statistics(const Token& t, const Token::HeldConst& held, RecordLayout& out) {
    auto* record = out.add<TOKEN_STATISTICS>();
    record->TokenId = t.token_id;
    record->AuthenticationId = t.authentication_id;
    record->ExpirationTime.QuadPart = 0x7FFFFFFFFFFFFFFF;  // never expires
    record->TokenType = t.type;
    record->ImpersonationLevel = t.impersonation_level;
    const std::size_t dynamic_used = t.primary_group.size() + (t.default_dacl ? t.default_dacl->size() : 0);
    record->DynamicCharged = kDynamicPart;
    record->DynamicAvailable =
        dynamic_used < kDynamicPart ? static_cast<DWORD>(kDynamicPart - dynamic_used) : 0;
    record->GroupCount = static_cast<DWORD>(t.groups.size());
    record->PrivilegeCount = static_cast<DWORD>(held.privileges().size());
    record->ModifiedId = held.modified_id();
    return ERROR_SUCCESS;
}

DWORD write_session_id(const Token& t, const Token::HeldConst&, RecordLayout& out) {
    return put<DWORD>(out, t.session_id);
}

DWORD write_groups_and_privileges(const Token& t, const Token::HeldConst& held, RecordLayout& out) {
    auto* record = out.add<TOKEN_GROUPS_AND_PRIVILEGES>();
    // Each part is its array followed by the SIDs it points to; its length covers both. An
    // empty part takes no room and points nowhere.
    auto sid_part = [&](const std::vector<SidAndAttributes>& list, DWORD& count, DWORD& length,
                        PSID_AND_ATTRIBUTES& entries) {
        count = static_cast<DWORD>(list.size());
        length = 0;
        entries = nullptr;
        if (list.empty()) return;
        entries = out.add_array<SID_AND_ATTRIBUTES>(list.size());
        const std::size_t start = out.size() - sizeof(SID_AND_ATTRIBUTES) * list.size();
        put_sid_array(out, list, entries);
        length = static_cast<DWORD>(out.size() - start);
    };
    sid_part(t.groups, record->SidCount, record->SidLength, record->Sids);
    sid_part(t.restricted_sids, record->RestrictedSidCount, record->RestrictedSidLength,
             record->RestrictedSids);
    record->Privileges =
        held.privileges().empty() ? nullptr : out.add_array<LUID_AND_ATTRIBUTES>(held.privileges().size());
    for (std::size_t i = 0; i < held.privileges().size(); ++i) {
        record->Privileges[i] = {held.privileges()[i].luid, held.privileges()[i].attributes};
    }
    record->PrivilegeCount = static_cast<DWORD>(held.privileges().size());
    record->PrivilegeLength = static_cast<DWORD>(sizeof(LUID_AND_ATTRIBUTES) * held.privileges().size());
    record->AuthenticationId = t.authentication_id;
    return ERROR_SUCCESS;
}

DWORD write_elevation_type(const Token& t, const Token::HeldConst&, RecordLayout& out) {
    return put(out, t.elevation_type);
}

DWORD write_elevation(const Token& t, const Token::HeldConst&, RecordLayout& out) {
    return put(out, TOKEN_ELEVATION{t.elevated ? 1u : 0u});
}

DWORD write_has_restrictions(const Token& t, const Token::HeldConst&, RecordLayout& out) {
    return put<DWORD>(out, t.filtered || !t.restricted_sids.empty());
}

DWORD write_integrity_level(const Token& t, const Token::HeldConst&, RecordLayout& out) {
    // A token without a label is treated as untrusted.
    static const SidAndAttributes untrusted{
        security::well_known::mandatory_label(SECURITY_MANDATORY_UNTRUSTED_RID),
        SE_GROUP_INTEGRITY | SE_GROUP_INTEGRITY_ENABLED};
    const SidAndAttributes* label = integrity_label(t);
    auto* record = out.add<TOKEN_MANDATORY_LABEL>();
    record->Label = entry(out, label ? *label : untrusted);
    return ERROR_SUCCESS;
}

DWORD write_mandatory_policy(const Token& t, const Token::HeldConst&, RecordLayout& out) {
    return put(out, TOKEN_MANDATORY_POLICY{t.mandatory_policy});
}

DWORD write_source(const Token& t, const Token::HeldConst&, RecordLayout& out) {
    auto* record = out.add<TOKEN_SOURCE>();
    std::copy(t.source_name.begin(), t.source_name.end(), record->SourceName);
    record->SourceIdentifier = t.source_id;
    return ERROR_SUCCESS;
}

// No per-user audit policy is ever set on a token here.
DWORD write_audit_policy(const Token&, const Token::HeldConst&, RecordLayout& out) {
    return put(out, TOKEN_AUDIT_POLICY{});
}

DWORD write_origin(const Token& t, const Token::HeldConst&, RecordLayout& out) {
    return put(out, TOKEN_ORIGIN{t.origin});
}

// Only its size: the handle is made by the caller once the buffer is known to hold it.
DWORD write_linked_token(const Token& t, const Token::HeldConst&, RecordLayout& out) {
    if (!t.linked) return ERROR_NO_SUCH_LOGON_SESSION;
    return put(out, TOKEN_LINKED_TOKEN{nullptr});
}

DWORD write_false(const Token&, const Token::HeldConst&, RecordLayout& out) { return put<DWORD>(out, 0); }

// No claims or other security attributes are modelled: the set Windows answers is empty.
DWORD write_security_attributes(const Token&, const Token::HeldConst&, RecordLayout& out) {
    auto* record = out.add<CLAIM_SECURITY_ATTRIBUTES_INFORMATION>();
    record->Version = CLAIM_SECURITY_ATTRIBUTES_INFORMATION_VERSION_V1;
    record->Reserved = 0;
    record->AttributeCount = 0;
    record->Attribute.pAttributeV1 = nullptr;
    return ERROR_SUCCESS;
}

DWORD write_is_restricted(const Token& t, const Token::HeldConst&, RecordLayout& out) {
    return put<DWORD>(out, !t.restricted_sids.empty());
}

DWORD write_sandbox_inert(const Token& t, const Token::HeldConst&, RecordLayout& out) {
    return put<DWORD>(out, t.sandbox_inert);
}

DWORD write_virtualization_allowed(const Token& t, const Token::HeldConst&, RecordLayout& out) {
    return put<DWORD>(out, t.virtualization_allowed);
}

// The hash is left empty: what it holds is not documented, and nothing here reads it.
PSID_AND_ATTRIBUTES_HASH put_hash(RecordLayout& out, const std::vector<SidAndAttributes>& list) {
    auto* hash = out.add<SID_AND_ATTRIBUTES_HASH>();
    hash->SidCount = static_cast<DWORD>(list.size());
    if (list.empty()) return hash;
    hash->SidAttr = out.add_array<SID_AND_ATTRIBUTES>(list.size());
    put_sid_array(out, list, hash->SidAttr);
    return hash;
}

DWORD write_access_information(const Token& t, const Token::HeldConst& held, RecordLayout& out) {
    auto* record = out.add<TOKEN_ACCESS_INFORMATION>();
    // The user first, then the groups, as an access check walks them.
    std::vector<SidAndAttributes> sids{t.user};
    sids.insert(sids.end(), t.groups.begin(), t.groups.end());
    record->SidHash = put_hash(out, sids);
    record->RestrictedSidHash = put_hash(out, t.restricted_sids);
    auto* privileges = out.add_with_array<TOKEN_PRIVILEGES, LUID_AND_ATTRIBUTES>(
        offsetof(TOKEN_PRIVILEGES, Privileges), held.privileges().size());
    privileges->PrivilegeCount = static_cast<DWORD>(held.privileges().size());
    LUID_AND_ATTRIBUTES* entries = privileges->Privileges;
    for (std::size_t i = 0; i < held.privileges().size(); ++i)
        entries[i] = {held.privileges()[i].luid, held.privileges()[i].attributes};
    record->Privileges = privileges;
    record->AuthenticationId = t.authentication_id;
    record->TokenType = t.type;
    record->ImpersonationLevel = t.impersonation_level;
    record->MandatoryPolicy.Policy = t.mandatory_policy;
    record->CapabilitiesHash = put_hash(out, {});
    return ERROR_SUCCESS;
}

struct InformationClass {
    TOKEN_INFORMATION_CLASS info_class;
    Writer write;
};

constexpr InformationClass kClasses[] = {
    {TokenUser, write_user},
    {TokenGroups, write_groups},
    {TokenPrivileges, write_privileges},
    {TokenOwner, write_owner},
    {TokenPrimaryGroup, write_primary_group},
    {TokenDefaultDacl, write_default_dacl},
    {TokenSource, write_source},
    {TokenType, write_type},
    {TokenImpersonationLevel, write_impersonation_level},
    {TokenStatistics, write_statistics},
    {TokenRestrictedSids, write_restricted_sids},
    {TokenSessionId, write_session_id},
    {TokenGroupsAndPrivileges, write_groups_and_privileges},
    {TokenSandBoxInert, write_sandbox_inert},
    {TokenAuditPolicy, write_audit_policy},
    {TokenOrigin, write_origin},
    {TokenElevationType, write_elevation_type},
    {TokenLinkedToken, write_linked_token},
    {TokenElevation, write_elevation},
    {TokenHasRestrictions, write_has_restrictions},
    {TokenAccessInformation, write_access_information},
    {TokenVirtualizationAllowed, write_virtualization_allowed},
    {TokenVirtualizationEnabled, write_false},
    {TokenIntegrityLevel, write_integrity_level},
    {TokenUIAccess, write_false},
    {TokenMandatoryPolicy, write_mandatory_policy},
    {TokenLogonSid, write_logon_sid},
    {TokenIsAppContainer, write_false},
    {TokenSecurityAttributes, write_security_attributes},
    {TokenIsRestricted, write_is_restricted},
};

}  // namespace

ACCESS_MASK query_access(TOKEN_INFORMATION_CLASS info_class) {
    return info_class == TokenSource ? TOKEN_QUERY_SOURCE : TOKEN_QUERY;
}

DWORD query_information(const Token& token, TOKEN_INFORMATION_CLASS info_class, void* buffer, DWORD length,
                        DWORD* needed) {
    Writer write = nullptr;
    for (const auto& c : kClasses) {
        if (c.info_class == info_class) write = c.write;
    }
    if (!write) return ERROR_INVALID_PARAMETER;

    // Measured and written from one state, so the size asked for is the size written.
    const auto held = token.hold();
    auto measure = RecordLayout::measuring();
    if (DWORD error = write(token, held, measure)) return error;
    *needed = static_cast<DWORD>(measure.size());
    if (!buffer || length < measure.size()) return ERROR_INSUFFICIENT_BUFFER;
    // As Windows, which refuses a record buffer that is not aligned for its DWORDs.
    if (reinterpret_cast<std::uintptr_t>(buffer) % alignof(DWORD) != 0) return ERROR_NOACCESS;

    auto layout = RecordLayout::writing(buffer, length);
    return write(token, held, layout);
}

}  // namespace winsim::token
