#include "winsim/wmi/classes.h"

#include "winsim/com/bstr.h"
#include "winsim/lsa/accounts.h"
#include "winsim/security/sid_text.h"

#include <iterator>
#include <optional>

namespace winsim::wmi {

namespace {

using P = PropertyDefinition;

const ClassDefinition kUserAccount{
    L"Win32_UserAccount",
    {P{L"AccountType", wbemCimtypeUint32}, P{L"Caption", wbemCimtypeString},
     P{L"Description", wbemCimtypeString}, P{L"Disabled", wbemCimtypeBoolean},
     P{L"Domain", wbemCimtypeString, true}, P{L"FullName", wbemCimtypeString},
     P{L"InstallDate", wbemCimtypeDatetime}, P{L"LocalAccount", wbemCimtypeBoolean},
     P{L"Lockout", wbemCimtypeBoolean}, P{L"Name", wbemCimtypeString, true},
     P{L"PasswordChangeable", wbemCimtypeBoolean}, P{L"PasswordExpires", wbemCimtypeBoolean},
     P{L"PasswordRequired", wbemCimtypeBoolean}, P{L"SID", wbemCimtypeString},
     P{L"SIDType", wbemCimtypeUint8}, P{L"Status", wbemCimtypeString}}};

// Win32_Group and Win32_SystemAccount share the properties of an account.
const std::vector<PropertyDefinition> kAccountProperties{
    P{L"Caption", wbemCimtypeString},       P{L"Description", wbemCimtypeString},
    P{L"Domain", wbemCimtypeString, true},  P{L"InstallDate", wbemCimtypeDatetime},
    P{L"LocalAccount", wbemCimtypeBoolean}, P{L"Name", wbemCimtypeString, true},
    P{L"SID", wbemCimtypeString},           P{L"SIDType", wbemCimtypeUint8},
    P{L"Status", wbemCimtypeString}};

const ClassDefinition kGroup{L"Win32_Group", kAccountProperties};
const ClassDefinition kSystemAccount{L"Win32_SystemAccount", kAccountProperties};

const ClassDefinition kComputerSystem{
    L"Win32_ComputerSystem",
    {P{L"Caption", wbemCimtypeString}, P{L"Domain", wbemCimtypeString}, P{L"Name", wbemCimtypeString, true},
     P{L"PartOfDomain", wbemCimtypeBoolean}, P{L"UserName", wbemCimtypeString},
     P{L"Workgroup", wbemCimtypeString}}};

const ClassDefinition* const kClasses[] = {&kUserAccount, &kGroup, &kSystemAccount, &kComputerSystem};

// Fills an instance by property name; names the class lacks are a programming error here.
class Builder {
public:
    explicit Builder(const ClassDefinition& definition) {
        instance_.definition = &definition;
        instance_.values.resize(definition.properties.size());
    }
    Builder& set(std::wstring_view name, Value value) {
        const int i = property_index(*instance_.definition, name);
        if (i >= 0) instance_.values[i] = std::move(value);
        return *this;
    }
    std::shared_ptr<const Instance> done() { return std::make_shared<const Instance>(std::move(instance_)); }

private:
    Instance instance_;
};

// The well-known accounts Win32_SystemAccount lists, in its order; names from the account database.
struct Fixed {
    uint64_t authority;
    uint32_t rid;
};
constexpr Fixed kSystemAccounts[] = {
    {1, 0}, {2, 0}, {2, 1}, {3, 0}, {3, 1}, {3, 4}, {5, 2},  {5, 3},  {5, 4},
    {5, 6}, {5, 7}, {5, 10}, {5, 11}, {5, 12}, {5, 15}, {5, 18}, {5, 19}, {5, 20},
};

std::vector<lsa::ListedAccount> system_accounts(const lsa::AccountDatabase& database) {
    std::vector<lsa::ListedAccount> accounts;
    for (const Fixed& fixed : kSystemAccounts) {
        if (auto account = database.lookup_sid(security::Sid(fixed.authority, {fixed.rid})))
            accounts.push_back({std::move(*account), L"", L"", false});
    }
    return accounts;
}

// Every account shows as one of the computer's, under its name.
std::shared_ptr<const Instance> account_instance(const ClassDefinition& definition, const lsa::ListedAccount& a,
                                                 const std::wstring& computer) {
    Builder b(definition);
    b.set(L"Caption", computer + L"\\" + a.account.name)
        .set(L"Description", a.description)
        .set(L"Domain", computer)
        .set(L"LocalAccount", true)
        .set(L"Name", a.account.name)
        .set(L"SID", a.account.sid.str())
        .set(L"SIDType", static_cast<int64_t>(a.account.use))
        .set(L"Status", std::wstring(a.disabled ? L"Degraded" : L"OK"));
    if (&definition == &kUserAccount) {
        // 512: a normal account.
        b.set(L"AccountType", int64_t{512})
            .set(L"Disabled", a.disabled)
            .set(L"FullName", a.full_name)
            .set(L"Lockout", false)
            .set(L"PasswordChangeable", true)
            .set(L"PasswordExpires", false)
            .set(L"PasswordRequired", true);
    }
    return b.done();
}

// A `Name = '…'` or `SID = '…'` the whole condition needs, so only accounts with that key
// can satisfy it.
const Condition* key_condition(const Condition* c) {
    if (!c) return nullptr;
    if (c->kind == Condition::Kind::And) {
        if (const auto* left = key_condition(c->left.get())) return left;
        return key_condition(c->right.get());
    }
    if (c->kind != Condition::Kind::Compare || c->op != Op::Equal) return nullptr;
    if (!std::holds_alternative<std::wstring>(c->literal)) return nullptr;
    if (equal_ignoring_case(c->property, L"Name") || equal_ignoring_case(c->property, L"SID")) return c;
    return nullptr;
}

// The positions in `listing` of the accounts the key condition can match; none to say every
// one may (a SID text that is not one as this computer writes them).
std::optional<std::vector<std::size_t>> candidates(const lsa::AccountListing& listing, const Condition& key) {
    const auto& text = std::get<std::wstring>(key.literal);
    if (equal_ignoring_case(key.property, L"Name")) return listing.named(text);
    std::wstring upper(text);
    for (auto& ch : upper) {
        if (static_cast<uint32_t>(ch) > 0x7F) return std::nullopt;
        if (ch >= L'a' && ch <= L'z') ch = static_cast<wchar_t>(ch - L'a' + L'A');
    }
    const auto sid = security::parse_sid_text(upper);
    if (!sid || !equal_ignoring_case(sid->str(), text)) return std::nullopt;
    return listing.with_sid(*sid);
}

}  // namespace

const ClassDefinition* find_class(std::wstring_view name) {
    for (const auto* c : kClasses)
        if (equal_ignoring_case(c->name, name)) return c;
    return nullptr;
}

int property_index(const ClassDefinition& definition, std::wstring_view name) {
    for (std::size_t i = 0; i < definition.properties.size(); ++i)
        if (equal_ignoring_case(definition.properties[i].name, name)) return static_cast<int>(i);
    return -1;
}

std::vector<std::shared_ptr<const Instance>> instances_of(const ClassDefinition& definition,
                                                          const Configuration& c, const Condition* where) {
    std::vector<std::shared_ptr<const Instance>> out;
    for (const auto& extra : c.extra_instances) {
        if (!equal_ignoring_case(extra.class_name, definition.name)) continue;
        Builder b(definition);
        for (const auto& [name, value] : extra.values) b.set(name, value);
        out.push_back(b.done());
    }
    const auto database = lsa::installed_accounts();
    const std::wstring& computer = database->computer();
    const lsa::AccountListing* listing = nullptr;
    if (&definition == &kUserAccount) listing = &database->user_listing();
    if (&definition == &kGroup) listing = &database->group_listing();
    if (listing) {
        const auto& accounts = listing->accounts();
        const Condition* key = key_condition(where);
        const auto found = key ? candidates(*listing, *key) : std::nullopt;
        if (found) {
            for (std::size_t i : *found) out.push_back(account_instance(definition, accounts[i], computer));
        } else {
            out.reserve(out.size() + accounts.size());
            for (const auto& a : accounts) out.push_back(account_instance(definition, a, computer));
        }
    }
    if (&definition == &kSystemAccount) {
        for (const auto& a : system_accounts(*database)) out.push_back(account_instance(definition, a, computer));
    }
    if (&definition == &kComputerSystem) {
        Builder b(definition);
        b.set(L"Caption", computer)
            .set(L"Domain", std::wstring(L"WORKGROUP"))
            .set(L"Name", computer)
            .set(L"PartOfDomain", false)
            .set(L"Workgroup", std::wstring(L"WORKGROUP"));
        const auto user = c.logged_on_user ? database->lookup_sid(*c.logged_on_user) : std::nullopt;
        if (user) b.set(L"UserName", user->domain + L"\\" + user->name);
        out.push_back(b.done());
    }
    return out;
}

HRESULT to_variant(const Value& value, WbemCimtypeEnum type, VARIANT& out) {
    VariantInit(&out);
    if (std::holds_alternative<std::monostate>(value)) {
        out.vt = VT_NULL;
        return S_OK;
    }
    if (auto b = std::get_if<bool>(&value)) {
        out.vt = VT_BOOL;
        out.boolVal = *b ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    if (auto r = std::get_if<double>(&value)) {
        out.vt = VT_R8;
        out.dblVal = *r;
        return S_OK;
    }
    if (auto i = std::get_if<int64_t>(&value)) {
        // The scripting objects hand 8-bit values as VT_UI1, 64-bit ones as text, the rest as VT_I4.
        if (type == wbemCimtypeUint8) {
            out.vt = VT_UI1;
            out.bVal = static_cast<BYTE>(*i);
            return S_OK;
        }
        if (type == wbemCimtypeSint64 || type == wbemCimtypeUint64) {
            BSTR text = com::allocate_bstr(std::to_wstring(*i));
            if (!text) return E_OUTOFMEMORY;
            out.vt = VT_BSTR;
            out.bstrVal = text;
            return S_OK;
        }
        out.vt = VT_I4;
        out.lVal = static_cast<LONG>(*i);
        return S_OK;
    }
    BSTR text = com::allocate_bstr(std::get<std::wstring>(value));
    if (!text) return E_OUTOFMEMORY;
    out.vt = VT_BSTR;
    out.bstrVal = text;
    return S_OK;
}

}  // namespace winsim::wmi
