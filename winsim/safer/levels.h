// The open Safer levels: a table of handles, each a tracked resource.
#pragma once

#include <winsafer.h>

#include <optional>
#include <string_view>

namespace winsim::safer {

struct Level {
    DWORD scope = 0;
    DWORD id = 0;
};

// The five levels of Software Restriction Policies, in both scopes.
bool is_scope(DWORD scope);
bool is_level_id(DWORD id);

// The names Windows shows for a level.
std::wstring_view friendly_name(DWORD id);
std::wstring_view description(DWORD id);

SAFER_LEVEL_HANDLE open(Level level);
// The level behind an open handle; empty for a closed handle or one never handed out.
std::optional<Level> find(SAFER_LEVEL_HANDLE handle);
bool close(SAFER_LEVEL_HANDLE handle);

}  // namespace winsim::safer
