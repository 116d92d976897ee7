#include "winsim/security/descriptor.h"

#include "winsim/security/layout_fields.h"

#include <cstring>

namespace winsim::security {

namespace {

constexpr std::size_t kRelativeHeader = sizeof(SECURITY_DESCRIPTOR_RELATIVE);

using layout::read32;

// A part of a self-relative descriptor: absent at offset 0, else it must start inside the
// buffer and fit in what is left of it.
template <typename Part, typename Reader>
bool read_relative_part(const BYTE* base, std::size_t available, uint32_t offset, std::optional<Part>& out,
                        Reader reader) {
    if (offset == 0) return true;
    if (offset < kRelativeHeader || offset >= available) return false;
    out = reader(base + offset, available - offset);
    return out.has_value();
}

std::optional<SecurityDescriptor> read_self_relative(const BYTE* p, std::size_t available,
                                                     SECURITY_DESCRIPTOR_CONTROL control) {
    if (available < kRelativeHeader) return std::nullopt;
    SecurityDescriptor sd;
    sd.control = control & ~SE_SELF_RELATIVE;
    auto sid_reader = [](const BYTE* d, std::size_t n) { return Sid::from_bytes(d, n); };
    auto acl_reader = [](const BYTE* d, std::size_t n) { return parse_acl(d, n); };
    if (!read_relative_part(p, available, read32(p + 4), sd.owner, sid_reader)) return std::nullopt;
    if (!read_relative_part(p, available, read32(p + 8), sd.group, sid_reader)) return std::nullopt;
    // An ACL offset only counts when its present bit is set; a present ACL at offset 0 is null.
    if (sd.sacl_present() && !read_relative_part(p, available, read32(p + 12), sd.sacl, acl_reader))
        return std::nullopt;
    if (sd.dacl_present() && !read_relative_part(p, available, read32(p + 16), sd.dacl, acl_reader))
        return std::nullopt;
    return sd;
}

std::optional<SecurityDescriptor> read_absolute(const BYTE* p, std::size_t available,
                                                SECURITY_DESCRIPTOR_CONTROL control) {
    if (available < sizeof(SECURITY_DESCRIPTOR)) return std::nullopt;
    SECURITY_DESCRIPTOR header;
    std::memcpy(&header, p, sizeof header);
    SecurityDescriptor sd;
    sd.control = control;
    if (header.Owner && !(sd.owner = Sid::from_bytes(header.Owner))) return std::nullopt;
    if (header.Group && !(sd.group = Sid::from_bytes(header.Group))) return std::nullopt;
    if (sd.sacl_present() && header.Sacl && !(sd.sacl = parse_acl(header.Sacl, 0xFFFF))) return std::nullopt;
    if (sd.dacl_present() && header.Dacl && !(sd.dacl = parse_acl(header.Dacl, 0xFFFF))) return std::nullopt;
    return sd;
}

}  // namespace

bool SecurityDescriptor::fits_layout() const {
    return (!sacl || sacl->fits_layout()) && (!dacl || dacl->fits_layout());
}

std::size_t SecurityDescriptor::self_relative_size() const {
    std::size_t total = kRelativeHeader;
    if (sacl_present() && sacl) total += sacl->size();
    if (dacl_present() && dacl) total += dacl->size();
    if (owner) total += owner->size();
    if (group) total += group->size();
    return total;
}

std::vector<BYTE> SecurityDescriptor::self_relative() const {
    const Acl* s = sacl_present() && sacl ? &*sacl : nullptr;
    const Acl* d = dacl_present() && dacl ? &*dacl : nullptr;
    std::vector<BYTE> out(self_relative_size(), 0);
    SECURITY_DESCRIPTOR_RELATIVE header{};
    header.Revision = SECURITY_DESCRIPTOR_REVISION;
    header.Control = static_cast<SECURITY_DESCRIPTOR_CONTROL>(control | SE_SELF_RELATIVE);
    std::size_t at = kRelativeHeader;
    auto place = [&](auto* part, DWORD& offset) {
        if (!part) return;
        offset = static_cast<DWORD>(at);
        part->write(out.data() + at);
        at += part->size();
    };
    place(s, header.Sacl);
    place(d, header.Dacl);
    place(owner ? &*owner : nullptr, header.Owner);
    place(group ? &*group : nullptr, header.Group);
    std::memcpy(out.data(), &header, kRelativeHeader);
    return out;
}

std::optional<SecurityDescriptor> read_descriptor(const void* data, std::size_t available) {
    if (!data || available < 4) return std::nullopt;
    const auto* p = static_cast<const BYTE*>(data);
    if (p[0] != SECURITY_DESCRIPTOR_REVISION) return std::nullopt;
    SECURITY_DESCRIPTOR_CONTROL control;
    std::memcpy(&control, p + 2, sizeof control);
    return (control & SE_SELF_RELATIVE) ? read_self_relative(p, available, control)
                                        : read_absolute(p, available, control);
}

}  // namespace winsim::security
