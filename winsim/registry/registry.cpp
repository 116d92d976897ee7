#include "winsim/registry/registry.h"

#include "winsim/kernel/installed.h"
#include "winsim/kernel/objects.h"
#include "winsim/kernel/utf8.h"
#include "winsim/lsa/names.h"
#include "winsim/registry/key_path.h"
#include "winsim/registry/key_store.h"
#include "winsim/security/access_check.h"
#include "winsim/security/information_access.h"
#include "winsim/security/private_security.h"
#include "winsim/security/privileges.h"
#include "winsim/security/sddl.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace winsim::registry {

namespace {

using security::SecurityDescriptor;
using security::reading_access;
using security::writing_access;

// The store is opened, and its hives laid out, by the first call that needs it: a program
// that never reaches the registry never pays for reading its database.
struct Hives {
    std::mutex lock;  // the store
    std::filesystem::path database;
    std::optional<KeyStore> opened;
    bool refusal_said = false;  // an unusable store is said on standard error once
    std::wstring logon_user;    // its SID's text, the name of its hive under USERS
    KeyId machine = kNoKey, users = kNoKey;

    explicit Hives(std::filesystem::path file) : database(std::move(file)) {}
    KeyStore& store() { return *opened; }
};

// Never destroyed: a thread still running as the process exits finds the store whole, and the
// exit closes its files without the work of taking the connection apart.
kernel::Installed<Hives>& mounted() {
    static auto* const m = new kernel::Installed<Hives>;
    return *m;
}

std::shared_ptr<Hives> current_hives() { return mounted().get(); }

// A handle's key: the machine it was opened on, so a handle from before a reboot reaches nothing.
struct OpenKey : kernel::Object {
    std::weak_ptr<Hives> hives;
    KeyId id = kNoKey;
    const char* type_name() const override { return "key"; }
};

std::string folded(std::wstring_view name) { return kernel::narrow(lsa::folded_name(std::wstring(name))); }

std::int64_t now_ticks() {
    // FILETIME counts 100 ns from 1601; the Unix epoch is 11644473600 s later.
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100 +
           116444736000000000LL;
}

// A stored row is trusted only when it is a whole self-relative descriptor with an owner and a
// group; any other is ERROR_BADDB.
Result<SecurityDescriptor> stored_descriptor(const std::vector<BYTE>& bytes) {
    if (bytes.size() < sizeof(SECURITY_DESCRIPTOR_RELATIVE)) return Refusal{ERROR_BADDB};
    auto sd = security::read_descriptor(bytes.data(), bytes.size());
    if (!sd || !sd->owner || !sd->group) return Refusal{ERROR_BADDB};
    return std::move(*sd);
}

Result<SecurityDescriptor> descriptor_of(Hives& hives, KeyId id) {
    const auto row = hives.store().key(id);
    if (!row) return Refusal{ERROR_KEY_DELETED};
    return stored_descriptor(row->descriptor);
}

// The access `desired` gets on a key with descriptor `sd`, generic rights mapped; the WOW64
// view bits choose a view, which this machine has one of.
Result<ACCESS_MASK> check(const SecurityDescriptor& sd, const token::Token& caller, ACCESS_MASK desired) {
    desired = security::map_generic(desired & ~static_cast<ACCESS_MASK>(KEY_WOW64_RES), kKeyMapping);
    if (!desired) return ACCESS_MASK{0};  // nothing asked, nothing to refuse
    const auto result = security::check_access(sd, caller, desired, kKeyMapping);
    if (result.error) return Refusal{result.error};
    if (!result.granted) return Refusal{result.denial};
    return result.granted_access;
}

// The key a predefined handle stands for, from the hives' roots.
std::optional<std::vector<std::wstring>> predefined_path(HKEY key, const Hives& hives) {
    if (key == HKEY_LOCAL_MACHINE) return std::vector<std::wstring>{L"MACHINE"};
    if (key == HKEY_USERS) return std::vector<std::wstring>{L"USERS"};
    if (key == HKEY_CURRENT_USER) return std::vector<std::wstring>{L"USERS", hives.logon_user};
    if (key == HKEY_CLASSES_ROOT) return std::vector<std::wstring>{L"MACHINE", L"SOFTWARE", L"Classes"};
    return std::nullopt;
}

Result<KeyId> walk(Hives& hives, KeyId from, const std::vector<std::wstring>& names) {
    for (const std::wstring& name : names) {
        const auto next = hives.store().child(from, folded(name));
        if (!next) return Refusal{ERROR_FILE_NOT_FOUND};
        from = *next;
    }
    return from;
}

Result<KeyId> absolute(Hives& hives, const std::vector<std::wstring>& names) {
    if (names.empty()) return Refusal{ERROR_FILE_NOT_FOUND};
    const auto root = hives.store().child(kNoKey, folded(names.front()));
    if (!root) return Refusal{ERROR_FILE_NOT_FOUND};
    return walk(hives, *root, std::vector<std::wstring>(names.begin() + 1, names.end()));
}

// A key the caller named by handle: a predefined one's access is the caller's on it now, an
// open one's what its handle holds.
struct Base {
    KeyId id = kNoKey;
    bool predefined = false;
    ACCESS_MASK access = 0;
};

// The caller's transaction is open, and the hives' lock held.
Result<Base> resolve(Hives& hives, const std::shared_ptr<Hives>& owner, HKEY key) {
    if (auto path = predefined_path(key, hives)) {
        auto id = absolute(hives, *path);
        if (!id) return id.refusal();
        return Base{*id, true, 0};
    }
    ACCESS_MASK access = 0;
    auto open = kernel::lookup_as<OpenKey>(reinterpret_cast<HANDLE>(key), &access);
    if (!open || open->hives.lock() != owner) return Refusal{ERROR_INVALID_HANDLE};
    if (!hives.store().key(open->id)) return Refusal{ERROR_KEY_DELETED};
    return Base{open->id, false, access};
}

// Whether `base` may be used for `needed`.
DWORD require(Hives& hives, const Base& base, ACCESS_MASK needed, const token::Token& caller) {
    if (!base.predefined) return (base.access & needed) == needed ? DWORD{ERROR_SUCCESS} : DWORD{ERROR_ACCESS_DENIED};
    auto sd = descriptor_of(hives, base.id);
    if (!sd) return sd.error();
    return check(*sd, caller, needed).error();
}

// The hives' roots and the hives themselves are where the machine mounts them: none is made,
// deleted or moved by a caller.
bool is_mount_point(Hives& hives, KeyId id) {
    if (id == hives.machine || id == hives.users) return true;
    const auto row = hives.store().key(id);
    return row && (row->parent == hives.machine || row->parent == hives.users);
}

// Opens the store and lays out its hives unless done; the caller holds the hives' lock.
// Throws StoreError.
void ready(Hives& hives);

// Runs `body(hives)` inside one store transaction under the hives' lock, committed when it
// answers ERROR_SUCCESS; ERROR_NO_TOKEN when no machine has hives.
template <class Body>
DWORD in_transaction(const std::shared_ptr<Hives>& hives, bool write, Body&& body) {
    if (!hives) return ERROR_NO_TOKEN;
    std::lock_guard guard(hives->lock);
    try {
        ready(*hives);
        KeyStore::Transaction transaction(hives->store(), write);
        const DWORD error = body(hives);
        if (error == ERROR_SUCCESS) transaction.commit();
        return error;
    } catch (const StoreError&) {
        return ERROR_REGISTRY_IO_FAILED;
    }
}

// The same for `body(hives, caller)`, the caller being whom the thread acts as.
template <class Body>
DWORD with_hives(bool write, Body&& body) {
    const auto hives = current_hives();
    if (!hives) return ERROR_NO_TOKEN;
    auto caller = token::acting_identity();
    if (!caller) return caller.error;
    return in_transaction(hives, write, [&](const std::shared_ptr<Hives>& owner) {
        return body(*owner, owner, *caller);
    });
}

// A key to hand out once its transaction has committed, so that a commit that fails leaves no
// handle behind.
struct ToOpen {
    std::shared_ptr<Hives> hives;
    KeyId id = kNoKey;
    ACCESS_MASK access = 0;

