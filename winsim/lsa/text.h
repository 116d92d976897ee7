// Text helpers of the account database: profile text (UTF-8) to wide, and Windows' rule for
// comparing account names (case-insensitive).
#pragma once

#include <string>
#include <string_view>

namespace winsim::lsa {

// Invalid UTF-8 becomes U+FFFD, so a bad name stays visible rather than vanishing.
std::wstring widen(std::string_view utf8);

bool equal_names(std::wstring_view a, std::wstring_view b);

}  // namespace winsim::lsa
