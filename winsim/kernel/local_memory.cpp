#include "winsim/kernel/local_memory.h"

#include "winsim/kernel/resources.h"

#include <cstdlib>
#include <cstring>

namespace winsim::local {

namespace {
resources::Id id_of(const void* p) { return reinterpret_cast<resources::Id>(p); }
}  // namespace

void* alloc(std::size_t bytes, bool zero_fill) {
    // A zero-byte request still yields a distinct, freeable block, as on Windows.
    void* block = zero_fill ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
    if (!block) return nullptr;
    try {
        resources::acquire_bytes(resources::Kind::LocalMemory, id_of(block), bytes);
    } catch (...) {
        std::free(block);  // not lost when the account itself runs out of memory
        throw;
    }
    return block;
}

bool free(void* block) {
    if (!block || !resources::release(resources::Kind::LocalMemory, id_of(block))) return false;
    std::free(block);
    return true;
}

bool owns(const void* block) {
    return block && resources::is_live(resources::Kind::LocalMemory, id_of(block));
}

wchar_t* copy_string(std::wstring_view text) {
    auto* out = static_cast<wchar_t*>(alloc((text.size() + 1) * sizeof(wchar_t), false));
    if (!out) return nullptr;
    std::memcpy(out, text.data(), text.size() * sizeof(wchar_t));
    out[text.size()] = L'\0';
    return out;
}

}  // namespace winsim::local