    HKEY insert() const {
        auto object = std::make_shared<OpenKey>();
        object->hives = hives;
        object->id = id;
        return reinterpret_cast<HKEY>(kernel::insert(std::move(object), access));
    }
};

// The rights a handle's holder asked for, as granted to the one who made the key: no DACL
// decides them, but auditing access still needs SeSecurityPrivilege.
Result<ACCESS_MASK> creator_access(REGSAM desired, const token::Token& caller) {
    ACCESS_MASK access = security::map_generic(desired & ~static_cast<ACCESS_MASK>(KEY_WOW64_RES), kKeyMapping);
    if (access & MAXIMUM_ALLOWED) access = (access & ~MAXIMUM_ALLOWED) | KEY_ALL_ACCESS;
    if ((access & ACCESS_SYSTEM_SECURITY) && !security::holds_enabled_privilege(caller, security::kSecurityPrivilege))
        return Refusal{ERROR_PRIVILEGE_NOT_HELD};
    return access;
}

Result<std::vector<BYTE>> layout_of(const SecurityDescriptor& sd) {
    if (!sd.fits_layout()) return Refusal{ERROR_INVALID_PARAMETER};
    return sd.self_relative();
}

constexpr SECURITY_INFORMATION kKnownInformation =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
    SACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION |
    PROTECTED_SACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION |
    UNPROTECTED_SACL_SECURITY_INFORMATION;

// The parts asked for; a label asked for without the SACL is the SACL's label entries alone.
SecurityDescriptor parts(const SecurityDescriptor& sd, SECURITY_INFORMATION information) {
    SecurityDescriptor out = security::select_parts(sd, information);
    if ((information & LABEL_SECURITY_INFORMATION) && !(information & SACL_SECURITY_INFORMATION) && sd.sacl) {
        security::Acl labels;
        labels.revision = sd.sacl->revision;
        for (const auto& ace : sd.sacl->aces)
            if (ace.type == SYSTEM_MANDATORY_LABEL_ACE_TYPE) labels.aces.push_back(ace);
        if (!labels.aces.empty()) {
            out.sacl = std::move(labels);
            out.control |= SE_SACL_PRESENT;
        }
    }
    return out;
}

// `child`'s unprotected ACLs: its explicit entries, then what `parent` passes on anew.
SecurityDescriptor reinherited(SecurityDescriptor child, const SecurityDescriptor& parent) {
    const auto side = [&](std::optional<security::Acl> SecurityDescriptor::*acl, SECURITY_DESCRIPTOR_CONTROL present,
                          SECURITY_DESCRIPTOR_CONTROL is_protected) {
        if (child.control & is_protected) return;
        security::Acl out;
        if (child.*acl) {
            out.revision = (child.*acl)->revision;
            for (const auto& ace : (child.*acl)->aces)
                if (!(ace.flags & INHERITED_ACE)) out.aces.push_back(ace);
        } else if (child.control & present) {
            return;  // a null ACL grants everything, and inherits nothing
        }
        if ((parent.control & present) && parent.*acl) {
            for (auto& ace : security::inherited_aces(*(parent.*acl), true, *child.owner, *child.group, kKeyMapping))
                out.aces.push_back(std::move(ace));
        }
        if (!(child.control & present) && out.aces.empty()) return;
        child.*acl = std::move(out);
        child.control |= present;
    };
    side(&SecurityDescriptor::dacl, SE_DACL_PRESENT, SE_DACL_PROTECTED);
    side(&SecurityDescriptor::sacl, SE_SACL_PRESENT, SE_SACL_PROTECTED);
    return child;
}

// Every subkey below `id` inherits anew from the key above it, all inside the caller's transaction.
DWORD propagate(Hives& hives, KeyId id, const SecurityDescriptor& sd) {
    for (const KeyId child : hives.store().children(id)) {
        auto own = descriptor_of(hives, child);
        if (!own) return own.error();
        const SecurityDescriptor next = reinherited(std::move(*own), sd);
        auto bytes = layout_of(next);
        if (!bytes) return bytes.error();
        hives.store().set_descriptor(child, *bytes);
        if (DWORD error = propagate(hives, child, next)) return error;
    }
    return ERROR_SUCCESS;
}

// `current` with the parts of `modification` that `information` names, as the caller may make them.
Result<SecurityDescriptor> changed(const SecurityDescriptor& current, SECURITY_INFORMATION information,
                                   const SecurityDescriptor& modification, const token::Token& caller) {
    if (information & LABEL_SECURITY_INFORMATION) return Refusal{ERROR_NOT_SUPPORTED};
    if ((information & SACL_SECURITY_INFORMATION) &&
        !security::holds_enabled_privilege(caller, security::kSecurityPrivilege))
        return Refusal{ERROR_PRIVILEGE_NOT_HELD};
    auto composed = security::compose_modified(current, information, modification, &caller, kKeyMapping);
    if (const DWORD* error = std::get_if<DWORD>(&composed)) return Refusal{*error};
    return std::get<SecurityDescriptor>(std::move(composed));
}

// ---- the hives a new machine has ----------------------------------------------------------

struct SeededKey {
    const wchar_t* path;  // below the root, '\' between names
    const wchar_t* sddl;  // null: inherited from the key above, made by the administrators
};

// Administrators and SYSTEM hold every key in full; users read the machine's software and
// system; SAM and SECURITY are SYSTEM's alone, their administrators may only read and change
// the DACL. CREATOR OWNER gives whoever makes a key below SOFTWARE or SYSTEM the key in full.
constexpr SeededKey kMachineKeys[] = {
    {L"", L"O:BAG:SYD:P(A;CI;KR;;;BU)(A;CI;KA;;;BA)(A;CI;KA;;;SY)"},
    {L"SOFTWARE", L"O:BAG:SYD:P(A;CIIO;GA;;;CO)(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)"},
    {L"SOFTWARE\\Classes", nullptr},
    {L"SOFTWARE\\Microsoft", nullptr},
    {L"SOFTWARE\\Microsoft\\Windows", nullptr},
    {L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", nullptr},
    {L"SYSTEM", L"O:BAG:SYD:P(A;CIIO;GA;;;CO)(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)"},
    {L"SYSTEM\\CurrentControlSet", nullptr},
    {L"SAM", L"O:BAG:SYD:P(A;CI;KA;;;SY)(A;CI;RCWD;;;BA)"},
    {L"SECURITY", L"O:BAG:SYD:P(A;CI;KA;;;SY)(A;CI;RCWD;;;BA)"},
};

SecurityDescriptor parsed(const std::wstring& sddl) {
    auto sd = security::sddl::parse(sddl);
    if (auto* error = std::get_if<DWORD>(&sd))
        throw std::logic_error("a seeded key's descriptor does not parse: error " + std::to_string(*error));
    return std::get<SecurityDescriptor>(std::move(sd));
}

// The key at `path` below `root` (made with `sddl`, or inheriting under `owner`) unless it is there.
KeyId seed(Hives& hives, KeyId root, std::wstring_view path, const wchar_t* sddl, const std::wstring& owner) {
    auto names = parse_subkey(path);
    if (!names) throw std::logic_error("a seeded key's path does not parse");
    KeyId at = root;
    for (std::size_t i = 0; i < names->size(); ++i) {
        const std::wstring& name = (*names)[i];
        if (const auto next = hives.store().child(at, folded(name))) {
            at = *next;
            continue;
        }
        SecurityDescriptor sd;
        if (sddl && i + 1 == names->size()) {
            sd = parsed(sddl);
        } else {
            auto parent = descriptor_of(hives, at);
            if (!parent) throw StoreError("a key above " + kernel::narrow(path) + " cannot be read");
            sd = reinherited(parsed(L"O:" + owner + L"G:SY"), *parent);
            sd.control |= SE_DACL_AUTO_INHERITED;
        }
        at = hives.store().add_key(at, kernel::narrow(name), folded(name), sd.self_relative(), now_ticks());
    }
    return at;
}

KeyId seed_root(Hives& hives, const wchar_t* name, const wchar_t* sddl) {
    if (const auto there = hives.store().child(kNoKey, folded(name))) return *there;
    return hives.store().add_key(kNoKey, kernel::narrow(name), folded(name), parsed(sddl).self_relative(), now_ticks());
}

void lay_out(Hives& hives) {
    KeyStore::Transaction transaction(hives.store(), true);
    hives.machine = seed_root(hives, L"MACHINE", kMachineKeys[0].sddl);
    for (const SeededKey& key : kMachineKeys)
        if (*key.path) seed(hives, hives.machine, key.path, key.sddl, L"BA");
    hives.users = seed_root(hives, L"USERS", L"O:BAG:SYD:P(A;CI;KR;;;BU)(A;CI;KA;;;BA)(A;CI;KA;;;SY)");
    seed(hives, hives.users, L".DEFAULT", L"O:SYG:SYD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)(A;CI;KR;;;RC)",
         L"SY");
    // The logon user's own hive: the user, SYSTEM and the administrators hold it in full.
    const std::wstring& user = hives.logon_user;
    const std::wstring own = L"O:" + user + L"G:SYD:P(A;CI;KA;;;" + user + L")(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;RC)";
    seed(hives, hives.users, user, own.c_str(), user);
    seed(hives, hives.users, user + L"\\Software", nullptr, user);
    seed(hives, hives.users, user + L"\\Environment", nullptr, user);
    transaction.commit();
}

void ready(Hives& hives) {
    if (hives.opened) return;
    try {
        hives.opened.emplace(hives.database);
        lay_out(hives);
    } catch (const std::exception& error) {
        hives.opened.reset();  // tried again by the next call
        if (!hives.refusal_said) {
            hives.refusal_said = true;
            std::fprintf(stderr, "winsim: %s\n", error.what());
            std::fflush(stderr);
        }
        throw StoreError(error.what());
    }
}

}  // namespace

void mount(const std::filesystem::path& machine_directory, const security::Sid& logon_user) {
    auto made = std::make_shared<Hives>(machine_directory / kStoreFile);
    made->logon_user = logon_user.str();
    (void)mounted().exchange(std::move(made));
}

void unmount() { (void)mounted().exchange(nullptr); }

DWORD create_key(HKEY base, std::wstring_view subkey, DWORD options, REGSAM desired,
                 const SecurityDescriptor* creator, HKEY& opened, DWORD& disposition) {
    constexpr DWORD kKnown = REG_OPTION_VOLATILE | REG_OPTION_CREATE_LINK | REG_OPTION_BACKUP_RESTORE |
                             REG_OPTION_OPEN_LINK | REG_OPTION_DONT_VIRTUALIZE;
    if (options & ~kKnown) return ERROR_INVALID_PARAMETER;
    if (options & (REG_OPTION_CREATE_LINK | REG_OPTION_BACKUP_RESTORE)) return ERROR_NOT_SUPPORTED;
    auto names = parse_subkey(subkey);
    if (!names) return names.error();
    ToOpen made;
    const DWORD error = with_hives(true, [&](Hives& hives, const std::shared_ptr<Hives>& owner, const token::Token& caller) -> DWORD {
        auto from = resolve(hives, owner, base);
        if (!from) return from.error();
        KeyId at = from->id;
        std::size_t found = 0;
        for (; found < names->size(); ++found) {
            const auto next = hives.store().child(at, folded((*names)[found]));
            if (!next) break;
            at = *next;
        }
        ACCESS_MASK access = 0;
        if (found == names->size()) {
            auto sd = descriptor_of(hives, at);
            if (!sd) return sd.error();
            auto granted = check(*sd, caller, desired);
            if (!granted) return granted.error();
            access = *granted;
            disposition = REG_OPENED_EXISTING_KEY;
        } else {
            auto granted = creator_access(desired, caller);
            if (!granted) return granted.error();
            access = *granted;
            const std::int64_t now = now_ticks();
            for (std::size_t i = found; i < names->size(); ++i) {
                if (at == hives.machine || at == hives.users) return ERROR_ACCESS_DENIED;
                auto parent = descriptor_of(hives, at);
                if (!parent) return parent.error();
                if (auto may = check(*parent, caller, KEY_CREATE_SUB_KEY); !may) return may.error();
                auto composed = security::compose_new(&*parent, creator, true, &caller, kKeyMapping);
                if (const DWORD* error = std::get_if<DWORD>(&composed)) return *error;
                auto bytes = layout_of(std::get<SecurityDescriptor>(composed));
                if (!bytes) return bytes.error();
                const std::wstring& name = (*names)[i];
                const KeyId child = hives.store().add_key(at, kernel::narrow(name), folded(name), *bytes, now);
                hives.store().touch(at, now);
                at = child;
            }
            disposition = REG_CREATED_NEW_KEY;
        }
        made = {owner, at, access};
        return ERROR_SUCCESS;
    });
    if (error) return error;
    opened = made.insert();
    return ERROR_SUCCESS;
}

DWORD open_key(HKEY base, std::wstring_view subkey, DWORD options, REGSAM desired, HKEY& opened) {
    if (options & ~static_cast<DWORD>(REG_OPTION_OPEN_LINK)) return ERROR_INVALID_PARAMETER;
    auto names = parse_subkey(subkey);
    if (!names) return names.error();
    ToOpen found;
    const DWORD error = with_hives(false, [&](Hives& hives, const std::shared_ptr<Hives>& owner, const token::Token& caller) -> DWORD {
        auto from = resolve(hives, owner, base);
        if (!from) return from.error();
        auto at = walk(hives, from->id, *names);
        if (!at) return at.error();
        auto sd = descriptor_of(hives, *at);
        if (!sd) return sd.error();
        auto granted = check(*sd, caller, desired);
        if (!granted) return granted.error();
        found = {owner, *at, *granted};
        return ERROR_SUCCESS;
    });
    if (error) return error;
    opened = found.insert();
    return ERROR_SUCCESS;
}

DWORD close_key(HKEY key) {
    for (HKEY predefined : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS})
        if (key == predefined) return ERROR_SUCCESS;  // never opened, never closed
    if (!kernel::lookup_as<OpenKey>(reinterpret_cast<HANDLE>(key))) return ERROR_INVALID_HANDLE;
    return kernel::close(reinterpret_cast<HANDLE>(key)) ? DWORD{ERROR_SUCCESS} : DWORD{ERROR_INVALID_HANDLE};
}

