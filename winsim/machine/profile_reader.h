// Reading machine.toml: its structure and values into typed ones, then the names it refers to.
#pragma once

#include "winsim/lsa/accounts.h"
#include "winsim/machine/profile.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace winsim::machine {

struct ReadProfile {
    Profile profile;
    lsa::AccountDatabase accounts;  // the profile's own, built once: not installed
};

// Parses the text into typed values and checks them, the names against the profile's own
// account database. Throws ProfileError: a fault of structure, type or range as the reading
// meets it, else the first in the text of the SIDs, privileges, descriptors and names that
// name nothing.
ReadProfile read_profile(std::string_view toml_text);

// A name from the profile in single quotes for a message, control characters escaped so that
// the message stays on one line.
std::string quote_name(std::string_view text);

// Every refusal with its line; the first in the text is the one reported, of those on one
// line the first added.
class Refusals {
public:
    void add(int line, std::string what) { found_.emplace_back(line, std::move(what)); }
    void add(const Refusals& other) { found_.insert(found_.end(), other.found_.begin(), other.found_.end()); }
    void throw_first() const;

private:
    std::vector<std::pair<int, std::string>> found_;
};

// The accounts' names, groups and the logon user, checked against `accounts`.
void check_references(const Profile& profile, const lsa::AccountDatabase& accounts, Refusals& refusals);

}  // namespace winsim::machine
