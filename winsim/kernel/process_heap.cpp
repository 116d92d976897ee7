#include "winsim/kernel/process_heap.h"

#include "winsim/kernel/resources.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace winsim::heap {

namespace {

std::mutex& lock() {
    static std::mutex m;
    return m;
}
// Each live block's size, for HeapSize and HeapReAlloc's zeroing.
std::unordered_map<const void*, std::size_t>& sizes() {
    static auto* s = new std::unordered_map<const void*, std::size_t>;
    return *s;
}
resources::Id id_of(const void* p) { return reinterpret_cast<resources::Id>(p); }

}  // namespace

void* alloc(std::size_t bytes, bool zero_fill) {
    void* block = zero_fill ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
    if (!block) return nullptr;
    try {
        std::lock_guard hold(lock());
        sizes()[block] = bytes;
        try {
            resources::acquire_bytes(resources::Kind::HeapBlock, id_of(block), bytes);
        } catch (...) {
            sizes().erase(block);
            throw;
        }
    } catch (...) {
        std::free(block);
        throw;
    }
    return block;
}

void* realloc(void* block, std::size_t bytes, bool zero_fill, bool in_place_only, bool& live) {
    std::lock_guard hold(lock());
    auto found = sizes().find(block);
    live = found != sizes().end();
    if (!live) return nullptr;
    const std::size_t old_size = found->second;
    // Shrinking or keeping the size is done where the block lies; growing moves it.
    if (bytes <= old_size) {
        found->second = bytes;
        resources::release(resources::Kind::HeapBlock, id_of(block));
        resources::acquire_bytes(resources::Kind::HeapBlock, id_of(block), bytes);
        return block;
    }
    if (in_place_only) return nullptr;
    void* moved = std::malloc(bytes);
    if (!moved) return nullptr;
    std::memcpy(moved, block, old_size);
    if (zero_fill) std::memset(static_cast<char*>(moved) + old_size, 0, bytes - old_size);
    try {
        sizes()[moved] = bytes;
        resources::acquire_bytes(resources::Kind::HeapBlock, id_of(moved), bytes);
    } catch (...) {
        sizes().erase(moved);
        std::free(moved);
        throw;
    }
    sizes().erase(block);
    resources::release(resources::Kind::HeapBlock, id_of(block));
    std::free(block);
    return moved;
}

bool free(void* block) {
    std::lock_guard hold(lock());
    if (!block || !sizes().erase(block)) return false;
    resources::release(resources::Kind::HeapBlock, id_of(block));
    std::free(block);
    return true;
}

std::optional<std::size_t> size(const void* block) {
    std::lock_guard hold(lock());
    auto found = sizes().find(block);
    if (found == sizes().end()) return std::nullopt;
    return found->second;
}

}  // namespace winsim::heap
