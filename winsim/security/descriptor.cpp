#include "winsim/security/descriptor.h"

#include "winsim/security/descriptor_view.h"

#include <cstring>

namespace winsim::security {

namespace {

constexpr std::size_t kRelativeHeader = sizeof(SECURITY_DESCRIPTOR_RELATIVE);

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
    std::vector<BYTE> out(self_relative_size());
    write_self_relative(out.data());
    return out;
}

void SecurityDescriptor::write_self_relative(BYTE* out) const {
    const Acl* s = sacl_present() && sacl ? &*sacl : nullptr;
    const Acl* d = dacl_present() && dacl ? &*dacl : nullptr;
    SECURITY_DESCRIPTOR_RELATIVE header{};
    header.Revision = SECURITY_DESCRIPTOR_REVISION;
    header.Control = static_cast<SECURITY_DESCRIPTOR_CONTROL>(control | SE_SELF_RELATIVE);
    std::size_t at = kRelativeHeader;
    auto place = [&](auto* part, DWORD& offset) {
        if (!part) return;
        offset = static_cast<DWORD>(at);
        part->write(out + at);
        at += part->size();
    };
    place(s, header.Sacl);
    place(d, header.Dacl);
    place(owner ? &*owner : nullptr, header.Owner);
    place(group ? &*group : nullptr, header.Group);
    std::memcpy(out, &header, kRelativeHeader);
}

std::optional<SecurityDescriptor> read_descriptor(const void* data, std::size_t available) {
    auto view = DescriptorView::read(data, available);
    if (!view) return std::nullopt;
    return view->to_model();
}

}  // namespace winsim::security
