// Positions of entries by a hash of their key, in one flat table: a machine of many accounts
// indexes them without an allocation per entry, and a look-up reads one or two cache lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwctype>
#include <utility>
#include <vector>

namespace winsim::lsa {

class HashIndex {
public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    void reserve(std::size_t entries) {
        if (2 * entries > slots_.size()) rehash(2 * entries);
    }

    // The position held for the key that `same(position)` recognises under `hash`; without
    // one, `position` is added under it. The pointer is good until the next addition.
    template <class Same>
    std::pair<std::size_t*, bool> try_emplace(uint64_t hash, std::size_t position, Same same) {
        if (2 * (used_ + 1) > slots_.size()) rehash(2 * (used_ + 1));
        hash = stored(hash);
        for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
            Slot& slot = slots_[i];
            if (slot.hash == 0) {
                slot = {hash, position};
                ++used_;
                return {&slot.position, true};
            }
            if (slot.hash == hash && same(slot.position)) return {&slot.position, false};
        }
    }

    // The position held for the key that `same` recognises under `hash`, or kNone.
    template <class Same>
    std::size_t find(uint64_t hash, Same same) const {
        if (slots_.empty()) return kNone;
        hash = stored(hash);
        for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
            const Slot& slot = slots_[i];
            if (slot.hash == 0) return kNone;
            if (slot.hash == hash && same(slot.position)) return slot.position;
        }
    }

private:
    struct Slot {
        uint64_t hash = 0;  // 0: empty
        std::size_t position = 0;
    };
    // Mixed, so that the low bits the table uses depend on every bit; never 0.
    static uint64_t stored(uint64_t hash) {
        hash ^= hash >> 33;
        hash *= 0xff51afd7ed558ccdull;
        hash ^= hash >> 33;
        return hash == 0 ? 1 : hash;
    }
    std::size_t mask() const { return slots_.size() - 1; }
    void rehash(std::size_t at_least) {
        std::size_t size = 16;
        while (size < at_least) size *= 2;
        std::vector<Slot> old(size);
        old.swap(slots_);
        for (const Slot& slot : old) {
            if (slot.hash == 0) continue;
            std::size_t i = slot.hash & mask();
            while (slots_[i].hash != 0) i = (i + 1) & mask();
            slots_[i] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

// FNV-1a over a name's UTF-16 code units, each folded by `Fold` (towupper, towlower), so that
// names equal without regard to case hash alike without a folded copy.
template <wint_t (*Fold)(wint_t), class Units>
uint64_t folded_hash(const Units& units) {
    uint64_t hash = 14695981039346656037ull;
    for (auto unit : units) {
        hash ^= static_cast<uint32_t>(Fold(static_cast<wint_t>(unit)));
        hash *= 1099511628211ull;
    }
    return hash;
}

}  // namespace winsim::lsa