DWORD delete_key(HKEY base, std::wstring_view subkey) {
    auto names = parse_subkey(subkey);
    if (!names) return names.error();
    return with_hives(true, [&](Hives& hives, const std::shared_ptr<Hives>& owner, const token::Token& caller) -> DWORD {
        auto from = resolve(hives, owner, base);
        if (!from) return from.error();
        auto at = walk(hives, from->id, *names);
        if (!at) return at.error();
        if (is_mount_point(hives, *at)) return ERROR_ACCESS_DENIED;
        auto sd = descriptor_of(hives, *at);
        if (!sd) return sd.error();
        if (auto may = check(*sd, caller, DELETE); !may) return may.error();
        if (!hives.store().children(*at).empty()) return ERROR_ACCESS_DENIED;
        const auto row = hives.store().key(*at);
        hives.store().remove_key(*at);
        hives.store().touch(row->parent, now_ticks());
        return ERROR_SUCCESS;
    });
}

DWORD set_value(HKEY key, std::wstring_view name, DWORD type, std::vector<BYTE> data) {
    if (!valid_value_name(name)) return ERROR_INVALID_PARAMETER;
    return with_hives(true, [&](Hives& hives, const std::shared_ptr<Hives>& owner, const token::Token& caller) -> DWORD {
        auto at = resolve(hives, owner, key);
        if (!at) return at.error();
        if (DWORD error = require(hives, *at, KEY_SET_VALUE, caller)) return error;
        hives.store().put_value(at->id, kernel::narrow(name), folded(name), type, data);
        hives.store().touch(at->id, now_ticks());
        return ERROR_SUCCESS;
    });
}

