// The 16- and 32-bit fields of the binary layouts (ACL and ACE headers, descriptor offsets),
// read and written at any alignment.
#pragma once

#include <winsim/api/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace winsim::security::layout {

inline uint16_t read16(const BYTE* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t read32(const BYTE* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void write16(BYTE* p, std::size_t v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}

inline void write32(BYTE* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Whether two runs of `size` bytes, a multiple of four (two SIDs' of one size), are the same:
// eight bytes at a time and four at the end, shorter than a call to memcmp.
inline bool same_words(const BYTE* a, const BYTE* b, std::size_t size) {
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) return false;
    }
    return i == size || read32(a + i) == read32(b + i);
}

}  // namespace winsim::security::layout
