// A SID written as text: the S-1-… form, read with the leniency of Windows' own reader, or
// an SDDL alias.
#pragma once

#include "winsim/security/sid.h"

#include <optional>
#include <string_view>

namespace winsim::security {

// "S-1-5-32-544", "S-1-0x500000000-32-579": every number may be preceded by white space and
// written in hexadecimal with 0x; a hexadecimal revision makes every later number hexadecimal;
// sub-authorities that overflow are clamped. Empty when the whole text is not one SID.
std::optional<Sid> parse_sid_text(std::wstring_view text);

// The common form, "S-1-" and decimal numbers joined by single dashes, at the start of a text
// that ends in a NUL: where the form ends, with its SID in `out`, or nullptr for any other
// text, which parse_sid_text then reads (and `out` is left unspecified). Where this stops,
// parse_sid_text reads the text before it alike.
const wchar_t* read_plain_sid(const wchar_t* text, Sid& out);

// An S-1-… text or a two-letter alias, as ConvertStringSidToSidW accepts it; empty when it
// names no SID.
std::optional<Sid> parse_sid_or_alias(std::wstring_view text);

}  // namespace winsim::security
