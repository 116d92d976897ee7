#include "winsim/com/bstr.h"

#include "winsim/com/tracker.h"
#include "winsim/kernel/resources.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace winsim::com {

namespace {

// Windows refuses strings whose byte length does not fit a signed 32-bit count.
constexpr std::size_t kMaxBytes = 0x7FFFFFF0;
constexpr std::size_t kPrefix = sizeof(DWORD);

BYTE* block_of(BSTR bstr) { return reinterpret_cast<BYTE*>(bstr) - kPrefix; }

}  // namespace

BSTR allocate_bstr(const void* source, std::size_t bytes) {
    if (bytes > kMaxBytes) return nullptr;
    // The prefix, the characters, a terminating character, and padding to whole characters.
    const std::size_t characters = (bytes + sizeof(OLECHAR) - 1) / sizeof(OLECHAR) + 1;
    BYTE* block = static_cast<BYTE*>(std::calloc(1, kPrefix + characters * sizeof(OLECHAR)));
    if (!block) return nullptr;
    const DWORD length = static_cast<DWORD>(bytes);
    std::memcpy(block, &length, sizeof length);
    if (source && bytes) std::memcpy(block + kPrefix, source, bytes);
    BSTR bstr = reinterpret_cast<BSTR>(block + kPrefix);
    try {
        resources::acquire(resources::Kind::Bstr, reinterpret_cast<resources::Id>(bstr),
                           std::to_string(bytes / sizeof(OLECHAR)) + " characters");
    } catch (...) {
        // An untracked string could not be told from a foreign one: none is handed out.
        std::free(block);
        return nullptr;
    }
    return bstr;
}

BSTR allocate_bstr(std::wstring_view text) {
    static_assert(sizeof(OLECHAR) == sizeof(wchar_t));
    return allocate_bstr(text.data(), text.size() * sizeof(OLECHAR));
}

bool free_bstr(BSTR bstr) {
    if (!resources::release(resources::Kind::Bstr, reinterpret_cast<resources::Id>(bstr))) return false;
    std::free(block_of(bstr));
    return true;
}

bool is_bstr(BSTR bstr) {
    return bstr && resources::is_live(resources::Kind::Bstr, reinterpret_cast<resources::Id>(bstr));
}

std::optional<UINT> bstr_bytes(BSTR bstr) {
    if (!is_bstr(bstr)) return std::nullopt;
    DWORD length = 0;
    std::memcpy(&length, block_of(bstr), sizeof length);
    return length;
}

}  // namespace winsim::com
