// The account database of the machine: the well-known and built-in accounts every Windows
// computer knows, and the computer's own.
#pragma once

#include "winsim/lsa/hash_index.h"
#include "winsim/security/sid.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace winsim::lsa {

struct Account {
    security::Sid sid;
    std::wstring domain;  // empty for Everyone, LOCAL, CONSOLE LOGON
    std::wstring name;
    SID_NAME_USE use = SidTypeUser;
};

// One of the computer's own accounts, as the machine describes it.
struct LocalAccount {
    std::wstring name;
    uint32_t rid = 0;
    bool is_group = false;
    std::vector<std::wstring> member_of;  // users only: local or built-in group names
    std::wstring full_name;               // users only
};

// An account as the computer lists its own users and groups (as WMI shows them).
struct ListedAccount {
    Account account;
    std::wstring full_name;
    std::wstring description;
    bool disabled = false;
};

// Listed accounts with look-ups by key, for callers that find one without walking them all.
class AccountListing {
public:
    AccountListing() = default;
    explicit AccountListing(std::vector<ListedAccount> accounts);
    // The index holds views of the accounts' names: it stays with the one list it was built on.
    AccountListing(const AccountListing&) = delete;
    AccountListing& operator=(const AccountListing&) = delete;

    const std::vector<ListedAccount>& accounts() const { return accounts_; }
    // Positions, ascending, of the accounts whose name is `name` when every character of both
    // is folded to lower case, as WMI compares text.
    std::vector<std::size_t> named(std::wstring_view name) const;
    // Positions, ascending, of the accounts with this SID.
    std::vector<std::size_t> with_sid(const security::Sid& sid) const;

private:
    std::vector<ListedAccount> accounts_;
    HashIndex by_name_;  // the first position of each name, folded to lower case
    std::vector<std::size_t> same_name_after_;               // the next position of the same name
    std::vector<std::size_t> by_sid_;                        // positions, sorted by SID, stable
};

// The accounts of one computer, as a value: the machine checks a profile against one of its
// own before installing it.
class AccountDatabase {
public:
    // Only the accounts every computer knows: no computer name, no account domain.
    AccountDatabase();
    // `local` entries replace the built-in local accounts of the same name or RID.
    AccountDatabase(std::wstring computer, const security::Sid& domain, std::vector<LocalAccount> local);

    std::optional<Account> lookup_sid(const security::Sid& sid) const;
    // A bare name, DOMAIN\name, or a well-known name; case-insensitive as on Windows.
    std::optional<Account> lookup_name(std::wstring_view name) const;
    // The same account in place, or null: for a caller that only looks at it.
    const Account* find_name(std::wstring_view name) const;
    // The names of the groups a local user belongs to: the machine's list for its own users,
    // the built-in memberships of Administrator and Guest otherwise.
    std::vector<std::wstring> member_of(const Account& user) const;
    // The computer's users by RID: the built-in ones no local account replaces, then its own.
    const std::vector<ListedAccount>& users() const { return users_->accounts(); }
    const AccountListing& user_listing() const { return *users_; }
    // The built-in groups a workstation lists, then the computer's own groups by RID.
    const std::vector<ListedAccount>& groups() const { return groups_->accounts(); }
    const AccountListing& group_listing() const { return *groups_; }

    const std::wstring& computer() const { return computer_; }
    const std::optional<security::Sid>& domain() const { return domain_; }

private:
    struct Index;  // the accounts in resolution order, indexed by SID and by name
    std::shared_ptr<const Index> index_;
    std::vector<LocalAccount> local_;
    std::size_t first_local_ = 0;  // where `local_` begins in the index's accounts
    std::wstring computer_;
    std::optional<security::Sid> domain_;
    std::shared_ptr<const AccountListing> users_ = std::make_shared<const AccountListing>();
    std::shared_ptr<const AccountListing> groups_;
};

// Makes `accounts` the machine's; its domain becomes the one SDDL's machine-relative aliases
// (LA, DA, …) resolve against. The functions below read the installed database.
void install(AccountDatabase accounts);
// The installed database, shared: never null, unchanged for as long as it is held, so a
// reader on one thread is safe while another installs a new one.
std::shared_ptr<const AccountDatabase> installed_accounts();

// The account a workgroup computer's own domain holds at `rid` before any is added
// (Administrator, Guest, None).
struct LocalBuiltin {
    std::wstring_view name;
    SID_NAME_USE use;
};
std::optional<LocalBuiltin> local_builtin(uint32_t rid);
// Whether a well-known, BUILTIN or local built-in account has this name (without regard to
// case); such a name is taken on every computer.
bool is_builtin_name(std::wstring_view name);

std::optional<Account> lookup_sid(const security::Sid& sid);
std::optional<Account> lookup_name(std::wstring_view name);
std::vector<std::wstring> member_of(const Account& user);
std::vector<ListedAccount> users();
std::vector<ListedAccount> groups();

// The computer's name (also its account domain's name) and its account domain SID; empty
// until a database with them is installed.
std::wstring computer_name();
std::optional<security::Sid> account_domain();

// True for a system name that means this computer: NULL, empty, or its own name (with or
// without the leading "\\\\").
bool is_local_system(const wchar_t* system_name);

}  // namespace winsim::lsa
