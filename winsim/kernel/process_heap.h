// The process heap behind HeapAlloc: accounted blocks that know their size.
#pragma once

#include <cstddef>
#include <optional>

namespace winsim::heap {

// nullptr when no memory is left.
void* alloc(std::size_t bytes, bool zero_fill);
// The block moved (or kept, with `in_place_only`) to `bytes`; the bytes added are zeroed when
// asked. nullptr, the old block untouched, when it cannot be done; `live` false for a pointer
// that is no block.
void* realloc(void* block, std::size_t bytes, bool zero_fill, bool in_place_only, bool& live);
// False for a pointer that is not a live block.
bool free(void* block);
std::optional<std::size_t> size(const void* block);

}  // namespace winsim::heap
