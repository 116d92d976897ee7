#include "winsim/files/inheritance.h"

#include "winsim/security/access_check.h"
#include "winsim/security/file_rights.h"
#include "winsim/security/privileges.h"
#include "winsim/security/sddl.h"
#include "winsim/token/token.h"

#include <winsim/api/files.h>

#include <algorithm>
#include <stdexcept>

namespace winsim::files {

namespace {

using security::Ace;
using security::Acl;
using security::kFileMapping;
using security::Sid;

constexpr LUID kRelabelPrivilege = security::privilege_luid(L"SeRelabelPrivilege");
constexpr LUID kRestorePrivilege = security::privilege_luid(L"SeRestorePrivilege");

// The control bits and the ACL of one side (DACL or SACL) of a descriptor.
struct Side {
    SECURITY_DESCRIPTOR_CONTROL present, is_protected, auto_inherited, defaulted;
    std::optional<Acl> SecurityDescriptor::*acl;
};
constexpr Side kDacl{SE_DACL_PRESENT, SE_DACL_PROTECTED, SE_DACL_AUTO_INHERITED, SE_DACL_DEFAULTED,
                     &SecurityDescriptor::dacl};
constexpr Side kSacl{SE_SACL_PRESENT, SE_SACL_PROTECTED, SE_SACL_AUTO_INHERITED, SE_SACL_DEFAULTED,
                     &SecurityDescriptor::sacl};

constexpr SECURITY_DESCRIPTOR_CONTROL side_bits(const Side& side) {
    return side.present | side.is_protected | side.auto_inherited | side.defaulted |
           (side.present == SE_DACL_PRESENT ? SE_DACL_AUTO_INHERIT_REQ : SE_SACL_AUTO_INHERIT_REQ);
}

// Generic rights are mapped where they take effect; an inherit-only entry keeps them for the
// objects that will inherit it.
Ace mapped(Ace ace) {
    if (!(ace.flags & INHERIT_ONLY_ACE)) ace.mask = security::map_generic(ace.mask, kFileMapping);
    return ace;
}

// The explicit entries of an ACL (those not flagged as inherited) followed by what `parent`
// passes on to an object with this owner and group.
Acl auto_inherited(const std::optional<Acl>& own, const SecurityDescriptor* parent, const Side& side,
                   bool is_folder, const Sid& owner, const Sid& group) {
    Acl out;
    if (own) {
        out.revision = own->revision;
        for (const Ace& ace : own->aces)
            if (!(ace.flags & INHERITED_ACE)) out.aces.push_back(mapped(ace));
    }
    // A label of the object's own stands alone: an object has one level.
    const bool labelled = std::any_of(out.aces.begin(), out.aces.end(),
                                      [](const Ace& a) { return a.type == SYSTEM_MANDATORY_LABEL_ACE_TYPE; });
    if (parent && (parent->control & side.present) && parent->*side.acl) {
        const Acl& from = *(parent->*side.acl);
        for (Ace& ace : security::inherited_aces(from, is_folder, owner, group, kFileMapping))
            if (!labelled || ace.type != SYSTEM_MANDATORY_LABEL_ACE_TYPE) out.aces.push_back(std::move(ace));
        out.revision = std::max(out.revision, from.revision);
    }
    return out;
}

// Writes one side: `acl` present (empty optional: a null ACL), protected and auto-inherited as told.
void place(SecurityDescriptor& sd, const Side& side, std::optional<Acl> acl, bool is_protected,
           bool auto_inherited = true) {
    sd.control &= ~side_bits(side);
    sd.control |= side.present | (auto_inherited ? side.auto_inherited : 0) | (is_protected ? side.is_protected : 0);
    sd.*side.acl = std::move(acl);
}

constexpr SECURITY_DESCRIPTOR_CONTROL inherit_request(const Side& side) {
    return side.present == SE_DACL_PRESENT ? SE_DACL_AUTO_INHERIT_REQ : SE_SACL_AUTO_INHERIT_REQ;
}

void clear(SecurityDescriptor& sd, const Side& side) {
    sd.control &= ~side_bits(side);
    sd.*side.acl = std::nullopt;
}

bool inherits_anything(const SecurityDescriptor& parent, const Side& side, bool is_folder) {
    if (!(parent.control & side.present) || !(parent.*side.acl)) return false;
    return !security::inherited_aces(*(parent.*side.acl), is_folder, Sid(), Sid(), kFileMapping).empty();
}

// One side of a new object: the creator's ACL when it has one that is not defaulted (its
// explicit entries alone, merged with the inherited ones only when it asks for automatic
// inheritance and is not protected), else what the parent gives, else a defaulted ACL of the
// creator's, else `fallback`.
void compose_side(SecurityDescriptor& sd, const SecurityDescriptor& parent, const SecurityDescriptor* creator,
                  const Side& side, bool is_folder, const std::optional<Acl>& fallback) {
    const bool creator_has = creator && (creator->control & side.present);
    if (creator_has && !(creator->control & side.defaulted)) {
        const bool is_protected = creator->control & side.is_protected;
        if (!(creator->*side.acl)) {
            place(sd, side, std::nullopt, is_protected);  // a null ACL stays null
        } else if (is_protected) {
            Acl acl = *(creator->*side.acl);
            for (Ace& ace : acl.aces) ace = mapped(ace);
            place(sd, side, std::move(acl), true);
        } else if (creator->control & inherit_request(side)) {
            place(sd, side,
                  auto_inherited(creator->*side.acl, &parent, side, is_folder, *sd.owner, *sd.group), false);
        } else {
            place(sd, side, auto_inherited(creator->*side.acl, nullptr, side, is_folder, *sd.owner, *sd.group),
                  false, false);
        }
        return;
    }
    if (inherits_anything(parent, side, is_folder)) {
        place(sd, side, auto_inherited(std::nullopt, &parent, side, is_folder, *sd.owner, *sd.group), false);
        return;
    }
    if (creator_has) {
        place(sd, side, auto_inherited(creator->*side.acl, nullptr, side, is_folder, *sd.owner, *sd.group),
              creator->control & side.is_protected);
        return;
    }
    if (fallback) {
        Acl acl = *fallback;
        for (Ace& ace : acl.aces) ace = mapped(ace);
        sd.control |= side.present;
        sd.*side.acl = std::move(acl);
        return;
    }
    clear(sd, side);
}

bool is_label_sid(const Sid& sid) {
    return sid.authority() == 16 && sid.sub_authorities().size() == 1;  // S-1-16-level
}

// What a caller below Medium makes carries its own level, as Windows labels it; without that
// label it would be Medium, and its maker could not write it again.
void label_below_medium(SecurityDescriptor& sd, const token::Token& token) {
    const DWORD level = token.membership().integrity_level;
    if (level >= SECURITY_MANDATORY_MEDIUM_RID) return;
    for (const Ace& ace : sacl_entries(sd, true))
        if (!(ace.flags & INHERIT_ONLY_ACE)) return;
    Ace label;
    label.type = SYSTEM_MANDATORY_LABEL_ACE_TYPE;
    label.mask = SYSTEM_MANDATORY_LABEL_NO_WRITE_UP;
    label.sid = security::well_known::mandatory_label(level);
    if (!(sd.control & SE_SACL_PRESENT) || !sd.sacl) {
        sd.control |= SE_SACL_PRESENT;
        sd.sacl = Acl{};
    }
    sd.sacl->aces.insert(sd.sacl->aces.begin(), std::move(label));
}

SecurityDescriptor parse_fixed(const wchar_t* text) {
    auto parsed = security::sddl::parse(text);
    if (auto* sd = std::get_if<SecurityDescriptor>(&parsed)) return *sd;
    throw std::logic_error("a fixed descriptor text of the file model does not parse");
}

}  // namespace

const SecurityDescriptor& fresh_volume_root() {
    // Administrators and SYSTEM full control, Authenticated Users modify (creating folders in
    // the root itself, all of it below), Users read and execute.
    static const SecurityDescriptor root = parse_fixed(
        L"O:BAG:SYD:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;;0x1301bf;;;AU)(A;OICIIO;SDGXGWGR;;;AU)"
        L"(A;OICI;0x1200a9;;;BU)");
    return root;
}

std::vector<Ace> sacl_entries(const SecurityDescriptor& sd, bool labels) {
    std::vector<Ace> out;
    if (!(sd.control & SE_SACL_PRESENT) || !sd.sacl) return out;
    for (const Ace& ace : sd.sacl->aces)
        if ((ace.type == SYSTEM_MANDATORY_LABEL_ACE_TYPE) == labels) out.push_back(ace);
    return out;
}

DWORD check_labels(const std::vector<Ace>& labels, const token::Token& token) {
    const bool relabels = token::holds_enabled_privilege(token, kRelabelPrivilege);
    for (const Ace& label : labels) {
        if (!is_label_sid(label.sid)) return ERROR_INVALID_LABEL;
        if (!relabels && label.sid.rid() > token.membership().integrity_level) return ERROR_INVALID_LABEL;
    }
    return ERROR_SUCCESS;
}

SecurityDescriptor parts_of(const SecurityDescriptor& object, SECURITY_INFORMATION information) {
    SecurityDescriptor sd = security::select_parts(object, information);
    if ((information & LABEL_SECURITY_INFORMATION) && !(information & SACL_SECURITY_INFORMATION)) {
        std::vector<Ace> labels = sacl_entries(object, true);
        if (!labels.empty()) {
            sd.control |= object.control & (SE_SACL_PRESENT | SE_SACL_PROTECTED | SE_SACL_AUTO_INHERITED);
            sd.sacl = Acl{object.sacl->revision, std::move(labels)};
        }
    }
    return sd;
}

bool may_own(const token::Token& token, const Sid& owner) {
    return token::holds_enabled_privilege(token, kRestorePrivilege) || security::may_assign_owner(token, owner);
}

Result<SecurityDescriptor> compose_new_file(const SecurityDescriptor& parent,
                                            const SecurityDescriptor* creator, bool is_folder,
                                            const token::Token& token) {
    SecurityDescriptor sd;
    const auto defaults = security::object_defaults(token);
    if (creator && creator->owner) {
        if (!may_own(token, *creator->owner)) return Refusal{ERROR_INVALID_OWNER};
        sd.owner = creator->owner;
    } else {
        sd.owner = defaults.owner;
    }
    sd.group = creator && creator->group ? creator->group : defaults.primary_group;

    const bool auditing = creator && (creator->control & SE_SACL_PRESENT) && creator->sacl &&
                          std::any_of(creator->sacl->aces.begin(), creator->sacl->aces.end(),
                                      [](const Ace& a) { return a.type != SYSTEM_MANDATORY_LABEL_ACE_TYPE; });
    if (auditing && !token::holds_enabled_privilege(token, security::kSecurityPrivilege))
        return Refusal{ERROR_PRIVILEGE_NOT_HELD};

    const std::vector<Ace> labels = creator ? sacl_entries(*creator, true) : std::vector<Ace>{};
    if (DWORD refused = check_labels(labels, token)) return Refusal{refused};

    compose_side(sd, parent, creator, kDacl, is_folder, defaults.default_dacl);
    compose_side(sd, parent, creator, kSacl, is_folder, std::nullopt);
    label_below_medium(sd, token);
    return sd;
}

SecurityDescriptor administrators_made(const SecurityDescriptor& parent, bool is_folder) {
    SecurityDescriptor sd;
    sd.owner = security::well_known::builtin_administrators();
    sd.group = security::well_known::local_system();
    static const std::optional<Acl> fallback = parse_fixed(L"D:(A;;FA;;;BA)(A;;FA;;;SY)").dacl;
    compose_side(sd, parent, nullptr, kDacl, is_folder, fallback);
    compose_side(sd, parent, nullptr, kSacl, is_folder, std::nullopt);
    return sd;
}

SecurityDescriptor apply_change(const SecurityDescriptor& object, SECURITY_INFORMATION information,
                                const SecurityDescriptor& modification, const SecurityDescriptor* parent,
                                bool is_folder, bool auto_inherit) {
    SecurityDescriptor sd = object;
    if (information & OWNER_SECURITY_INFORMATION) sd.owner = modification.owner;
    if (information & GROUP_SECURITY_INFORMATION) sd.group = modification.group;
    sd.control &= ~(SE_OWNER_DEFAULTED | SE_GROUP_DEFAULTED);

    // The label and the audit entries share the SACL; the part not being set is kept as it is.
    const bool sets_audit = information & SACL_SECURITY_INFORMATION;
    const bool sets_label = information & LABEL_SECURITY_INFORMATION;
    SecurityDescriptor merged;
    const SecurityDescriptor* given = &modification;
    if (sets_audit != sets_label) {
        merged = modification;
        Acl acl;
        acl.revision = std::max(object.sacl ? object.sacl->revision : BYTE{ACL_REVISION},
                                modification.sacl ? modification.sacl->revision : BYTE{ACL_REVISION});
        for (Ace& ace : sacl_entries(sets_label ? modification : object, true))
            acl.aces.push_back(std::move(ace));
        for (Ace& ace : sacl_entries(sets_audit ? modification : object, false))
            acl.aces.push_back(std::move(ace));
        if (sets_label) {  // the SACL's state is the audit side's
            merged.control &=
                ~(SE_SACL_PRESENT | SE_SACL_PROTECTED | SE_SACL_AUTO_INHERITED | SE_SACL_AUTO_INHERIT_REQ);
            merged.control |= object.control & (SE_SACL_PROTECTED | SE_SACL_AUTO_INHERITED);
        }
        merged.control |= SE_SACL_PRESENT;
        const bool nothing = acl.aces.empty() && !(object.control & SE_SACL_PRESENT) && sets_label;
        if (nothing) merged.control &= ~SE_SACL_PRESENT;
        merged.sacl = std::move(acl);
        given = &merged;
        information |= SACL_SECURITY_INFORMATION;
    }

    struct Change {
        const Side& side;
        SECURITY_INFORMATION part, protect, unprotect;
    };
    const Change changes[] = {
        {kDacl, DACL_SECURITY_INFORMATION, PROTECTED_DACL_SECURITY_INFORMATION,
         UNPROTECTED_DACL_SECURITY_INFORMATION},
        {kSacl, SACL_SECURITY_INFORMATION, PROTECTED_SACL_SECURITY_INFORMATION,
         UNPROTECTED_SACL_SECURITY_INFORMATION},
    };
    for (const Change& c : changes) {
        const bool sets_acl = information & c.part;
        if (!sets_acl && !(information & (c.protect | c.unprotect))) continue;
        const SECURITY_DESCRIPTOR_CONTROL request =
            c.side.present == SE_DACL_PRESENT ? SE_DACL_AUTO_INHERIT_REQ : SE_SACL_AUTO_INHERIT_REQ;
        if (sets_acl && !auto_inherit && !(given->control & request)) {
            sd.control &= ~side_bits(c.side);
            sd.control |= given->control & (c.side.present | c.side.is_protected | c.side.auto_inherited);
            sd.*c.side.acl = given->*c.side.acl;
            if (sd.*c.side.acl)
                for (Ace& ace : (sd.*c.side.acl)->aces) ace = mapped(ace);
            continue;
        }
        bool is_protected = object.control & c.side.is_protected;
        if (information & c.protect)
            is_protected = true;
        else if (information & c.unprotect)
            is_protected = false;
        const std::optional<Acl>& own = sets_acl ? given->*c.side.acl : object.*c.side.acl;
        const bool own_present =
            sets_acl ? (given->control & c.side.present) : (object.control & c.side.present);
        if (sets_acl && own_present && !own) {
            place(sd, c.side, std::nullopt, is_protected);  // a null ACL
        } else if (is_protected) {
            Acl acl = own ? *own : Acl{};
            for (Ace& ace : acl.aces) ace = mapped(ace);
            place(sd, c.side, std::move(acl), true);
        } else {
            Acl acl = auto_inherited(own, parent, c.side, is_folder, *sd.owner, *sd.group);
            if (acl.aces.empty() && !own_present && c.side.present == SE_SACL_PRESENT)
                clear(sd, c.side);
            else
                place(sd, c.side, std::move(acl), false);
        }
    }
    return sd;
}

SecurityDescriptor reinherit(const SecurityDescriptor& object, const SecurityDescriptor& parent,
                             bool is_folder, bool dacl, bool sacl) {
    SecurityDescriptor sd = object;
    for (const Side* side : {&kDacl, &kSacl}) {
        if (!(side == &kDacl ? dacl : sacl)) continue;
        if (object.control & side->is_protected) continue;
        const bool present = object.control & side->present;
        Acl acl = auto_inherited(object.*side->acl, &parent, *side, is_folder, *sd.owner, *sd.group);
        // A null ACL that inherits an entry becomes an ACL of what it inherits; else it stays null.
        if (present && !(object.*side->acl) && acl.aces.empty()) continue;
        if (acl.aces.empty() && !present)
            clear(sd, *side);
        else
            place(sd, *side, std::move(acl), false);
    }
    return sd;
}

}  // namespace winsim::files
