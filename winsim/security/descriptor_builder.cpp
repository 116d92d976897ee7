#include "winsim/security/descriptor_builder.h"

#include "winsim/security/descriptor_view.h"
#include "winsim/security/layout_fields.h"

#include <algorithm>
#include <cstring>

namespace winsim::security {

namespace {

constexpr std::size_t kRelativeHeader = sizeof(SECURITY_DESCRIPTOR_RELATIVE);

using layout::write16;

}  // namespace

BYTE* AclBuilder::add_entry(std::size_t size, BYTE revision) {
    if (size > capacity_ - size_) {
        const std::size_t capacity = std::max(2 * capacity_, size_ + size);
        auto grown = std::make_unique_for_overwrite<BYTE[]>(capacity);
        std::memcpy(grown.get(), data(), size_);
        heap_ = std::move(grown);
        capacity_ = capacity;
    }
    BYTE* entry = data() + size_;
    size_ += size;
    ++count_;
    revision_ = std::max(revision_, revision);
    return entry;
}

void AclBuilder::write(BYTE* destination) const {
    destination[0] = revision_;
    destination[1] = 0;
    write16(destination + 2, size_);
    write16(destination + 4, count_);
    write16(destination + 6, 0);
    std::memcpy(destination + kHeader, data() + kHeader, size_ - kHeader);
}

Acl AclBuilder::to_acl() const {
    Acl acl;
    acl.revision = revision_;
    acl.aces.reserve(count_);
    // Entries are read one by one, so an ACL too large for its header still reads back whole.
    const BYTE* entry = data() + kHeader;
    for (std::size_t i = 0; i < count_; ++i) {
        const AceView view(entry);
        acl.aces.push_back(view.to_ace());
        entry += view.size();
    }
    return acl;
}

bool DescriptorBuilder::fits_layout() const {
    return (!sacl || sacl->fits_layout()) && (!dacl || dacl->fits_layout());
}

std::size_t DescriptorBuilder::self_relative_size() const {
    std::size_t total = kRelativeHeader;
    if (sacl) total += sacl->size();
    if (dacl) total += dacl->size();
    if (owner) total += owner->size();
    if (group) total += group->size();
    return total;
}

void DescriptorBuilder::write_self_relative(BYTE* out) const {
    // The parts in Windows' order: SACL, DACL, owner, group; an absent part's offset is zero.
    SECURITY_DESCRIPTOR_RELATIVE header{};
    header.Revision = SECURITY_DESCRIPTOR_REVISION;
    header.Control = static_cast<SECURITY_DESCRIPTOR_CONTROL>(control | SE_SELF_RELATIVE);
    std::size_t at = kRelativeHeader;
    auto place = [&](const auto& part, DWORD& offset) {
        if (!part) return;
        offset = static_cast<DWORD>(at);
        part->write(out + at);
        at += part->size();
    };
    place(sacl, header.Sacl);
    place(dacl, header.Dacl);
    place(owner, header.Owner);
    place(group, header.Group);
    std::memcpy(out, &header, kRelativeHeader);
}

SecurityDescriptor DescriptorBuilder::to_model() const {
    SecurityDescriptor sd;
    sd.control = control;
    sd.owner = owner;
    sd.group = group;
    if (dacl) sd.dacl = dacl->to_acl();
    if (sacl) sd.sacl = sacl->to_acl();
    return sd;
}

}  // namespace winsim::security
