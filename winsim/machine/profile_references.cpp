#include "winsim/lsa/accounts.h"
#include "winsim/lsa/privileges.h"
#include "winsim/machine/profile_reader.h"
#include "winsim/kernel/utf8.h"
#include "winsim/security/sddl.h"
#include "winsim/security/sid_text.h"

#include <algorithm>
#include <cwctype>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace winsim::machine {

namespace {

bool is_group_use(SID_NAME_USE use) {
    return use == SidTypeGroup || use == SidTypeAlias || use == SidTypeWellKnownGroup;
}

// Every refusal with its line; the first in the text is the one reported.
class Refusals {
public:
    void add(int line, std::string what) { found_.emplace_back(line, std::move(what)); }
    void throw_first() const {
        if (found_.empty()) return;
        const auto first = std::min_element(found_.begin(), found_.end(),
                                            [](const auto& a, const auto& b) { return a.first < b.first; });
        throw ProfileError(first->first, first->second);
    }

private:
    std::vector<std::pair<int, std::string>> found_;
};

const char* use_name(SID_NAME_USE use) { return use == SidTypeUser ? "user" : "group"; }

// An account's name must find that account: one that a built-in account or the computer
// already answers to would be looked up as the other. A built-in local account's RID keeps
// its kind: a user in the None group's place would make every token list it as a group.
void check_accounts(const ReadProfile& read, const lsa::AccountDatabase& accounts, Refusals& refusals) {
    const auto domain = parse_domain_sid(read.profile.domain_sid);
    if (!domain) return;
    for (std::size_t a = 0; a < read.profile.accounts.size(); ++a) {
        const auto& account = read.profile.accounts[a];
        const int line = read.lines.accounts[a].name;
        const auto found = accounts.lookup_name(kernel::widen(account.name));
        if (found && found->sid != domain->with_rid(account.rid)) {
            refusals.add(line, "account name " + quote_name(account.name) +
                                   (found->sid == *domain ? " is the computer's name"
                                                          : " is the name of a built-in account"));
        }
        const SID_NAME_USE use = account.is_group ? SidTypeAlias : SidTypeUser;
        if (const auto builtin = lsa::local_builtin(account.rid);
            builtin && (builtin->use == SidTypeUser) != (use == SidTypeUser)) {
            refusals.add(read.lines.accounts[a].rid,
                         "rid " + std::to_string(account.rid) + " is the built-in " + use_name(builtin->use) +
                             " " + quote_name(kernel::narrow(std::wstring(builtin->name))) + "; a " +
                             use_name(use) + " cannot take it");
        }
    }
}

void check_member_of(const ReadProfile& read, const lsa::AccountDatabase& accounts, Refusals& refusals) {
    // Many users name the same few groups: each name is looked up once.
    std::unordered_map<std::string, std::optional<SID_NAME_USE>> uses;
    for (std::size_t a = 0; a < read.profile.accounts.size(); ++a) {
        const auto& account = read.profile.accounts[a];
        for (std::size_t m = 0; m < account.member_of.size(); ++m) {
            const std::string& name = account.member_of[m];
            const int line = read.lines.accounts[a].member_of[m];
            auto [known, inserted] = uses.try_emplace(name);
            if (inserted) {
                if (const auto found = accounts.lookup_name(kernel::widen(name))) known->second = found->use;
            }
            if (!known->second)
                refusals.add(line, "unknown account " + quote_name(name) + " in member_of");
            else if (!is_group_use(*known->second))
                refusals.add(line, "account " + quote_name(name) + " in member_of is not a group");
        }
    }
}

bool is_system_name(std::string_view name) {
    std::wstring wide = kernel::widen(name);
    for (auto& c : wide) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    return wide == L"SYSTEM";
}

// The logon is of LocalSystem ("SYSTEM") or of one of the profile's own users.
void check_logon_user(const ReadProfile& read, const lsa::AccountDatabase& accounts, Refusals& refusals) {
    const Profile& profile = read.profile;
    if (is_system_name(profile.logon.user)) return;
    const auto found = accounts.lookup_name(kernel::widen(profile.logon.user));
    const auto domain = parse_domain_sid(profile.domain_sid);
    const auto profile_account = [&](bool group) {
        return found && domain &&
               std::any_of(profile.accounts.begin(), profile.accounts.end(), [&](const Account& a) {
                   return a.is_group == group && found->sid == domain->with_rid(a.rid);
               });
    };
    if (profile_account(false)) return;
    refusals.add(read.lines.logon_user,
                 profile_account(true)
                     ? "account " + quote_name(profile.logon.user) + " in [logon] is not a user"
                     : "unknown account " + quote_name(profile.logon.user) + " in [logon]");
}

void check_sids(const std::vector<SidEntry>& entries, const std::vector<int>& lines, std::string_view key,
                Refusals& refusals) {
    std::vector<security::Sid> seen;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto sid = security::parse_sid_or_alias(kernel::widen(entries[i].sid));
        if (!sid) {
            refusals.add(lines[i], "unknown SID " + quote_name(entries[i].sid) + " in " + std::string(key));
        } else if (std::find(seen.begin(), seen.end(), *sid) != seen.end()) {
            refusals.add(lines[i], "duplicate SID " + quote_name(entries[i].sid) + " in " + std::string(key));
        } else {
            seen.push_back(*sid);
        }
    }
}

