#include "winsim/lsa/accounts.h"

#include "winsim/kernel/installed.h"
#include "winsim/lsa/names.h"
#include "winsim/security/well_known_sids.h"

#include <algorithm>
#include <cwctype>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace winsim::lsa {

namespace {

using security::Sid;

// The accounts every Windows computer knows: the well-known SIDs that have a name.
std::vector<Account> fixed_accounts() {
    std::vector<Account> accounts;
    for (const auto& row : security::well_known_sids()) {
        if (row.name.empty()) continue;
        accounts.push_back(
            {security::sid_of(row), std::wstring(row.domain), std::wstring(row.name), row.use});
    }
    return accounts;
}

// What a workgroup computer's own account domain holds before any account is added. Windows
// ships both built-in users disabled.
struct LocalFixed {
    uint32_t rid;
    const wchar_t* name;
    SID_NAME_USE use;
    const wchar_t* description;
    bool disabled;
};
constexpr LocalFixed kLocalAccounts[] = {
    {DOMAIN_USER_RID_ADMIN, L"Administrator", SidTypeUser,
     L"Built-in account for administering the computer/domain", true},
    {DOMAIN_USER_RID_GUEST, L"Guest", SidTypeUser, L"Built-in account for guest access to the computer/domain",
     true},
    {513, L"None", SidTypeGroup, L"", false},
};

// The BUILTIN groups a workstation lists among its groups, in its order, with their
// descriptions; their names are the well-known table's.
struct ListedBuiltin {
    uint32_t rid;
    const wchar_t* description;
};
constexpr ListedBuiltin kListedBuiltinGroups[] = {
    {DOMAIN_ALIAS_RID_ADMINS, L"Administrators have complete and unrestricted access to the computer/domain"},
    {DOMAIN_ALIAS_RID_USERS,
     L"Users are prevented from making accidental or intentional system-wide changes and can run most "
     L"applications"},
    {DOMAIN_ALIAS_RID_GUESTS,
     L"Guests have the same access as members of the Users group by default, except for the Guest account "
     L"which is further restricted"},
    {DOMAIN_ALIAS_RID_POWER_USERS,
     L"Power Users are included for backwards compatibility and possess limited administrative powers"},
    {DOMAIN_ALIAS_RID_BACKUP_OPS,
     L"Backup Operators can override security restrictions for the sole purpose of backing up or restoring "
     L"files"},
    {DOMAIN_ALIAS_RID_REMOTE_DESKTOP_USERS, L"Members in this group are granted the right to logon remotely"},
};

wint_t to_upper(wint_t c) { return std::towupper(c); }
wint_t to_lower(wint_t c) { return std::towlower(c); }
wchar_t lower(wchar_t c) { return static_cast<wchar_t>(to_lower(static_cast<wint_t>(c))); }

uint64_t upper_hash(std::wstring_view name) { return folded_hash<to_upper>(name); }
uint64_t lower_hash(std::wstring_view name) { return folded_hash<to_lower>(name); }

// Names as WMI compares them: every character folded to lower case.
bool equal_lowered(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](wchar_t x, wchar_t y) { return lower(x) == lower(y); });
}

// The accounts in the order a name is resolved, indexed by SID and by name so that a
// machine of many accounts boots and answers in time linear in what it holds.
struct Accounts {
    static constexpr std::size_t kEnd = static_cast<std::size_t>(-1);

    std::vector<Account> list;
    std::vector<std::size_t> by_sid;                        // positions, sorted by SID, stable
    HashIndex by_name;  // the first position of each name, without regard to case
    std::vector<std::size_t> same_name_after;               // the next position of the same name

