// Exported security descriptor functions, on both the absolute and the self-relative layout.
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"
#include "winsim/security/descriptor_view.h"

#include <windows.h>

#include <cstddef>
#include <cstring>

namespace {

using winsim::fail;
using namespace winsim::security;

// The header fields of either layout, read and written with byte copies: a caller's
// descriptor may lie at any alignment.
struct Header {
    BYTE* base = nullptr;
    BYTE revision = 0;
    SECURITY_DESCRIPTOR_CONTROL control = 0;

    bool self_relative() const { return (control & SE_SELF_RELATIVE) != 0; }
};

Header header_of(PSECURITY_DESCRIPTOR sd) {
    Header h;
    h.base = static_cast<BYTE*>(sd);
    h.revision = h.base[0];
    h.control = static_cast<SECURITY_DESCRIPTOR_CONTROL>(layout::read16(h.base + 2));
    return h;
}

void set_control(Header& h, SECURITY_DESCRIPTOR_CONTROL control) {
    h.control = control;
    layout::write16(h.base + 2, control);
}

// The parts in the order both layouts keep them: an offset each in the self-relative one, a
// pointer each in the absolute one.
enum class Part { Owner, Group, Sacl, Dacl };

std::size_t pointer_field(Part part) {
    constexpr std::size_t fields[] = {
        offsetof(SECURITY_DESCRIPTOR, Owner), offsetof(SECURITY_DESCRIPTOR, Group),
        offsetof(SECURITY_DESCRIPTOR, Sacl), offsetof(SECURITY_DESCRIPTOR, Dacl)};
    return fields[static_cast<int>(part)];
}

void* part_address(const Header& h, Part part) {
    if (h.self_relative()) {
        const DWORD offset = layout::read32(h.base + 4 + 4 * static_cast<int>(part));
        return offset ? h.base + offset : nullptr;
    }
    void* pointer;
    std::memcpy(&pointer, h.base + pointer_field(part), sizeof pointer);
    return pointer;
}

void set_part_pointer(Header& h, Part part, void* pointer) {
    std::memcpy(h.base + pointer_field(part), &pointer, sizeof pointer);
}

BOOL get_sid_part(const char* name, PSECURITY_DESCRIPTOR sd, Part part,
                  SECURITY_DESCRIPTOR_CONTROL defaulted_bit, PSID* sid, LPBOOL defaulted) {
    return winsim::api_call(name, FALSE, [&]() -> BOOL {
        if (!sd || !sid || !defaulted) return fail(ERROR_INVALID_PARAMETER);
        const Header h = header_of(sd);
        if (h.revision != SECURITY_DESCRIPTOR_REVISION) return fail(ERROR_UNKNOWN_REVISION);
        *sid = part_address(h, part);
        *defaulted = (h.control & defaulted_bit) ? TRUE : FALSE;
        return TRUE;
    });
}

BOOL get_acl_part(const char* name, PSECURITY_DESCRIPTOR sd, Part part,
                  SECURITY_DESCRIPTOR_CONTROL present_bit, SECURITY_DESCRIPTOR_CONTROL defaulted_bit,
                  LPBOOL present, PACL* acl, LPBOOL defaulted) {
    return winsim::api_call(name, FALSE, [&]() -> BOOL {
        if (!sd || !present || !acl || !defaulted) return fail(ERROR_INVALID_PARAMETER);
        const Header h = header_of(sd);
        if (h.revision != SECURITY_DESCRIPTOR_REVISION) return fail(ERROR_UNKNOWN_REVISION);
        *present = (h.control & present_bit) ? TRUE : FALSE;
        // Windows leaves the ACL and defaulted outputs alone when there is no ACL.
        if (*present) {
            *acl = static_cast<PACL>(part_address(h, part));
            *defaulted = (h.control & defaulted_bit) ? TRUE : FALSE;
        }
        return TRUE;
    });
}

// Setting a part only records the caller's pointer, so it needs the absolute layout.
std::optional<DWORD> settable(PSECURITY_DESCRIPTOR sd, Header& h) {
    if (!sd) return ERROR_INVALID_PARAMETER;
    h = header_of(sd);
    if (h.revision != SECURITY_DESCRIPTOR_REVISION) return ERROR_UNKNOWN_REVISION;
    if (h.self_relative()) return ERROR_INVALID_SECURITY_DESCR;
    return std::nullopt;
}

SECURITY_DESCRIPTOR_CONTROL with_bit(SECURITY_DESCRIPTOR_CONTROL control, SECURITY_DESCRIPTOR_CONTROL bit,
                                     bool on) {
    return static_cast<SECURITY_DESCRIPTOR_CONTROL>(on ? control | bit : control & ~bit);
}

}  // namespace

