#include "winsim/kernel/block_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <utility>

namespace {

using winsim::resources::BlockTable;
using winsim::resources::Id;
using winsim::resources::Kind;

// Random inserts and erases against a std::map, on ids that share their home slot in long
// runs (only the low four bits differ) and the same ids under two kinds: every block stays
// findable across the moves of erase, the growth and the shrinking.
TEST(BlockTable, AgreesWithAMapThroughCollidingInsertsAndErases) {
    std::mt19937 random(12345);
    BlockTable table;
    std::map<std::pair<Kind, Id>, std::size_t> model;
    const auto pick = [&] {
        const Id base = 0x10000 + 0x100 * (random() % 300);
        const Id id = base + 1 + random() % 15;
        const Kind kind = random() % 4 == 0 ? Kind::Bstr : Kind::LocalMemory;
        return std::pair(kind, id);
    };
    for (int round = 0; round < 3; ++round) {
        // Up to a few thousand live blocks, then down to a few: the table grows, then shrinks.
        for (int step = 0; step < 20000; ++step) {
            const auto key = pick();
            const bool filling = step < 12000;
            if (random() % 3 != 0 && filling) {
                const std::size_t bytes = random() % 100;
                table.insert({key.first, key.second, bytes});
                model[key] = bytes;
            } else {
                EXPECT_EQ(table.erase(key.first, key.second), model.erase(key) == 1);
            }
        }
        ASSERT_EQ(table.size(), model.size());
        for (const auto& [key, bytes] : model) ASSERT_TRUE(table.contains(key.first, key.second));
        std::map<std::pair<Kind, Id>, std::size_t> seen;
        table.for_each([&](const BlockTable::Block& b) { seen[{b.kind, b.id}] = b.bytes; });
        EXPECT_EQ(seen, model);
    }
    table.clear();
    EXPECT_EQ(table.size(), 0u);
    EXPECT_FALSE(table.contains(Kind::LocalMemory, 0x10001));
    EXPECT_FALSE(table.erase(Kind::LocalMemory, 0x10001));
}

}  // namespace