DWORD query_value(HKEY key, std::wstring_view name, Value& out) {
    return with_hives(false, [&](Hives& hives, const std::shared_ptr<Hives>& owner, const token::Token& caller) -> DWORD {
        auto at = resolve(hives, owner, key);
        if (!at) return at.error();
        if (DWORD error = require(hives, *at, KEY_QUERY_VALUE, caller)) return error;
        if (!valid_value_name(name)) return ERROR_FILE_NOT_FOUND;  // no such value can be there
        auto row = hives.store().value(at->id, folded(name));
        if (!row) return ERROR_FILE_NOT_FOUND;
        out = {kernel::widen(row->name), row->type, std::move(row->data)};
        return ERROR_SUCCESS;
    });
}

DWORD delete_value(HKEY key, std::wstring_view name) {
    return with_hives(true, [&](Hives& hives, const std::shared_ptr<Hives>& owner, const token::Token& caller) -> DWORD {
        auto at = resolve(hives, owner, key);
        if (!at) return at.error();
        if (DWORD error = require(hives, *at, KEY_SET_VALUE, caller)) return error;
        if (!valid_value_name(name)) return ERROR_FILE_NOT_FOUND;
        if (!hives.store().remove_value(at->id, folded(name))) return ERROR_FILE_NOT_FOUND;
        hives.store().touch(at->id, now_ticks());
        return ERROR_SUCCESS;
    });
}

