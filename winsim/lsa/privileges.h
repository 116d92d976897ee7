// Windows' privileges looked up by name and by LUID, as the LSA functions do.
#pragma once

#include <winsim/api/types.h>

#include <optional>
#include <string_view>

namespace winsim::lsa {

// Names compare case-insensitively, as LookupPrivilegeValueW does.
std::optional<LUID> privilege_value(std::wstring_view name);
std::optional<std::wstring_view> privilege_name(LUID luid);

}  // namespace winsim::lsa
