// Reading machine.toml in two stages: its structure and values, then the names it refers to.
#pragma once

#include "winsim/lsa/accounts.h"
#include "winsim/machine/profile.h"
#include "winsim/security/sid.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace winsim::machine {

// Where each checked name stands in the text, so a refusal can point at its line.
struct ProfileLines {
    struct AccountLines {
        int entry = 1;
        int name = 1;
        int rid = 1;
        std::vector<int> member_of;
    };
    std::vector<AccountLines> accounts;
    int logon_user = 1;
    std::vector<int> groups;  // the line of each entry's sid (or name, for privileges)
    std::vector<int> privileges;
    std::vector<int> restricted_sids;
    std::vector<int> file_path;  // per [[file]]
    std::vector<int> file_sddl;  // per [[file]]; the entry's line when it has no sddl
};

struct ReadProfile {
    Profile profile;
    ProfileLines lines;
};

// Parses the text and checks keys, types, ranges and listed values; throws ProfileError.
ReadProfile read_profile(std::string_view toml_text);

// Checks account names, SIDs and privileges, the names against `accounts` (the profile's own
// database, not yet installed); throws ProfileError for the first refusal in the text.
void check_references(const ReadProfile& read, const lsa::AccountDatabase& accounts);

// A name from the profile in single quotes for a message, control characters escaped so that
// the message stays on one line.
std::string quote_name(std::string_view text);

// An account domain SID: S-1-5-21 followed by at least one sub-authority, room left for a RID.
std::optional<security::Sid> parse_domain_sid(std::string_view text);

}  // namespace winsim::machine