    Accounts(const Accounts&) = delete;
    Accounts& operator=(const Accounts&) = delete;
    explicit Accounts(std::vector<Account> accounts) : list(std::move(accounts)) {
        by_sid.resize(list.size());
        for (std::size_t i = 0; i < list.size(); ++i) by_sid[i] = i;
        // The computer's own accounts come last and mostly in order already: the part before
        // the longest ordered tail is sorted alone and merged in, as a stable sort would.
        const auto by_sid_order = [&](std::size_t a, std::size_t b) { return list[a].sid < list[b].sid; };
        std::size_t tail = list.size();
        while (tail > 1 && !(list[tail - 1].sid < list[tail - 2].sid)) --tail;
        if (tail > 0) --tail;
        const auto middle = by_sid.begin() + static_cast<std::ptrdiff_t>(tail);
        std::stable_sort(by_sid.begin(), middle, by_sid_order);
        std::inplace_merge(by_sid.begin(), middle, by_sid.end(), by_sid_order);
        same_name_after.assign(list.size(), kEnd);
        by_name.reserve(list.size());
        for (std::size_t i = list.size(); i-- > 0;) {
            const std::wstring_view name = list[i].name;
            auto [first, inserted] = by_name.try_emplace(
                upper_hash(name), i, [&](std::size_t at) { return equal_names(list[at].name, name); });
            if (!inserted) same_name_after[i] = std::exchange(*first, i);
        }
    }

    // The first position of an account of this name, or kEnd. A name is mostly asked for as
    // it is spelled, which needs no folding.
    std::size_t first_named(std::wstring_view name) const {
        const std::size_t at = by_name.find(upper_hash(name), [&](std::size_t i) {
            return list[i].name == name || equal_names(list[i].name, name);
        });
        return at == HashIndex::kNone ? kEnd : at;
    }

    const Account* find(const Sid& sid) const {
        const auto it = std::lower_bound(by_sid.begin(), by_sid.end(), sid,
                                         [&](std::size_t i, const Sid& s) { return list[i].sid < s; });
        return it != by_sid.end() && list[*it].sid == sid ? &list[*it] : nullptr;
    }
};

// The built-in local users belong to their groups without the machine saying so.
struct BuiltinMembership {
    uint32_t rid;
    const wchar_t* group;
};
constexpr BuiltinMembership kBuiltinMemberships[] = {
    {DOMAIN_USER_RID_ADMIN, L"Administrators"},
    {DOMAIN_USER_RID_GUEST, L"Guests"},
};

// None until a machine installs its own.
kernel::Installed<const AccountDatabase>& installed() {
    static kernel::Installed<const AccountDatabase> db;
    return db;
}

}  // namespace

AccountListing::AccountListing(std::vector<ListedAccount> accounts) : accounts_(std::move(accounts)) {
    const auto by_sid = [&](std::size_t a, std::size_t b) { return accounts_[a].account.sid < accounts_[b].account.sid; };
    by_sid_.resize(accounts_.size());
    for (std::size_t i = 0; i < accounts_.size(); ++i) by_sid_[i] = i;
    // A computer's users are listed by RID, so their SIDs are in order already.
    if (!std::is_sorted(by_sid_.begin(), by_sid_.end(), by_sid)) std::stable_sort(by_sid_.begin(), by_sid_.end(), by_sid);
    same_name_after_.assign(accounts_.size(), Accounts::kEnd);
    by_name_.reserve(accounts_.size());
    for (std::size_t i = accounts_.size(); i-- > 0;) {
        const std::wstring_view name = accounts_[i].account.name;
        auto [first, inserted] = by_name_.try_emplace(lower_hash(name), i, [&](std::size_t at) {
            return equal_lowered(accounts_[at].account.name, name);
        });
        if (!inserted) same_name_after_[i] = std::exchange(*first, i);
    }
}

std::vector<std::size_t> AccountListing::named(std::wstring_view name) const {
    std::vector<std::size_t> out;
    const std::size_t first = by_name_.find(
        lower_hash(name), [&](std::size_t at) { return equal_lowered(accounts_[at].account.name, name); });
    if (first == HashIndex::kNone) return out;
    for (std::size_t i = first; i != Accounts::kEnd; i = same_name_after_[i]) out.push_back(i);
    return out;
}

std::vector<std::size_t> AccountListing::with_sid(const Sid& sid) const {
    auto it = std::lower_bound(by_sid_.begin(), by_sid_.end(), sid,
                               [&](std::size_t i, const Sid& s) { return accounts_[i].account.sid < s; });
    std::vector<std::size_t> out;
    for (; it != by_sid_.end() && accounts_[*it].account.sid == sid; ++it) out.push_back(*it);
    std::sort(out.begin(), out.end());
    return out;
}