DWORD enum_key(HKEY key, DWORD index, Subkey& out) {
    return with_hives(false, [&](Hives& hives, const std::shared_ptr<Hives>& owner, const token::Token& caller) -> DWORD {
        auto at = resolve(hives, owner, key);
        if (!at) return at.error();
        if (DWORD error = require(hives, *at, KEY_ENUMERATE_SUB_KEYS, caller)) return error;
        auto row = hives.store().child_at(at->id, index);
        if (!row) return ERROR_NO_MORE_ITEMS;
        out = {kernel::widen(row->name), row->written};
        return ERROR_SUCCESS;
    });
}

DWORD enum_value(HKEY key, DWORD index, Value& out) {
    return with_hives(false, [&](Hives& hives, const std::shared_ptr<Hives>& owner, const token::Token& caller) -> DWORD {
        auto at = resolve(hives, owner, key);
        if (!at) return at.error();
        if (DWORD error = require(hives, *at, KEY_QUERY_VALUE, caller)) return error;
        auto row = hives.store().value_at(at->id, index);
        if (!row) return ERROR_NO_MORE_ITEMS;
        out = {kernel::widen(row->name), row->type, std::move(row->data)};
        return ERROR_SUCCESS;
    });
}

DWORD key_security(HKEY key, SECURITY_INFORMATION information, SecurityDescriptor& out) {
    if (information & ~kKnownInformation) return ERROR_INVALID_PARAMETER;
    return with_hives(false, [&](Hives& hives, const std::shared_ptr<Hives>& owner, const token::Token& caller) -> DWORD {
        auto at = resolve(hives, owner, key);
        if (!at) return at.error();
        if (DWORD error = require(hives, *at, reading_access(information), caller)) return error;
        auto sd = descriptor_of(hives, at->id);
        if (!sd) return sd.error();
        out = parts(*sd, information);
        return ERROR_SUCCESS;
    });
}

