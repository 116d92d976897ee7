// Owned, fixed-length, zero-filled buffers for the variable-length results of Windows lookups.
#pragma once

#include <windows.h>

#include <memory>
#include <stdexcept>
#include <string_view>

template <typename Element>
class OwnedBuffer {
public:
    // Allocates `count` elements, all zero; a count of 0 still gives valid storage.
    explicit OwnedBuffer(DWORD count) : storage_(new Element[count]()), count_(count) {}
    virtual ~OwnedBuffer() = default;

    OwnedBuffer(const OwnedBuffer&) = delete;
    OwnedBuffer& operator=(const OwnedBuffer&) = delete;

    Element* storage() const { return storage_.get(); }
    // The count given at construction; a block taken later does not change it.
    DWORD count() const { return count_; }

    // Puts a block the caller allocated (with new[], not zero-filled) in place of the storage
    // and releases the old one. The caller keeps the new block's size itself.
    void TakeBlock(std::unique_ptr<Element[]> block) {
        if (block.get() == storage_.get()) {
            block.release();  // one owner already; giving it back would free it twice
            throw std::invalid_argument("a buffer cannot take the block it already holds");
        }
        storage_ = std::move(block);
    }

private:
    std::unique_ptr<Element[]> storage_;
    DWORD count_;
};

using ByteBuffer = OwnedBuffer<BYTE>;
using WideBuffer = OwnedBuffer<WCHAR>;

// The text a wide buffer holds: its characters up to the first zero, never past its count.
inline std::wstring_view BufferText(const WideBuffer& buffer) {
    std::wstring_view whole(buffer.storage(), buffer.count());
    return whole.substr(0, whole.find(L'\0'));
}