WINSIM_FAULTABLE("InitializeSecurityDescriptor");
WINSIM_API BOOL WINAPI InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor,
                                                    DWORD dwRevision) {
    return winsim::api_call("InitializeSecurityDescriptor", FALSE, [&]() -> BOOL {
        if (!pSecurityDescriptor) return fail(ERROR_INVALID_PARAMETER);
        if (dwRevision != SECURITY_DESCRIPTOR_REVISION) return fail(ERROR_UNKNOWN_REVISION);
        SECURITY_DESCRIPTOR sd{};
        sd.Revision = SECURITY_DESCRIPTOR_REVISION;
        std::memcpy(pSecurityDescriptor, &sd, sizeof sd);
        return TRUE;
    });
}

WINSIM_FAULTABLE("IsValidSecurityDescriptor");
WINSIM_API BOOL WINAPI IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor) {
    return winsim::api_call("IsValidSecurityDescriptor", FALSE, [&]() -> BOOL {
        if (!DescriptorView::read(pSecurityDescriptor)) return fail(ERROR_INVALID_SECURITY_DESCR);
        return TRUE;
    });
}

WINSIM_FAULTABLE("GetSecurityDescriptorLength");
WINSIM_API DWORD WINAPI GetSecurityDescriptorLength(PSECURITY_DESCRIPTOR pSecurityDescriptor) {
    return winsim::api_call("GetSecurityDescriptorLength", 0, [&]() -> DWORD {
        auto sd = DescriptorView::read(pSecurityDescriptor);
        if (!sd) return 0;
        // The parts, and the header of the layout they are in: an absolute one holds pointers.
        const std::size_t header = header_of(pSecurityDescriptor).self_relative()
                                       ? sizeof(SECURITY_DESCRIPTOR_RELATIVE)
                                       : SECURITY_DESCRIPTOR_MIN_LENGTH;
        return static_cast<DWORD>(sd->self_relative_size() - sizeof(SECURITY_DESCRIPTOR_RELATIVE) + header);
    });
}

WINSIM_FAULTABLE("GetSecurityDescriptorControl");
WINSIM_API BOOL WINAPI GetSecurityDescriptorControl(PSECURITY_DESCRIPTOR pSecurityDescriptor,
                                                    PSECURITY_DESCRIPTOR_CONTROL pControl,
                                                    LPDWORD lpdwRevision) {
    return winsim::api_call("GetSecurityDescriptorControl", FALSE, [&]() -> BOOL {
        if (!pSecurityDescriptor || !pControl || !lpdwRevision) return fail(ERROR_INVALID_PARAMETER);
        const Header h = header_of(pSecurityDescriptor);
        *lpdwRevision = h.revision;
        if (h.revision != SECURITY_DESCRIPTOR_REVISION) return fail(ERROR_UNKNOWN_REVISION);
        *pControl = h.control;
        return TRUE;
    });
}

