// The names of keys as callers write them: a path below an open key, and the object names of
// the named security functions (MACHINE\SOFTWARE\…).
#pragma once

#include "winsim/kernel/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace winsim::registry {

// Windows' limits: a key's name, a value's name, and how deep keys nest.
inline constexpr std::size_t kMaxKeyName = 255;
inline constexpr std::size_t kMaxValueName = 16383;
inline constexpr std::size_t kMaxDepth = 512;

// The names of `text` split at '\'. One trailing '\' is allowed; an empty name elsewhere
// (a leading '\', "a\\b") is ERROR_BAD_PATHNAME, a name past 255 characters
// ERROR_INVALID_PARAMETER, a character that has no UTF-8 form (a surrogate, a value past
// U+10FFFF) ERROR_BAD_PATHNAME, and more than kMaxDepth names ERROR_BAD_PATHNAME.
Result<std::vector<std::wstring>> parse_subkey(std::wstring_view text);

// The predefined keys a named object's path starts from.
enum class Root { ClassesRoot, CurrentUser, Machine, Users };

struct ObjectName {
    Root root;
    std::vector<std::wstring> names;  // below the root
};

// "MACHINE\SOFTWARE\Classes", "USERS\.DEFAULT", "CURRENT_USER\Software", "CLASSES_ROOT\.txt":
// the root's name in any case, then a path as parse_subkey reads it. A name on another
// computer ("\\host\MACHINE\…") is ERROR_INVALID_PARAMETER, as is an unknown root.
Result<ObjectName> parse_object_name(std::wstring_view text);

// Whether a value's name is one the registry keeps: at most kMaxValueName characters, each
// with a UTF-8 form.
bool valid_value_name(std::wstring_view name);

}  // namespace winsim::registry
