// Windows' rule for comparing account names: case-insensitive.
#pragma once

#include <string>
#include <string_view>

namespace winsim::lsa {

bool equal_names(std::wstring_view a, std::wstring_view b);
// The form under which names equal by that rule meet, for keys and sets of names.
std::wstring folded_name(std::wstring name);

}  // namespace winsim::lsa