struct AccountDatabase::Index : Accounts {
    using Accounts::Accounts;
};

namespace {

// The built-in groups a workstation lists, then `own` (the computer's groups) by RID.
std::vector<ListedAccount> listed_groups(const AccountDatabase& db, const std::wstring& computer,
                                         const std::optional<Sid>& domain, const std::vector<LocalAccount>& local) {
    std::vector<ListedAccount> out;
    for (const auto& b : kListedBuiltinGroups) {
        if (auto account = db.lookup_sid(Sid(5, {SECURITY_BUILTIN_DOMAIN_RID, b.rid})))
            out.push_back({std::move(*account), L"", b.description, false});
    }
    if (!domain) return out;
    std::vector<const LocalAccount*> own;
    for (const auto& entry : local)
        if (entry.is_group) own.push_back(&entry);
    std::stable_sort(own.begin(), own.end(), [](const auto* x, const auto* y) { return x->rid < y->rid; });
    out.reserve(out.size() + own.size());
    for (const auto* entry : own)
        out.push_back({{domain->with_rid(entry->rid), computer, entry->name, SidTypeAlias}, L"", L"", false});
    return out;
}

}  // namespace

AccountDatabase::AccountDatabase() : index_(std::make_shared<const Index>(fixed_accounts())) {
    groups_ = std::make_shared<const AccountListing>(listed_groups(*this, computer_, domain_, local_));
}

AccountDatabase::AccountDatabase(std::wstring computer, const Sid& domain, std::vector<LocalAccount> local)
    : local_(std::move(local)), computer_(std::move(computer)), domain_(domain) {
    std::vector<Account> accounts = fixed_accounts();
    accounts.push_back({domain, computer_, computer_, SidTypeDomain});
    // The machine's entry replaces a built-in one of the same name or RID.
    std::vector<bool> builtin_kept(std::size(kLocalAccounts), true);
    for (const auto& entry : local_) {
        for (std::size_t b = 0; b < std::size(kLocalAccounts); ++b) {
            if (entry.rid == kLocalAccounts[b].rid || equal_names(entry.name, kLocalAccounts[b].name))
                builtin_kept[b] = false;
        }
    }
    // The users, by RID: the built-in ones (as kLocalAccounts numbers them), then the machine's.
    std::vector<std::pair<uint32_t, std::size_t>> user_order;
    for (std::size_t b = 0; b < std::size(kLocalAccounts); ++b) {
        const auto& a = kLocalAccounts[b];
        if (!builtin_kept[b]) continue;
        accounts.push_back({domain.with_rid(a.rid), computer_, a.name, a.use});
        if (a.use == SidTypeUser) user_order.push_back({a.rid, b});
    }
    first_local_ = accounts.size();
    accounts.reserve(accounts.size() + local_.size());
    user_order.reserve(user_order.size() + local_.size());
    for (std::size_t i = 0; i < local_.size(); ++i) {
        const auto& entry = local_[i];
        accounts.push_back(
            {domain.with_rid(entry.rid), computer_, entry.name, entry.is_group ? SidTypeAlias : SidTypeUser});
        if (!entry.is_group) user_order.push_back({entry.rid, std::size(kLocalAccounts) + i});
    }
    index_ = std::make_shared<const Index>(std::move(accounts));
    const auto by_rid = [](const auto& x, const auto& y) { return x.first < y.first; };
    if (!std::is_sorted(user_order.begin(), user_order.end(), by_rid))
        std::stable_sort(user_order.begin(), user_order.end(), by_rid);
    std::vector<ListedAccount> listed;
    listed.reserve(user_order.size());
    for (const auto& [rid, at] : user_order) {
        if (at < std::size(kLocalAccounts)) {
            const auto& a = kLocalAccounts[at];
            listed.push_back({{domain.with_rid(rid), computer_, a.name, a.use}, L"", a.description, a.disabled});
        } else {
            const auto& entry = local_[at - std::size(kLocalAccounts)];
            listed.push_back({{domain.with_rid(rid), computer_, entry.name, SidTypeUser}, entry.full_name, L"", false});
        }
    }
    users_ = std::make_shared<const AccountListing>(std::move(listed));
    groups_ = std::make_shared<const AccountListing>(listed_groups(*this, computer_, domain_, local_));
}

