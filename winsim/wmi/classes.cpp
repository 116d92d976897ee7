#include "winsim/wmi/classes.h"

#include "winsim/com/bstr.h"
#include "winsim/com/safe_array.h"
#include "winsim/lsa/accounts.h"
#include "winsim/security/sid_text.h"

#include <cerrno>
#include <cwchar>
#include <cwctype>
#include <iterator>
#include <optional>
#include <span>
#include <string>

namespace winsim::wmi {

namespace {

using P = PropertyDefinition;

// Where the common properties come from: the root of every class served here.
constexpr const wchar_t* kElement = L"CIM_ManagedSystemElement";
constexpr const wchar_t* kAccount = L"Win32_Account";

const ClassDefinition kUserAccount{
    L"Win32_UserAccount",
    {P{L"AccountType", wbemCimtypeUint32}, P{L"Caption", wbemCimtypeString, false, kElement},
     P{L"Description", wbemCimtypeString, false, kElement}, P{L"Disabled", wbemCimtypeBoolean},
     P{L"Domain", wbemCimtypeString, true, kAccount}, P{L"FullName", wbemCimtypeString},
     P{L"InstallDate", wbemCimtypeDatetime, false, kElement},
     P{L"LocalAccount", wbemCimtypeBoolean, false, kAccount}, P{L"Lockout", wbemCimtypeBoolean},
     P{L"Name", wbemCimtypeString, true, kElement}, P{L"PasswordChangeable", wbemCimtypeBoolean},
     P{L"PasswordExpires", wbemCimtypeBoolean}, P{L"PasswordRequired", wbemCimtypeBoolean},
     P{L"SID", wbemCimtypeString, false, kAccount}, P{L"SIDType", wbemCimtypeUint8, false, kAccount},
     P{L"Status", wbemCimtypeString, false, kElement}},
    kAccount};

// Win32_Account's properties, which Win32_Group and Win32_SystemAccount add nothing to.
const std::vector<PropertyDefinition> kAccountProperties{
    P{L"Caption", wbemCimtypeString, false, kElement},
    P{L"Description", wbemCimtypeString, false, kElement},
    P{L"Domain", wbemCimtypeString, true, kAccount},
    P{L"InstallDate", wbemCimtypeDatetime, false, kElement},
    P{L"LocalAccount", wbemCimtypeBoolean, false, kAccount},
    P{L"Name", wbemCimtypeString, true, kElement},
    P{L"SID", wbemCimtypeString, false, kAccount},
    P{L"SIDType", wbemCimtypeUint8, false, kAccount},
    P{L"Status", wbemCimtypeString, false, kElement}};

const ClassDefinition kAccountClass{kAccount, kAccountProperties, L"CIM_LogicalElement"};
const ClassDefinition kGroup{L"Win32_Group", kAccountProperties, kAccount};
const ClassDefinition kSystemAccount{L"Win32_SystemAccount", kAccountProperties, kAccount};

const ClassDefinition kComputerSystem{
    L"Win32_ComputerSystem",
    {P{L"Caption", wbemCimtypeString, false, kElement}, P{L"Domain", wbemCimtypeString},
     P{L"HypervisorPresent", wbemCimtypeBoolean}, P{L"Manufacturer", wbemCimtypeString},
     P{L"Model", wbemCimtypeString}, P{L"Name", wbemCimtypeString, true, kElement},
     P{L"NumberOfLogicalProcessors", wbemCimtypeUint32}, P{L"NumberOfProcessors", wbemCimtypeUint32},
     P{L"PartOfDomain", wbemCimtypeBoolean}, P{L"SystemType", wbemCimtypeString},
     P{L"TotalPhysicalMemory", wbemCimtypeUint64}, P{L"UserName", wbemCimtypeString},
     P{L"Workgroup", wbemCimtypeString}},
    L"CIM_UnitaryComputerSystem"};

// The association of a group and one of its members, each named by its object path.
const ClassDefinition kGroupUser{L"Win32_GroupUser",
                                 {P{L"GroupComponent", wbemCimtypeReference, true},
                                  P{L"PartComponent", wbemCimtypeReference, true}},
                                 L"CIM_Component"};

const ClassDefinition* const kClasses[] = {&kUserAccount, &kGroup,         &kSystemAccount,
                                           &kAccountClass, &kComputerSystem, &kGroupUser};

constexpr const wchar_t* kSystemOrigin = L"___SYSTEM";
const ClassDefinition kSystemProperties{L"__SystemProperties",
                                        {P{L"__PATH", wbemCimtypeString, false, kSystemOrigin},
                                         P{L"__NAMESPACE", wbemCimtypeString, false, kSystemOrigin},
                                         P{L"__SERVER", wbemCimtypeString, false, kSystemOrigin},
                                         P{L"__DERIVATION", wbemCimtypeString, false, kSystemOrigin, true},
                                         P{L"__PROPERTY_COUNT", wbemCimtypeSint32, false, kSystemOrigin},
                                         P{L"__RELPATH", wbemCimtypeString, false, kSystemOrigin},
                                         P{L"__DYNASTY", wbemCimtypeString, false, kSystemOrigin},
                                         P{L"__SUPERCLASS", wbemCimtypeString, false, kSystemOrigin},
                                         P{L"__CLASS", wbemCimtypeString, false, kSystemOrigin},
                                         P{L"__GENUS", wbemCimtypeSint32, false, kSystemOrigin}}};

// The parents of the classes above the served ones, as Windows' CIM schema derives them.
struct Ancestor {
    const wchar_t* name;
    const wchar_t* parent;
};
constexpr Ancestor kAncestors[] = {
    {L"CIM_LogicalElement", kElement},
    {L"CIM_UnitaryComputerSystem", L"CIM_ComputerSystem"},
    {L"CIM_ComputerSystem", L"CIM_System"},
    {L"CIM_System", L"CIM_LogicalElement"},
};

// A key's value as an object path writes it: strings quoted, with \ and " escaped.
std::wstring path_value(const Value& value) {
    if (auto b = std::get_if<bool>(&value)) return *b ? L"TRUE" : L"FALSE";
    if (auto i = std::get_if<int64_t>(&value)) return std::to_wstring(*i);
    std::wstring out = L"\"";
    if (auto text = std::get_if<std::wstring>(&value))
        for (wchar_t c : *text) {
            if (c == L'\\' || c == L'"') out += L'\\';
            out += c;
        }
    return out + L'"';
}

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
    {1, 0}, {2, 0}, {2, 1},  {3, 0},  {3, 1},  {3, 4},  {5, 2},  {5, 3},  {5, 4},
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
std::shared_ptr<const Instance> account_instance(const ClassDefinition& definition,
                                                 const lsa::ListedAccount& a, const std::wstring& computer) {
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

const wchar_t* origin_of(const ClassDefinition& definition, const PropertyDefinition& property) {
    return property.origin ? property.origin : definition.name;
}

const ClassDefinition& system_properties_class() { return kSystemProperties; }

bool is_system_property(std::wstring_view name) { return property_index(kSystemProperties, name) >= 0; }

Instance system_properties_of(const Instance& instance) {
    const ClassDefinition& d = *instance.definition;
    std::wstring relative = d.name;
    const wchar_t* separator = L".";
    for (std::size_t i = 0; i < d.properties.size(); ++i) {
        if (!d.properties[i].key) continue;
        relative += separator + std::wstring(d.properties[i].name) + L"=" + path_value(instance.values[i]);
        separator = L",";
    }
    const std::wstring server = lsa::computer_name();
    const auto derivation = derivation_of(d);
    Builder b(kSystemProperties);
    b.set(L"__PATH", L"\\\\" + server + L"\\root\\cimv2:" + relative)
        .set(L"__NAMESPACE", std::wstring(L"root\\cimv2"))
        .set(L"__SERVER", server)
        .set(L"__PROPERTY_COUNT", static_cast<int64_t>(d.properties.size()))
        .set(L"__RELPATH", relative)
        .set(L"__DERIVATION", std::vector<std::wstring>(derivation.begin(), derivation.end()))
        .set(L"__DYNASTY", std::wstring(derivation.empty() ? d.name : derivation.back()))
        .set(L"__SUPERCLASS", d.parent ? Value(std::wstring(d.parent)) : Value())
        .set(L"__CLASS", std::wstring(d.name))
        .set(L"__GENUS", int64_t{2});  // 2: an instance, not a class
    return *b.done();
}

std::optional<ObjectPath> parse_object_path(std::wstring_view path) {
    std::size_t i = 0;
    // The namespace part, when there is one, ends at the first ':' before any quoted value.
    const std::size_t colon = path.find(L':');
    if (colon != std::wstring_view::npos && path.substr(0, colon).find(L'"') == std::wstring_view::npos) {
        ObjectPath prefix;
        std::wstring_view space = path.substr(0, colon);
        if (space.size() >= 2 && (space[0] == L'\\' || space[0] == L'/') && space[1] == space[0]) {
            space.remove_prefix(2);
            const std::size_t end = space.find_first_of(L"\\/");
            if (end == std::wstring_view::npos || end == 0) return std::nullopt;
            prefix.server = std::wstring(space.substr(0, end));
            space.remove_prefix(end + 1);
        }
        if (space.empty()) return std::nullopt;
        prefix.name_space = std::wstring(space);
        auto rest = parse_object_path(path.substr(colon + 1));
        if (!rest || !rest->name_space.empty() || !rest->server.empty()) return std::nullopt;
        rest->server = std::move(prefix.server);
        rest->name_space = std::move(prefix.name_space);
        return rest;
    }
    auto identifier = [&] {
        const std::size_t start = i;
        while (i < path.size() && (std::iswalnum(path[i]) || path[i] == L'_')) ++i;
        return std::wstring(path.substr(start, i - start));
    };
    auto value = [&]() -> std::optional<Value> {
        if (i < path.size() && path[i] == L'"') {
            std::wstring text;
            for (++i; i < path.size() && path[i] != L'"'; ++i) {
                if (path[i] == L'\\' && i + 1 < path.size()) ++i;
                text += path[i];
            }
            if (i == path.size()) return std::nullopt;
            ++i;
            return Value(std::move(text));
        }
        const std::size_t start = i;
        if (i < path.size() && path[i] == L'-') ++i;
        while (i < path.size() && path[i] >= L'0' && path[i] <= L'9') ++i;
        const std::wstring digits(path.substr(start, i - start));
        if (digits.empty() || digits == L"-") {
            i = start;
            const std::wstring word = identifier();
            if (equal_ignoring_case(word, L"TRUE")) return Value(true);
            if (equal_ignoring_case(word, L"FALSE")) return Value(false);
            return std::nullopt;
        }
        errno = 0;
        const long long number = std::wcstoll(digits.c_str(), nullptr, 10);
        if (errno == ERANGE) return std::nullopt;
        return Value(static_cast<int64_t>(number));
    };
    ObjectPath out;
    out.class_name = identifier();
    if (out.class_name.empty()) return std::nullopt;
    if (i < path.size() && path[i] == L'=') {
        ++i;
        auto v = value();
        if (!v) return std::nullopt;
        out.keys.emplace_back(L"", std::move(*v));
    } else if (i < path.size() && path[i] == L'.') {
        do {
            ++i;
            std::wstring name = identifier();
            if (name.empty() || i == path.size() || path[i] != L'=') return std::nullopt;
            ++i;
            auto v = value();
            if (!v) return std::nullopt;
            out.keys.emplace_back(std::move(name), std::move(*v));
        } while (i < path.size() && path[i] == L',');
    }
    if (i != path.size()) return std::nullopt;
    return out;
}

bool names_instance(const ObjectPath& path, const Instance& instance) {
    const ClassDefinition& d = *instance.definition;
    if (!equal_ignoring_case(path.class_name, d.name)) return false;
    std::size_t keys = 0;
    for (const auto& p : d.properties) keys += p.key;
    if (keys == 0 || path.keys.size() != keys) return false;
    if (keys == 1 && path.keys[0].first.empty()) {
        for (std::size_t i = 0; i < d.properties.size(); ++i)
            if (d.properties[i].key) return compare(instance.values[i], Op::Equal, path.keys[0].second);
    }
    for (const auto& [name, value] : path.keys) {
        const int i = property_index(d, name);
        if (i < 0 || !d.properties[i].key || !compare(instance.values[i], Op::Equal, value)) return false;
    }
    // Each key once: as many distinct names as keys.
    for (std::size_t a = 0; a < path.keys.size(); ++a)
        for (std::size_t b = a + 1; b < path.keys.size(); ++b)
            if (equal_ignoring_case(path.keys[a].first, path.keys[b].first)) return false;
    return true;
}

const ClassDefinition* find_class(std::wstring_view name) {
    for (const auto* c : kClasses)
        if (equal_ignoring_case(c->name, name)) return c;
    return nullptr;
}

std::vector<const wchar_t*> derivation_of(const ClassDefinition& definition) {
    std::vector<const wchar_t*> chain;
    for (const wchar_t* parent = definition.parent; parent;) {
        chain.push_back(parent);
        if (const ClassDefinition* served = find_class(parent)) {
            parent = served->parent;
            continue;
        }
        const wchar_t* next = nullptr;
        for (const Ancestor& a : kAncestors)
            if (equal_ignoring_case(a.name, parent)) next = a.parent;
        parent = next;
    }
    return chain;
}

bool derives_from(const ClassDefinition& definition, std::wstring_view ancestor) {
    if (equal_ignoring_case(definition.name, ancestor)) return true;
    for (const wchar_t* above : derivation_of(definition))
        if (equal_ignoring_case(above, ancestor)) return true;
    return false;
}

bool is_known_class(std::wstring_view name) {
    if (find_class(name)) return true;
    for (const ClassDefinition* d : kClasses)
        for (const wchar_t* above : derivation_of(*d))
            if (equal_ignoring_case(above, name)) return true;
    return false;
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
    if (&definition == &kAccountClass) {
        // An account's instances are its subclasses', each of its own class.
        for (const ClassDefinition* sub : {&kUserAccount, &kGroup, &kSystemAccount})
            for (auto& instance : instances_of(*sub, c, where)) out.push_back(std::move(instance));
        return out;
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
    if (&definition == &kGroupUser) {
        const auto account_path = [&](const ClassDefinition& d, const std::wstring& name) {
            return L"\\\\" + computer + L"\\root\\cimv2:" + d.name + L".Domain=" + path_value(computer) +
                   L",Name=" + path_value(name);
        };
        std::vector<std::vector<std::wstring>> memberships;
        for (const auto& u : database->users()) memberships.push_back(database->member_of(u.account));
        for (const auto& g : database->groups()) {
            const std::wstring group = account_path(kGroup, g.account.name);
            for (std::size_t i = 0; i < memberships.size(); ++i)
                for (const auto& name : memberships[i])
                    if (equal_ignoring_case(name, g.account.name)) {
                        Builder b(definition);
                        b.set(L"GroupComponent", group)
                            .set(L"PartComponent", account_path(kUserAccount, database->users()[i].account.name));
                        out.push_back(b.done());
                        break;
                    }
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
            .set(L"Workgroup", std::wstring(L"WORKGROUP"))
            // Fixed, so a run reads the same on every host.
            .set(L"Manufacturer", std::wstring(L"winsim"))
            .set(L"Model", std::wstring(L"Emulated computer"))
            .set(L"NumberOfProcessors", int64_t{1})
            .set(L"NumberOfLogicalProcessors", int64_t{2})
            .set(L"SystemType", std::wstring(L"x64-based PC"))
            .set(L"HypervisorPresent", true)
            .set(L"TotalPhysicalMemory", int64_t{4294967296});
        const auto user = c.logged_on_user ? database->lookup_sid(*c.logged_on_user) : std::nullopt;
        if (user) b.set(L"UserName", user->domain + L"\\" + user->name);
        out.push_back(b.done());
    }
    return out;
}

HRESULT to_variant(const Value& value, const PropertyDefinition& property, Door door, VARIANT& out) {
    VariantInit(&out);
    const WbemCimtypeEnum type = property.type;
    if (std::holds_alternative<std::monostate>(value)) {
        out.vt = VT_NULL;
        return S_OK;
    }
    if (auto strings = std::get_if<std::vector<std::wstring>>(&value)) {
        const VARTYPE element = door == Door::Com ? VT_BSTR : VT_VARIANT;
        const SAFEARRAYBOUND bound{static_cast<ULONG>(strings->size()), 0};
        SAFEARRAY* array = com::create_array(element, std::span<const SAFEARRAYBOUND>(&bound, 1));
        if (!array) return E_OUTOFMEMORY;
        for (std::size_t i = 0; i < strings->size(); ++i) {
            BSTR text = com::allocate_bstr((*strings)[i]);
            if (!text) {
                com::destroy_array(array);
                return E_OUTOFMEMORY;
            }
            if (door == Door::Com) {
                static_cast<BSTR*>(array->pvData)[i] = text;
            } else {
                VARIANT& v = static_cast<VARIANT*>(array->pvData)[i];
                v.vt = VT_BSTR;
                v.bstrVal = text;
            }
        }
        out.vt = VT_ARRAY | element;
        out.parray = array;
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
