#include "winsim/token/record_layout.h"

#include <cstring>
#include <stdexcept>

namespace winsim::token {

void* RecordLayout::add_bytes(std::size_t bytes, std::size_t alignment) {
    const std::size_t padding = (alignment - used_ % alignment) % alignment;
    const std::size_t offset = used_ + padding;
    used_ = offset + bytes;
    if (!buffer_) {
        const std::size_t units = bytes / sizeof(std::max_align_t) + 1;
        scratch_.push_back(std::make_unique<std::max_align_t[]>(units));
        return scratch_.back().get();
    }
    if (used_ > capacity_) throw std::logic_error("record layout overflows its buffer");
    std::memset(buffer_ + offset - padding, 0, padding + bytes);
    return buffer_ + offset;
}

PSID RecordLayout::add_sid(const security::Sid& sid) {
    void* place = add_bytes(sid.size(), alignof(DWORD));
    sid.write(place);
    return place;
}

PACL RecordLayout::add_acl(const security::Acl& acl) {
    void* place = add_bytes(acl.size(), alignof(DWORD));
    acl.write(static_cast<BYTE*>(place));
    return static_cast<PACL>(place);
}

}  // namespace winsim::token
