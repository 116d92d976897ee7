#include "winsim/security/private_security.h"

#include "winsim/kernel/resources.h"
#include "winsim/security/privileges.h"
#include "winsim/security/access_check.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

namespace winsim::security {

namespace {

constexpr SECURITY_DESCRIPTOR_CONTROL kDaclControl = SE_DACL_PRESENT | SE_DACL_DEFAULTED | SE_DACL_PROTECTED |
                                                     SE_DACL_AUTO_INHERITED | SE_DACL_AUTO_INHERIT_REQ;
constexpr SECURITY_DESCRIPTOR_CONTROL kSaclControl = SE_SACL_PRESENT | SE_SACL_DEFAULTED | SE_SACL_PROTECTED |
                                                     SE_SACL_AUTO_INHERITED | SE_SACL_AUTO_INHERIT_REQ;

// Generic rights are mapped where they take effect; an inherit-only ACE keeps them for the
// objects that will inherit it.
Acl mapped(Acl acl, const GENERIC_MAPPING& mapping) {
    for (Ace& ace : acl.aces) {
        if (!(ace.flags & INHERIT_ONLY_ACE)) ace.mask = map_generic(ace.mask, mapping);
    }
    return acl;
}

std::optional<Acl> mapped(const std::optional<Acl>& acl, const GENERIC_MAPPING& mapping) {
    if (!acl) return std::nullopt;
    return mapped(*acl, mapping);
}

bool only_labels(const Acl& sacl) {
    return !sacl.aces.empty() && std::all_of(sacl.aces.begin(), sacl.aces.end(), [](const Ace& ace) {
        return ace.type == SYSTEM_MANDATORY_LABEL_ACE_TYPE;
    });
}

bool has_label(const std::optional<Acl>& sacl) {
    return sacl && std::any_of(sacl->aces.begin(), sacl->aces.end(),
                               [](const Ace& ace) { return ace.type == SYSTEM_MANDATORY_LABEL_ACE_TYPE; });
}

// Where an ACL of the new descriptor came from decides its control bits.
struct ChosenAcl {
    bool present = false;
    std::optional<Acl> acl;
    SECURITY_DESCRIPTOR_CONTROL control = 0;  // protection and the like, from the creator
};

ChosenAcl choose_acl(const SecurityDescriptor* parent, const SecurityDescriptor* creator, bool is_container,
                     const Sid& owner, const Sid& group, const GENERIC_MAPPING& mapping, bool dacl) {
    auto present = [dacl](const SecurityDescriptor& sd) {
        return dacl ? sd.dacl_present() : sd.sacl_present();
    };
    auto acl_of = [dacl](const SecurityDescriptor& sd) -> const std::optional<Acl>& {
        return dacl ? sd.dacl : sd.sacl;
    };
    const SECURITY_DESCRIPTOR_CONTROL defaulted = dacl ? SE_DACL_DEFAULTED : SE_SACL_DEFAULTED;
    const SECURITY_DESCRIPTOR_CONTROL kept =
        (dacl ? kDaclControl : kSaclControl) & ~(SE_DACL_PRESENT | SE_SACL_PRESENT);

    // An explicit ACL of the creator wins; a defaulted one yields to what the parent passes on.
    if (creator && present(*creator) && !(creator->control & defaulted)) {
        return {true, mapped(acl_of(*creator), mapping),
                static_cast<SECURITY_DESCRIPTOR_CONTROL>(creator->control & kept)};
    }
    if (parent && present(*parent) && acl_of(*parent)) {
        auto aces = inherited_aces(*acl_of(*parent), is_container, owner, group, mapping);
        if (!aces.empty()) return {true, Acl{acl_of(*parent)->revision, std::move(aces)}, 0};
    }
    if (creator && present(*creator)) {
        return {true, mapped(acl_of(*creator), mapping),
                static_cast<SECURITY_DESCRIPTOR_CONTROL>(creator->control & kept)};
    }
    return {};
}

void place(SecurityDescriptor& sd, ChosenAcl chosen, bool dacl) {
    const SECURITY_DESCRIPTOR_CONTROL present = dacl ? SE_DACL_PRESENT : SE_SACL_PRESENT;
    sd.control &= ~(dacl ? kDaclControl : kSaclControl);
    if (chosen.present) sd.control |= present | chosen.control;
    (dacl ? sd.dacl : sd.sacl) = chosen.present ? std::move(chosen.acl) : std::nullopt;
}

Ace with_inheritance(Ace ace, BYTE inherit_flags) {
    ace.flags = static_cast<BYTE>((ace.flags & ~VALID_INHERIT_FLAGS) | inherit_flags | INHERITED_ACE);
    return ace;
}

bool has_generic_rights(ACCESS_MASK mask) {
    return (mask & (GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL)) != 0;
}

}  // namespace

std::vector<Ace> inherited_aces(const Acl& parent, bool is_container, const Sid& owner, const Sid& group,
                                const GENERIC_MAPPING& mapping) {
    std::vector<Ace> out;
    for (const Ace& ace : parent.aces) {
        const bool object_inherit = ace.flags & OBJECT_INHERIT_ACE;
        const bool container_inherit = ace.flags & CONTAINER_INHERIT_ACE;
        const bool no_propagate = ace.flags & NO_PROPAGATE_INHERIT_ACE;

        bool effective = false;   // applies to the new object itself
        bool propagates = false;  // passes on to the new object's children
        if (is_container) {
            effective = container_inherit;
            propagates = !no_propagate && (container_inherit || object_inherit);
        } else {
            effective = object_inherit;
        }
        if (!effective && !propagates) continue;

        const BYTE passed_on = ace.flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
        Ace applied = ace;
        if (ace.sid == well_known::creator_owner()) applied.sid = owner;
        if (ace.sid == well_known::creator_group()) applied.sid = group;
        applied.mask = map_generic(ace.mask, mapping);
        const bool changed = applied.sid != ace.sid || has_generic_rights(ace.mask);

        if (effective && propagates && changed) {
            // The object gets the resolved form; its children the ACE as the parent wrote it.
            out.push_back(with_inheritance(applied, 0));
            out.push_back(with_inheritance(ace, passed_on | INHERIT_ONLY_ACE));
        } else if (effective) {
            out.push_back(with_inheritance(applied, propagates ? passed_on : 0));
        } else {
            out.push_back(with_inheritance(ace, passed_on | INHERIT_ONLY_ACE));
        }
    }
    return out;
}

Composed compose_new(const SecurityDescriptor* parent, const SecurityDescriptor* creator, bool is_container,
                     const Principal* token, const GENERIC_MAPPING& mapping) {
    SecurityDescriptor sd;
    const std::optional<ObjectDefaults> defaults =
        token ? std::optional<ObjectDefaults>(object_defaults(*token)) : std::nullopt;

    if (creator && creator->owner) {
        if (!token) return DWORD{ERROR_NO_TOKEN};
        if (!may_assign_owner(*token, *creator->owner)) return DWORD{ERROR_INVALID_OWNER};
        sd.owner = creator->owner;
    } else if (token) {
        sd.owner = defaults->owner;
    } else {
        return DWORD{ERROR_NO_TOKEN};
    }
    if (creator && creator->group) {
        sd.group = creator->group;
    } else if (token) {
        sd.group = defaults->primary_group;
    } else {
        return DWORD{ERROR_NO_TOKEN};
    }

    ChosenAcl dacl = choose_acl(parent, creator, is_container, *sd.owner, *sd.group, mapping, true);
    if (!dacl.present && defaults && defaults->default_dacl)
        dacl = {true, mapped(*defaults->default_dacl, mapping), 0};
    place(sd, std::move(dacl), true);

    const bool creator_sacl = creator && creator->sacl_present();
    if (creator_sacl && !(creator->sacl && only_labels(*creator->sacl))) {
        // Auditing is the security officer's business; a label alone is not.
        if (!token || !holds_enabled_privilege(*token, kSecurityPrivilege)) {
            return DWORD{ERROR_PRIVILEGE_NOT_HELD};
        }
    }
    place(sd, choose_acl(parent, creator, is_container, *sd.owner, *sd.group, mapping, false), false);

    // An object made below medium integrity carries its maker's level, so that its maker can
    // still write it.
    if (token && !has_label(sd.sacl)) {
        if (const auto label = integrity_label_sid(*token); label && label->rid() < SECURITY_MANDATORY_MEDIUM_RID) {
            if (!sd.sacl) sd.sacl = Acl{};
            sd.sacl->aces.push_back({.type = SYSTEM_MANDATORY_LABEL_ACE_TYPE,
                                     .mask = SYSTEM_MANDATORY_LABEL_NO_WRITE_UP,
                                     .sid = *label});
            sd.control |= SE_SACL_PRESENT;
        }
    }
    return sd;
}

Composed compose_modified(const SecurityDescriptor& object, SECURITY_INFORMATION information,
                          const SecurityDescriptor& modification, const Principal* token,
                          const GENERIC_MAPPING& mapping) {
    SecurityDescriptor sd = object;
    if (information & OWNER_SECURITY_INFORMATION) {
        if (!modification.owner) return DWORD{ERROR_INVALID_OWNER};
        if (!token) return DWORD{ERROR_NO_TOKEN};
        if (!may_assign_owner(*token, *modification.owner)) return DWORD{ERROR_INVALID_OWNER};
        sd.owner = modification.owner;
        sd.control = (sd.control & ~SE_OWNER_DEFAULTED) | (modification.control & SE_OWNER_DEFAULTED);
    }
    if (information & GROUP_SECURITY_INFORMATION) {
        if (!modification.group) return DWORD{ERROR_INVALID_PRIMARY_GROUP};
        sd.group = modification.group;
        sd.control = (sd.control & ~SE_GROUP_DEFAULTED) | (modification.control & SE_GROUP_DEFAULTED);
    }
    if (information & DACL_SECURITY_INFORMATION) {
        const bool present = modification.dacl_present();
        place(sd,
              {present, mapped(modification.dacl, mapping),
               static_cast<SECURITY_DESCRIPTOR_CONTROL>(modification.control & kDaclControl &
                                                        ~SE_DACL_PRESENT)},
              true);
    }
    if (information & SACL_SECURITY_INFORMATION) {
        const bool present = modification.sacl_present();
        place(sd,
              {present, mapped(modification.sacl, mapping),
               static_cast<SECURITY_DESCRIPTOR_CONTROL>(modification.control & kSaclControl &
                                                        ~SE_SACL_PRESENT)},
              false);
    }
    struct Protection {
        SECURITY_INFORMATION flag;
        SECURITY_DESCRIPTOR_CONTROL set, clear;
    };
    constexpr Protection kProtection[] = {
        {PROTECTED_DACL_SECURITY_INFORMATION, SE_DACL_PROTECTED, 0},
        {UNPROTECTED_DACL_SECURITY_INFORMATION, 0, SE_DACL_PROTECTED},
        {PROTECTED_SACL_SECURITY_INFORMATION, SE_SACL_PROTECTED, 0},
        {UNPROTECTED_SACL_SECURITY_INFORMATION, 0, SE_SACL_PROTECTED},
    };
    for (const Protection& p : kProtection) {
        if (information & p.flag) sd.control = (sd.control | p.set) & ~p.clear;
    }
    return sd;
}

SecurityDescriptor select_parts(const SecurityDescriptor& object, SECURITY_INFORMATION information) {
    SecurityDescriptor sd;
    if (information & OWNER_SECURITY_INFORMATION) {
        sd.owner = object.owner;
        sd.control |= object.control & SE_OWNER_DEFAULTED;
    }
    if (information & GROUP_SECURITY_INFORMATION) {
        sd.group = object.group;
        sd.control |= object.control & SE_GROUP_DEFAULTED;
    }
    if (information & DACL_SECURITY_INFORMATION) {
        sd.dacl = object.dacl;
        sd.control |= object.control & kDaclControl;
    }
    if (information & SACL_SECURITY_INFORMATION) {
        sd.sacl = object.sacl;
        sd.control |= object.control & kSaclControl;
    }
    return sd;
}

namespace {

// Every private block stays reachable from here until it is destroyed, so a program that
// leaks one is told so by the leak report rather than by the host's allocator.
struct PrivateBlocks {
    std::mutex lock;
    std::map<resources::Id, std::unique_ptr<BYTE[]>> blocks;
};

PrivateBlocks& private_blocks() {
    static PrivateBlocks registry;
    return registry;
}

resources::Id id_of(PSECURITY_DESCRIPTOR block) { return reinterpret_cast<resources::Id>(block); }

}  // namespace

PSECURITY_DESCRIPTOR allocate_private(const SecurityDescriptor& descriptor) {
    const std::vector<BYTE> bytes = descriptor.self_relative();
    std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[bytes.size()]);
    if (!block) return nullptr;
    std::memcpy(block.get(), bytes.data(), bytes.size());
    PSECURITY_DESCRIPTOR pointer = block.get();
    auto& registry = private_blocks();
    std::lock_guard guard(registry.lock);
    registry.blocks.emplace(id_of(pointer), std::move(block));
    resources::acquire(resources::Kind::PrivateDescriptor, id_of(pointer),
                       std::to_string(bytes.size()) + " bytes");
    return pointer;
}

bool is_private(PSECURITY_DESCRIPTOR block) {
    auto& registry = private_blocks();
    std::lock_guard guard(registry.lock);
    return block && registry.blocks.count(id_of(block)) != 0;
}

bool destroy_private(PSECURITY_DESCRIPTOR block) {
    std::unique_ptr<BYTE[]> freed;  // released outside the lock
    auto& registry = private_blocks();
    std::lock_guard guard(registry.lock);
    auto it = block ? registry.blocks.find(id_of(block)) : registry.blocks.end();
    if (it == registry.blocks.end()) return false;
    freed = std::move(it->second);
    registry.blocks.erase(it);
    resources::release(resources::Kind::PrivateDescriptor, id_of(block));
    return true;
}

}  // namespace winsim::security