void check_privileges(const ReadProfile& read, Refusals& refusals) {
    const auto& entries = read.profile.logon.privileges;
    std::vector<uint32_t> seen;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto luid = lsa::privilege_value(kernel::widen(entries[i].name));
        if (!luid) {
            refusals.add(read.lines.privileges[i],
                         "unknown privilege " + quote_name(entries[i].name) + " in privileges");
        } else if (std::find(seen.begin(), seen.end(), luid->LowPart) != seen.end()) {
            refusals.add(read.lines.privileges[i],
                         "duplicate privilege " + quote_name(entries[i].name) + " in privileges");
        } else {
            seen.push_back(luid->LowPart);
        }
    }
}

// The descriptor is stored as given, so it must be one that Windows would accept.
void check_file_descriptors(const ReadProfile& read, Refusals& refusals) {
    const auto& files = read.profile.files;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!files[i].sddl) continue;
        auto parsed = security::sddl::parse(kernel::widen(*files[i].sddl));
        // The text may describe an ACL that its 16-bit sizes cannot hold; Windows refuses such a
        // text with ERROR_INVALID_PARAMETER, and storing it would cut those sizes short.
        if (const auto* sd = std::get_if<security::SecurityDescriptor>(&parsed); sd && !sd->fits_layout())
            parsed = DWORD{ERROR_INVALID_PARAMETER};
        if (const DWORD* error = std::get_if<DWORD>(&parsed)) {
            refusals.add(read.lines.file_sddl[i], "sddl " + quote_name(*files[i].sddl) +
                                                      " is not a valid security descriptor (error " +
                                                      std::to_string(*error) + ")");
        } else if (const auto& sd = std::get<security::SecurityDescriptor>(parsed); !sd.owner || !sd.group) {
            // A file's descriptor always has both; the access checks rely on them.
            refusals.add(read.lines.file_sddl[i],
                         "sddl " + quote_name(*files[i].sddl) + " needs an owner (O:) and a group (G:)");
        }
    }
}

}  // namespace

void check_references(const ReadProfile& read, const lsa::AccountDatabase& accounts) {
    Refusals refusals;
    check_accounts(read, accounts, refusals);
    check_member_of(read, accounts, refusals);
    check_logon_user(read, accounts, refusals);
    check_sids(read.profile.logon.groups, read.lines.groups, "groups", refusals);
    check_sids(read.profile.logon.restricted_sids, read.lines.restricted_sids, "restricted_sids", refusals);
    check_privileges(read, refusals);
    check_file_descriptors(read, refusals);
    refusals.throw_first();
}

}  // namespace winsim::machine
