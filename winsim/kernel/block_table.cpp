#include "winsim/kernel/block_table.h"

#include <new>
#include <utility>

namespace winsim::resources {

namespace {
constexpr std::size_t kSmallest = 64;
}

std::size_t BlockTable::home(Id id) const {
    // Blocks are 16-byte aligned: the low bits say nothing. Fibonacci hashing spreads the rest.
    const std::uint64_t mixed = static_cast<std::uint64_t>(id >> 4) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(mixed >> 32) & (slots_.size() - 1);
}

std::size_t BlockTable::find(Kind kind, Id id) const {
    if (slots_.empty()) return npos;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = home(id);; i = (i + 1) & mask) {
        const Block& slot = slots_[i];
        if (slot.id == 0) return npos;
        if (slot.id == id && slot.kind == kind) return i;
    }
}

void BlockTable::insert(const Block& block) {
    if ((used_ + 1) * 2 > slots_.size()) rehash(slots_.empty() ? kSmallest : slots_.size() * 2);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = home(block.id);
    for (; slots_[i].id != 0; i = (i + 1) & mask) {
        if (slots_[i].id == block.id && slots_[i].kind == block.kind) {
            slots_[i].bytes = block.bytes;
            return;
        }
    }
    slots_[i] = block;
    ++used_;
}

bool BlockTable::erase(Kind kind, Id id) {
    std::size_t hole = find(kind, id);
    if (hole == npos) return false;
    // Linear probing without tombstones: each later block of the run moves into the hole
    // unless the hole lies before its home, so that every block stays reachable from its home.
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t j = (hole + 1) & mask; slots_[j].id != 0; j = (j + 1) & mask) {
        const std::size_t from_home = (j - home(slots_[j].id)) & mask;
        const std::size_t from_hole = (j - hole) & mask;
        if (from_home >= from_hole) {
            slots_[hole] = slots_[j];
            hole = j;
        }
    }
    slots_[hole] = Block{};
    --used_;
    // Give memory back after a burst, with room to spare so that this does not repeat soon.
    if (slots_.size() > kSmallest && used_ * 8 < slots_.size()) {
        try {
            rehash(slots_.size() / 2);
        } catch (const std::bad_alloc&) {
            // The larger table serves as well.
        }
    }
    return true;
}

bool BlockTable::contains(Kind kind, Id id) const { return find(kind, id) != npos; }

void BlockTable::clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    used_ = 0;
}

void BlockTable::rehash(std::size_t capacity) {
    const std::vector<Block> old = std::exchange(slots_, std::vector<Block>(capacity));
    used_ = 0;
    for (const Block& block : old) {
        if (block.id != 0) insert(block);
    }
}

}  // namespace winsim::resources
