// The account's live blocks by address. Blocks come and go by the million, so the table is
// open-addressed: inserting or erasing one allocates nothing, where a tree node per block
// cost more than the block itself.
#pragma once

#include "winsim/kernel/resources.h"

#include <cstddef>
#include <vector>

namespace winsim::resources {

class BlockTable {
public:
    struct Block {
        Kind kind{};
        Id id = 0;  // never 0 for a block: 0 marks a free slot
        std::size_t bytes = 0;
    };

    // Adds the block, or sets the size of the one already there.
    void insert(const Block& block);
    bool erase(Kind kind, Id id);
    bool contains(Kind kind, Id id) const;
    std::size_t size() const { return used_; }
    void clear();

    template <class Visit>
    void for_each(Visit visit) const {
        for (const Block& slot : slots_) {
            if (slot.id != 0) visit(slot);
        }
    }

private:
    std::size_t home(Id id) const;
    std::size_t find(Kind kind, Id id) const;  // the slot, or npos
    void rehash(std::size_t capacity);

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    std::vector<Block> slots_;  // a power of two in size, at most half used
    std::size_t used_ = 0;
};

}  // namespace winsim::resources