WINSIM_FAULTABLE("SetSecurityDescriptorControl");
WINSIM_API BOOL WINAPI SetSecurityDescriptorControl(PSECURITY_DESCRIPTOR pSecurityDescriptor,
                                                    SECURITY_DESCRIPTOR_CONTROL ControlBitsOfInterest,
                                                    SECURITY_DESCRIPTOR_CONTROL ControlBitsToSet) {
    return winsim::api_call("SetSecurityDescriptorControl", FALSE, [&]() -> BOOL {
        // The bits that describe the parts (present, defaulted, self-relative) follow the parts
        // themselves; the inheritance bits and the two server bits are the caller's to set.
        constexpr SECURITY_DESCRIPTOR_CONTROL settable_bits =
            SE_DACL_AUTO_INHERIT_REQ | SE_SACL_AUTO_INHERIT_REQ | SE_DACL_AUTO_INHERITED |
            SE_SACL_AUTO_INHERITED | SE_DACL_PROTECTED | SE_SACL_PROTECTED | SE_DACL_UNTRUSTED |
            SE_SERVER_SECURITY;
        if (!pSecurityDescriptor) return fail(ERROR_INVALID_PARAMETER);
        if ((ControlBitsOfInterest | ControlBitsToSet) & ~settable_bits) return fail(ERROR_INVALID_PARAMETER);
        Header h = header_of(pSecurityDescriptor);
        if (h.revision != SECURITY_DESCRIPTOR_REVISION) return fail(ERROR_UNKNOWN_REVISION);
        set_control(h, static_cast<SECURITY_DESCRIPTOR_CONTROL>((h.control & ~ControlBitsOfInterest) |
                                                                (ControlBitsToSet & ControlBitsOfInterest)));
        return TRUE;
    });
}

WINSIM_FAULTABLE("GetSecurityDescriptorOwner");
WINSIM_API BOOL WINAPI GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID* pOwner,
                                                  LPBOOL lpbOwnerDefaulted) {
    return get_sid_part("GetSecurityDescriptorOwner", pSecurityDescriptor, Part::Owner, SE_OWNER_DEFAULTED,
                        pOwner, lpbOwnerDefaulted);
}

WINSIM_FAULTABLE("GetSecurityDescriptorGroup");
WINSIM_API BOOL WINAPI GetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID* pGroup,
                                                  LPBOOL lpbGroupDefaulted) {
    return get_sid_part("GetSecurityDescriptorGroup", pSecurityDescriptor, Part::Group, SE_GROUP_DEFAULTED,
                        pGroup, lpbGroupDefaulted);
}

WINSIM_FAULTABLE("GetSecurityDescriptorDacl");
WINSIM_API BOOL WINAPI GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor,
                                                 LPBOOL lpbDaclPresent, PACL* pDacl,
                                                 LPBOOL lpbDaclDefaulted) {
    return get_acl_part("GetSecurityDescriptorDacl", pSecurityDescriptor, Part::Dacl, SE_DACL_PRESENT,
                        SE_DACL_DEFAULTED, lpbDaclPresent, pDacl, lpbDaclDefaulted);
}

WINSIM_FAULTABLE("GetSecurityDescriptorSacl");
WINSIM_API BOOL WINAPI GetSecurityDescriptorSacl(PSECURITY_DESCRIPTOR pSecurityDescriptor,
                                                 LPBOOL lpbSaclPresent, PACL* pSacl,
                                                 LPBOOL lpbSaclDefaulted) {
    return get_acl_part("GetSecurityDescriptorSacl", pSecurityDescriptor, Part::Sacl, SE_SACL_PRESENT,
                        SE_SACL_DEFAULTED, lpbSaclPresent, pSacl, lpbSaclDefaulted);
}

WINSIM_FAULTABLE("SetSecurityDescriptorOwner");
WINSIM_API BOOL WINAPI SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID pOwner,
                                                  BOOL bOwnerDefaulted) {
    return winsim::api_call("SetSecurityDescriptorOwner", FALSE, [&]() -> BOOL {
        Header h;
        if (auto error = settable(pSecurityDescriptor, h)) return fail(*error);
        set_part_pointer(h, Part::Owner, pOwner);
        set_control(h, with_bit(h.control, SE_OWNER_DEFAULTED, bOwnerDefaulted));
        return TRUE;
    });
}