namespace {

// Sets the parts `information` names on the key `at`, whose access the caller has shown. With
// `pass_down`, as the named functions and SetSecurityInfo do: an unprotected ACL takes its
// parent's inheritable entries anew and the change reaches every subkey; without, the key alone.
DWORD apply_security(Hives& hives, KeyId at, SECURITY_INFORMATION information,
                     const SecurityDescriptor& modification, const token::Token& caller, bool pass_down) {
    auto sd = descriptor_of(hives, at);
    if (!sd) return sd.error();
    auto next = changed(*sd, information, modification, caller);
    if (!next) return next.error();
    if (pass_down) {
        const auto row = hives.store().key(at);
        if (row->parent != kNoKey) {
            auto parent = descriptor_of(hives, row->parent);
            if (!parent) return parent.error();
            next = reinherited(std::move(*next), *parent);
        }
    }
    auto bytes = layout_of(*next);
    if (!bytes) return bytes.error();
    hives.store().set_descriptor(at, *bytes);
    return pass_down ? propagate(hives, at, *next) : DWORD{ERROR_SUCCESS};
}

DWORD set_through_handle(HKEY key, SECURITY_INFORMATION information, const SecurityDescriptor& modification,
                         bool pass_down) {
    if (information & ~kKnownInformation) return ERROR_INVALID_PARAMETER;
    return with_hives(true, [&](Hives& hives, const std::shared_ptr<Hives>& owner, const token::Token& caller) -> DWORD {
        auto at = resolve(hives, owner, key);
        if (!at) return at.error();
        if (DWORD error = require(hives, *at, writing_access(information), caller)) return error;
        return apply_security(hives, at->id, information, modification, caller, pass_down);
    });
}

}  // namespace

