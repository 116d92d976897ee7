#include "winsim/security/sid.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace winsim::security {

Sid::Sid(uint64_t authority, std::vector<uint32_t> sub_authorities)
    : authority_(authority & 0xFFFFFFFFFFFFull), sub_(std::move(sub_authorities)) {}

std::optional<Sid> Sid::from_bytes(const void* data, std::size_t available) {
    if (!data || available < 8) return std::nullopt;
    const auto* p = static_cast<const BYTE*>(data);
    const std::size_t count = p[1];
    if (p[0] != SID_REVISION || count > SID_MAX_SUB_AUTHORITIES || available < sid_length(count))
        return std::nullopt;
    uint64_t authority = 0;
    for (int i = 2; i < 8; ++i) authority = (authority << 8) | p[i];
    std::vector<uint32_t> sub(count);
    for (std::size_t i = 0; i < count; ++i) std::memcpy(&sub[i], p + sid_length(i), 4);
    return Sid(authority, std::move(sub));
}

Sid Sid::with_rid(uint32_t rid) const {
    auto sub = sub_;
    sub.push_back(rid);
    return Sid(authority_, std::move(sub));
}

bool Sid::is_in_domain(const Sid& domain) const {
    return authority_ == domain.authority_ && sub_.size() == domain.sub_.size() + 1 &&
           std::equal(domain.sub_.begin(), domain.sub_.end(), sub_.begin());
}

void Sid::write(void* destination) const {
    auto* p = static_cast<BYTE*>(destination);
    p[0] = SID_REVISION;
    p[1] = static_cast<BYTE>(sub_.size());
    for (int i = 0; i < 6; ++i) p[2 + i] = static_cast<BYTE>(authority_ >> (8 * (5 - i)));
    for (std::size_t i = 0; i < sub_.size(); ++i) std::memcpy(p + sid_length(i), &sub_[i], 4);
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
    for (uint32_t s : sub_) text += L"-" + std::to_wstring(s);
    return text;
}

}  // namespace winsim::security
