// Lays out a variable-length record and what it points to (arrays, SIDs, ACLs) in one caller
// buffer, each piece aligned for its type.
#pragma once

#include "winsim/security/acl.h"
#include "winsim/security/sid.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace winsim::token {

// A writer runs twice over the same code: once measuring (pieces land in scratch memory, the
// caller's buffer is not touched), then, when the buffer is big enough, writing into it.
// Pieces are aligned by their offset from the start, so the size does not depend on where the
// buffer lies; a buffer aligned for the record keeps every piece aligned.
class RecordLayout {
public:
    static RecordLayout measuring() { return RecordLayout(nullptr, 0); }
    // `buffer` must hold at least what the measuring pass found.
    static RecordLayout writing(void* buffer, std::size_t capacity) {
        return RecordLayout(static_cast<BYTE*>(buffer), capacity);
    }

    // Zero-filled room for `bytes` at the next multiple of `alignment`.
    void* add_bytes(std::size_t bytes, std::size_t alignment);

    template <class T>
    T* add() {
        return static_cast<T*>(add_bytes(sizeof(T), alignof(T)));
    }
    template <class T>
    T* add_array(std::size_t count) {
        return static_cast<T*>(add_bytes(sizeof(T) * count, alignof(T)));
    }
    // A record ending in an ANYSIZE_ARRAY member: at least sizeof(Record), more for `count`
    // elements from `offset` on.
    template <class Record, class Element>
    Record* add_with_array(std::size_t offset, std::size_t count) {
        const std::size_t bytes = std::max(sizeof(Record), offset + sizeof(Element) * count);
        return static_cast<Record*>(add_bytes(bytes, alignof(Record)));
    }

    PSID add_sid(const security::Sid& sid);
    PACL add_acl(const security::Acl& acl);

    // Bytes laid out so far, from the start of the buffer.
    std::size_t size() const { return used_; }

private:
    RecordLayout(BYTE* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}

    BYTE* buffer_;  // null while measuring
    std::size_t capacity_;
    std::size_t used_ = 0;
    std::vector<std::unique_ptr<std::max_align_t[]>> scratch_;
};

}  // namespace winsim::token
