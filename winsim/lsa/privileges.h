// Windows' privileges: names and LUID values.
#pragma once

#include <winsim/api/types.h>

#include <optional>
#include <string_view>

namespace winsim::lsa {

std::optional<LUID> privilege_value(std::wstring_view name);
std::optional<std::wstring_view> privilege_name(LUID luid);

}  // namespace winsim::lsa
