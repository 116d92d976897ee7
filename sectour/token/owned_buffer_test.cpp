#include "token/owned_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

TEST(OwnedBuffer, StartsZeroFilledWithItsCount) {
    ByteBuffer bytes(40);
    EXPECT_EQ(bytes.count(), 40u);
    EXPECT_TRUE(std::all_of(bytes.storage(), bytes.storage() + 40, [](BYTE b) { return b == 0; }));

    WideBuffer wide(7);
    EXPECT_EQ(wide.count(), 7u);
    EXPECT_TRUE(std::all_of(wide.storage(), wide.storage() + 7, [](WCHAR c) { return c == 0; }));
    EXPECT_EQ(std::wstring(wide.storage()), L"") << "an unwritten wide buffer reads as an empty string";
}

TEST(OwnedBuffer, CountZeroHasValidStorage) {
    ByteBuffer bytes(0);
    WideBuffer wide(0);
    EXPECT_NE(bytes.storage(), nullptr);
    EXPECT_NE(wide.storage(), nullptr);
    EXPECT_EQ(BufferText(wide), L"");
}

TEST(OwnedBuffer, BufferTextStopsAtTheTerminatorOrTheCount) {
    WideBuffer name(6);
    std::wcsncpy(name.storage(), L"user", 6);
    EXPECT_EQ(BufferText(name), L"user");

    WideBuffer full(3);
    std::copy_n(L"abc", 3, full.storage());  // no terminator inside the count
    EXPECT_EQ(BufferText(full), L"abc");
}

TEST(OwnedBuffer, TakeBlockReplacesStorageAndKeepsCount) {
    ByteBuffer buffer(8);
    auto block = std::make_unique<BYTE[]>(64);
    block[63] = 0x5A;
    BYTE* const raw = block.get();
    buffer.TakeBlock(std::move(block));
    EXPECT_EQ(buffer.storage(), raw);
    EXPECT_EQ(buffer.storage()[63], 0x5A);
    EXPECT_EQ(buffer.count(), 8u) << "the count stays the one given at construction";
}

TEST(OwnedBuffer, TakingTheHeldBlockIsRefusedWithoutAFree) {
    ByteBuffer buffer(8);
    buffer.storage()[0] = 1;
    EXPECT_THROW(buffer.TakeBlock(std::unique_ptr<BYTE[]>(buffer.storage())), std::invalid_argument);
    // Still owned exactly once (AddressSanitizer would report a double free otherwise).
    EXPECT_EQ(buffer.storage()[0], 1);
}

}  // namespace