std::optional<Account> AccountDatabase::lookup_sid(const Sid& sid) const {
    const Account* found = index_->find(sid);
    if (!found) return std::nullopt;
    return *found;
}

std::optional<Account> AccountDatabase::lookup_name(std::wstring_view name) const {
    const Account* found = find_name(name);
    if (!found) return std::nullopt;
    return *found;
}

const Account* AccountDatabase::find_name(std::wstring_view name) const {
    std::optional<std::wstring_view> domain;
    if (const auto slash = name.find(L'\\'); slash != std::wstring_view::npos) {
        domain = name.substr(0, slash);
        name = name.substr(slash + 1);
    }
    if (name.empty()) return nullptr;
    for (std::size_t i = index_->first_named(name); i != Accounts::kEnd; i = index_->same_name_after[i]) {
        const Account& account = index_->list[i];
        if (!domain || equal_names(account.domain, *domain)) return &account;
    }
    return nullptr;
}

std::vector<std::wstring> AccountDatabase::member_of(const Account& user) const {
    // The machine's first user of that name: the local accounts follow the fixed ones.
    for (std::size_t i = index_->first_named(user.name); i != Accounts::kEnd;
         i = index_->same_name_after[i]) {
        if (i < first_local_ || i - first_local_ >= local_.size()) continue;
        if (const auto& entry = local_[i - first_local_]; !entry.is_group) return entry.member_of;
    }
    std::vector<std::wstring> groups;
    for (const auto& m : kBuiltinMemberships) {
        if (domain_ && user.sid == domain_->with_rid(m.rid)) groups.emplace_back(m.group);
    }
    return groups;
}

void install(AccountDatabase accounts) {
    if (accounts.domain()) security::set_domain_sid(*accounts.domain());
    auto shared = std::make_shared<const AccountDatabase>(std::move(accounts));
    // The one replaced is released outside the lock, unless a reader still holds it.
    (void)installed().exchange(std::move(shared));
}

// The lock guards only the pointer; a look-up reads the database it got without it.
std::shared_ptr<const AccountDatabase> installed_accounts() {
    if (auto accounts = installed().get()) return accounts;
    // Before a boot, the well-known accounts alone: built when first asked for, never by a boot,
    // which installs its own at once.
    static const auto well_known = std::make_shared<const AccountDatabase>();
    return well_known;
}

std::optional<Account> lookup_sid(const Sid& sid) { return installed_accounts()->lookup_sid(sid); }

std::optional<Account> lookup_name(std::wstring_view name) { return installed_accounts()->lookup_name(name); }

std::vector<std::wstring> member_of(const Account& user) { return installed_accounts()->member_of(user); }

std::vector<ListedAccount> users() { return installed_accounts()->users(); }

std::vector<ListedAccount> groups() { return installed_accounts()->groups(); }

std::optional<LocalBuiltin> local_builtin(uint32_t rid) {
    for (const auto& a : kLocalAccounts) {
        if (a.rid == rid) return LocalBuiltin{a.name, a.use};
    }
    return std::nullopt;
}

bool is_builtin_name(std::wstring_view name) {
    static const std::vector<Account> fixed = fixed_accounts();
    return std::any_of(fixed.begin(), fixed.end(),
                       [&](const Account& a) { return equal_names(a.name, name); }) ||
           std::any_of(std::begin(kLocalAccounts), std::end(kLocalAccounts),
                       [&](const LocalFixed& a) { return equal_names(a.name, name); });
}

std::wstring computer_name() { return installed_accounts()->computer(); }

std::optional<Sid> account_domain() { return installed_accounts()->domain(); }

bool is_local_system(const wchar_t* system_name) {
    if (!system_name || !*system_name) return true;
    std::wstring_view name = system_name;
    if (name.starts_with(L"\\\\")) name.remove_prefix(2);
    const auto accounts = installed_accounts();
    return !accounts->computer().empty() && equal_names(name, accounts->computer());
}

}  // namespace winsim::lsa