WINSIM_FAULTABLE("SetSecurityDescriptorGroup");
WINSIM_API BOOL WINAPI SetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID pGroup,
                                                  BOOL bGroupDefaulted) {
    return winsim::api_call("SetSecurityDescriptorGroup", FALSE, [&]() -> BOOL {
        Header h;
        if (auto error = settable(pSecurityDescriptor, h)) return fail(*error);
        set_part_pointer(h, Part::Group, pGroup);
        set_control(h, with_bit(h.control, SE_GROUP_DEFAULTED, bGroupDefaulted));
        return TRUE;
    });
}

WINSIM_FAULTABLE("SetSecurityDescriptorDacl");
WINSIM_API BOOL WINAPI SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent,
                                                 PACL pDacl, BOOL bDaclDefaulted) {
    return winsim::api_call("SetSecurityDescriptorDacl", FALSE, [&]() -> BOOL {
        Header h;
        if (auto error = settable(pSecurityDescriptor, h)) return fail(*error);
        if (!bDaclPresent) {
            set_control(h, with_bit(h.control, SE_DACL_PRESENT, false));
            return TRUE;
        }
        set_part_pointer(h, Part::Dacl, pDacl);
        set_control(h,
                    with_bit(with_bit(h.control, SE_DACL_PRESENT, true), SE_DACL_DEFAULTED, bDaclDefaulted));
        return TRUE;
    });
}

WINSIM_FAULTABLE("SetSecurityDescriptorSacl");
WINSIM_API BOOL WINAPI SetSecurityDescriptorSacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bSaclPresent,
                                                 PACL pSacl, BOOL bSaclDefaulted) {
    return winsim::api_call("SetSecurityDescriptorSacl", FALSE, [&]() -> BOOL {
        Header h;
        if (auto error = settable(pSecurityDescriptor, h)) return fail(*error);
        if (!bSaclPresent) {
            set_control(h, with_bit(h.control, SE_SACL_PRESENT, false));
            return TRUE;
        }
        set_part_pointer(h, Part::Sacl, pSacl);
        set_control(h,
                    with_bit(with_bit(h.control, SE_SACL_PRESENT, true), SE_SACL_DEFAULTED, bSaclDefaulted));
        return TRUE;
    });
}

