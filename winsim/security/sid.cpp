#include "winsim/security/sid.h"

#include "winsim/security/descriptor_view.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace winsim::security {

Sid::Sid(uint64_t authority, std::span<const uint32_t> sub_authorities)
    : authority_(authority & 0xFFFFFFFFFFFFull),
      count_(static_cast<uint8_t>(std::min<std::size_t>(sub_authorities.size(), SID_MAX_SUB_AUTHORITIES))) {
    std::copy_n(sub_authorities.begin(), count_, sub_.begin());
}

std::optional<Sid> Sid::from_bytes(const void* data, std::size_t available) {
    auto view = SidView::read(static_cast<const BYTE*>(data), available);
    if (!view) return std::nullopt;
    return view->to_sid();
}

Sid Sid::with_rid(uint32_t rid) const {
    Sid sid = *this;
    if (sid.count_ < SID_MAX_SUB_AUTHORITIES) sid.sub_[sid.count_++] = rid;
    return sid;
}

bool Sid::is_in_domain(const Sid& domain) const {
    return authority_ == domain.authority_ && count_ == domain.count_ + 1 &&
           std::equal(domain.sub_.begin(), domain.sub_.begin() + domain.count_, sub_.begin());
}

void Sid::write(void* destination) const {
    auto* p = static_cast<BYTE*>(destination);
    // The revision, the count, then the 48-bit authority high byte first: one word, stored once.
    const uint64_t header = SID_REVISION | uint64_t{count_} << 8 | __builtin_bswap64(authority_);
    std::memcpy(p, &header, sizeof header);
    for (std::size_t i = 0; i < count_; ++i) layout::write32(p + sid_length(i), sub_[i]);
}

std::vector<BYTE> Sid::bytes() const {
    std::vector<BYTE> out(size());
    write(out.data());
    return out;
}

std::wstring Sid::str() const {
    std::wstring text = L"S-1-";
    // Windows writes authorities of 2^32 and above in hexadecimal, unpadded.
    if (authority_ >> 32) {
        wchar_t hex[24];
        std::swprintf(hex, 24, L"0x%llX", static_cast<unsigned long long>(authority_));
        text += hex;
    } else {
        text += std::to_wstring(authority_);
    }
    for (uint32_t s : sub_authorities()) text += L"-" + std::to_wstring(s);
    return text;
}

}  // namespace winsim::security
