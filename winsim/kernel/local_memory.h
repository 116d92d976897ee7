// The local heap behind LocalAlloc/LocalFree; winsim also returns its own results in it.
#pragma once

#include <cstddef>
#include <string_view>

namespace winsim::local {

// A tracked block, zero-filled when asked; nullptr when no memory is left.
void* alloc(std::size_t bytes, bool zero_fill);
// False for a pointer that is not a live block (never handed out, or already freed).
bool free(void* block);
bool owns(const void* block);

// A terminated copy of the text in a new block, as the conversion functions hand back.
wchar_t* copy_string(std::wstring_view text);

}  // namespace winsim::local
