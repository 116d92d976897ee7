// Windows' rule for comparing account names: case-insensitive.
#pragma once

#include <string_view>

namespace winsim::lsa {

bool equal_names(std::wstring_view a, std::wstring_view b);

}  // namespace winsim::lsa