DWORD set_key_security(HKEY key, SECURITY_INFORMATION information, const SecurityDescriptor& modification) {
    return set_through_handle(key, information, modification, false);
}

DWORD set_security_info(HKEY key, SECURITY_INFORMATION information, const SecurityDescriptor& modification) {
    return set_through_handle(key, information, modification, true);
}

namespace {

Result<KeyId> named_key(Hives& hives, std::wstring_view name) {
    auto object = parse_object_name(name);
    if (!object) return object.refusal();
    const HKEY kRoots[] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS};
    auto root = absolute(hives, *predefined_path(kRoots[static_cast<int>(object->root)], hives));
    if (!root) return root.refusal();
    return walk(hives, *root, object->names);
}

}  // namespace

DWORD named_security(std::wstring_view name, SECURITY_INFORMATION information, const token::Token& caller,
                     SecurityDescriptor& out) {
    if (information & ~kKnownInformation) return ERROR_INVALID_PARAMETER;
    return in_transaction(current_hives(), false, [&](const std::shared_ptr<Hives>& hives) -> DWORD {
        auto at = named_key(*hives, name);
        if (!at) return at.error();
        auto sd = descriptor_of(*hives, *at);
        if (!sd) return sd.error();
        if (auto may = check(*sd, caller, reading_access(information)); !may) return may.error();
        out = parts(*sd, information);
        return ERROR_SUCCESS;
    });
}

DWORD set_named_security(std::wstring_view name, SECURITY_INFORMATION information,
                         const SecurityDescriptor& modification, const token::Token& caller) {
    if (information & ~kKnownInformation) return ERROR_INVALID_PARAMETER;
    return in_transaction(current_hives(), true, [&](const std::shared_ptr<Hives>& hives) -> DWORD {
        auto at = named_key(*hives, name);
        if (!at) return at.error();
        auto sd = descriptor_of(*hives, *at);
        if (!sd) return sd.error();
        if (auto may = check(*sd, caller, writing_access(information)); !may) return may.error();
        return apply_security(*hives, *at, information, modification, caller, true);
    });
}

}  // namespace winsim::registry
