// Windows' privileges: names and LUID values.
#pragma once

#include <winsim/api/types.h>

#include <optional>
#include <stdexcept>
#include <string_view>

namespace winsim::lsa {

// Names compare case-insensitively, as LookupPrivilegeValueW does.
std::optional<LUID> privilege_value(std::wstring_view name);
std::optional<std::wstring_view> privilege_name(LUID luid);

// For names winsim itself writes: throws std::invalid_argument for one it does not know.
LUID privilege(std::wstring_view name);

}  // namespace winsim::lsa
