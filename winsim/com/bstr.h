// BSTRs as Windows lays them out: a 32-bit byte length, then the characters (host OLECHARs),
// then a terminating zero character. Every one is tracked; a foreign or freed one is refused.
#pragma once

#include <oleauto.h>

#include <cstddef>
#include <optional>
#include <string_view>

namespace winsim::com {

// A new BSTR of `bytes` bytes, copied from `source` when given (zero-filled otherwise), or
// nullptr when the length is out of range or memory is short.
BSTR allocate_bstr(const void* source, std::size_t bytes);
BSTR allocate_bstr(std::wstring_view text);
// False, and nothing freed, for a pointer that is not a live BSTR of winsim's.
bool free_bstr(BSTR bstr);
bool is_bstr(BSTR bstr);
// The byte length in the prefix of a live BSTR.
std::optional<UINT> bstr_bytes(BSTR bstr);
// Its characters as SysStringLen counts them; none for NULL, as COM reads a NULL BSTR.
inline std::wstring_view bstr_text(BSTR bstr) {
    return bstr ? std::wstring_view(bstr, SysStringLen(bstr)) : std::wstring_view();
}

}  // namespace winsim::com
