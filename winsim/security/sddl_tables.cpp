#include "winsim/security/sddl_tables.h"

#include "winsim/security/file_rights.h"

#include <array>

namespace winsim::security::sddl {

namespace {

constexpr Alias<BYTE> kAceFlags[] = {
    {L"OI", OBJECT_INHERIT_ACE},
    {L"CI", CONTAINER_INHERIT_ACE},
    {L"NP", NO_PROPAGATE_INHERIT_ACE},
    {L"IO", INHERIT_ONLY_ACE},
    {L"ID", INHERITED_ACE},
    {L"CR", CRITICAL_ACE_FLAG},
    {L"SA", SUCCESSFUL_ACCESS_ACE_FLAG},
    {L"FA", FAILED_ACCESS_ACE_FLAG},
    {L"TP", TRUST_PROTECTED_FILTER_ACE_FLAG},
};
static_assert(std::size(kAceFlags) > kWrittenAceFlags);

constexpr Alias<ACCESS_MASK> kRightsLetters[] = {
    {L"CC", 0x00000001},  // create child
    {L"DC", 0x00000002},  // delete child
    {L"LC", 0x00000004},  // list children
    {L"SW", 0x00000008},  // self write
    {L"RP", 0x00000010},  // read property
    {L"WP", 0x00000020},  // write property
    {L"DT", 0x00000040},  // delete tree
    {L"LO", 0x00000080},  // list object
    {L"CR", 0x00000100},  // control access
    {L"SD", DELETE},      {L"RC", READ_CONTROL},    {L"WD", WRITE_DAC},     {L"WO", WRITE_OWNER},
    {L"GA", GENERIC_ALL}, {L"GX", GENERIC_EXECUTE}, {L"GW", GENERIC_WRITE}, {L"GR", GENERIC_READ},
};

constexpr Alias<ACCESS_MASK> kFullMaskAliases[] = {
    {L"FA", kFileMapping.GenericAll},
    {L"FR", kFileMapping.GenericRead},
    {L"FW", kFileMapping.GenericWrite},
    {L"FX", kFileMapping.GenericExecute},
    {L"KA", 0x000F003F},  // KEY_ALL_ACCESS
    {L"KR", 0x00020019},  // KEY_READ
    {L"KW", 0x00020006},  // KEY_WRITE
    {L"KX", 0x00020019},  // KEY_EXECUTE, the same bits as KEY_READ
};

constexpr Alias<ACCESS_MASK> kLabelPolicyLetters[] = {
    {L"NW", SYSTEM_MANDATORY_LABEL_NO_WRITE_UP},
    {L"NR", SYSTEM_MANDATORY_LABEL_NO_READ_UP},
    {L"NX", SYSTEM_MANDATORY_LABEL_NO_EXECUTE_UP},
};

constexpr AclFlagAlias kAclFlags[] = {
    {L"P", SE_DACL_PROTECTED, SE_SACL_PROTECTED},
    {L"AR", SE_DACL_AUTO_INHERIT_REQ, SE_SACL_AUTO_INHERIT_REQ},
    {L"AI", SE_DACL_AUTO_INHERITED, SE_SACL_AUTO_INHERITED},
};

wchar_t ascii_upper(wchar_t c) {
    return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

template <typename Value, std::size_t... N>
constexpr PairTable<Value> pair_table(const Alias<Value> (&... tables)[N]) {
    PairTable<Value> t;
    auto add = [&t](const auto& table) {
        for (const auto& alias : table) {
            const int pair = letter_pair(alias.text[0], alias.text[1]);
            if (t.present[pair]) continue;
            t.present[pair] = true;
            t.value[pair] = alias.value;
        }
    };
    (add(tables), ...);
    return t;
}

}  // namespace

constexpr PairTable<ACCESS_MASK> kMaskLetters =
    pair_table(kRightsLetters, kFullMaskAliases, kLabelPolicyLetters);
constexpr PairTable<BYTE> kAceFlagLetters = pair_table(kAceFlags);

std::span<const Alias<BYTE>> ace_flags() { return kAceFlags; }
std::span<const Alias<ACCESS_MASK>> rights_letters() { return kRightsLetters; }
std::span<const Alias<ACCESS_MASK>> full_mask_aliases() { return kFullMaskAliases; }
std::span<const Alias<ACCESS_MASK>> label_policy_letters() { return kLabelPolicyLetters; }
std::span<const AclFlagAlias> acl_flags() { return kAclFlags; }

bool alias_equals(std::wstring_view candidate, std::wstring_view alias) {
    if (candidate.size() != alias.size()) return false;
    for (std::size_t i = 0; i < alias.size(); ++i)
        if (ascii_upper(candidate[i]) != alias[i]) return false;
    return true;
}

}  // namespace winsim::security::sddl