WINSIM_FAULTABLE("MakeAbsoluteSD");
WINSIM_API BOOL WINAPI MakeAbsoluteSD(PSECURITY_DESCRIPTOR pSelfRelativeSecurityDescriptor,
                                      PSECURITY_DESCRIPTOR pAbsoluteSecurityDescriptor,
                                      LPDWORD lpdwAbsoluteSecurityDescriptorSize, PACL pDacl,
                                      LPDWORD lpdwDaclSize, PACL pSacl, LPDWORD lpdwSaclSize, PSID pOwner,
                                      LPDWORD lpdwOwnerSize, PSID pPrimaryGroup,
                                      LPDWORD lpdwPrimaryGroupSize) {
    return winsim::api_call("MakeAbsoluteSD", FALSE, [&]() -> BOOL {
        if (!pSelfRelativeSecurityDescriptor || !lpdwAbsoluteSecurityDescriptorSize || !lpdwDaclSize ||
            !lpdwSaclSize || !lpdwOwnerSize || !lpdwPrimaryGroupSize)
            return fail(ERROR_INVALID_PARAMETER);
        const Header h = header_of(pSelfRelativeSecurityDescriptor);
        if (h.revision != SECURITY_DESCRIPTOR_REVISION) return fail(ERROR_UNKNOWN_REVISION);
        if (!h.self_relative()) return fail(ERROR_BAD_DESCRIPTOR_FORMAT);
        const auto view = DescriptorView::read(pSelfRelativeSecurityDescriptor);
        if (!view) return fail(ERROR_INVALID_SECURITY_DESCR);

        // The parts as they lie in the self-relative buffer, each with the size it needs.
        struct Target {
            const void* source;
            std::size_t needed;
            void* buffer;
            LPDWORD size;
        };
        const BYTE* owner = view->owner() ? view->owner()->data() : nullptr;
        const BYTE* group = view->group() ? view->group()->data() : nullptr;
        const BYTE* sacl = view->sacl() ? view->sacl()->data() : nullptr;
        const BYTE* dacl = view->dacl() ? view->dacl()->data() : nullptr;
        Target targets[] = {
            {nullptr, sizeof(SECURITY_DESCRIPTOR), pAbsoluteSecurityDescriptor,
             lpdwAbsoluteSecurityDescriptorSize},
            {dacl, dacl ? view->dacl()->size() : 0, pDacl, lpdwDaclSize},
            {sacl, sacl ? view->sacl()->size() : 0, pSacl, lpdwSaclSize},
            {owner, owner ? view->owner()->size() : 0, pOwner, lpdwOwnerSize},
            {group, group ? view->group()->size() : 0, pPrimaryGroup, lpdwPrimaryGroupSize},
        };
        bool short_buffer = false;
        for (const Target& t : targets)
            if (*t.size < t.needed || (t.needed && !t.buffer)) short_buffer = true;
        if (short_buffer) {
            for (Target& t : targets) *t.size = static_cast<DWORD>(t.needed);
            return fail(ERROR_INSUFFICIENT_BUFFER);
        }
        for (std::size_t i = 1; i < std::size(targets); ++i)
            if (targets[i].source) std::memmove(targets[i].buffer, targets[i].source, targets[i].needed);

        SECURITY_DESCRIPTOR absolute{};
        absolute.Revision = SECURITY_DESCRIPTOR_REVISION;
        absolute.Control = static_cast<SECURITY_DESCRIPTOR_CONTROL>(h.control & ~SE_SELF_RELATIVE);
        absolute.Dacl = dacl ? pDacl : nullptr;
        absolute.Sacl = sacl ? pSacl : nullptr;
        absolute.Owner = owner ? pOwner : nullptr;
        absolute.Group = group ? pPrimaryGroup : nullptr;
        std::memcpy(pAbsoluteSecurityDescriptor, &absolute, sizeof absolute);
        return TRUE;
    });
}

WINSIM_FAULTABLE("MakeSelfRelativeSD");
WINSIM_API BOOL WINAPI MakeSelfRelativeSD(PSECURITY_DESCRIPTOR pAbsoluteSecurityDescriptor,
                                          PSECURITY_DESCRIPTOR pSelfRelativeSecurityDescriptor,
                                          LPDWORD lpdwBufferLength) {
    return winsim::api_call("MakeSelfRelativeSD", FALSE, [&]() -> BOOL {
        if (!pAbsoluteSecurityDescriptor || !lpdwBufferLength) return fail(ERROR_INVALID_PARAMETER);
        const Header h = header_of(pAbsoluteSecurityDescriptor);
        if (h.revision != SECURITY_DESCRIPTOR_REVISION) return fail(ERROR_UNKNOWN_REVISION);
        if (h.self_relative()) return fail(ERROR_BAD_DESCRIPTOR_FORMAT);
        auto sd = DescriptorView::read(pAbsoluteSecurityDescriptor);
        if (!sd) return fail(ERROR_INVALID_SECURITY_DESCR);
        const std::size_t needed = sd->self_relative_size();
        if (*lpdwBufferLength < needed || !pSelfRelativeSecurityDescriptor) {
            *lpdwBufferLength = static_cast<DWORD>(needed);
            return fail(ERROR_INSUFFICIENT_BUFFER);
        }
        // The parts may lie anywhere, even in the buffer written to; copy them out first.
        std::vector<BYTE> bytes(needed);
        sd->write_self_relative(bytes.data());
        std::memcpy(pSelfRelativeSecurityDescriptor, bytes.data(), bytes.size());
        return TRUE;
    });
}
