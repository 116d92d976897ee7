// Windows paths as the file functions take them, checked and reduced to a drive and names.
#pragma once

#include "winsim/kernel/result.h"

#include <winsim/api/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace winsim::files {

struct WindowsPath {
    wchar_t drive = L'C';             // upper case
    std::vector<std::wstring> names;  // from the root down; empty for the root itself
    bool trailing_separator = false;  // written as a folder: "C:\Folder\"

    friend bool operator==(const WindowsPath&, const WindowsPath&) = default;
};

// The path that `path` names, relative ones taken against `current` (an absolute folder), or
// the error Windows gives: ERROR_PATH_NOT_FOUND for an empty path (".." stops at the
// root), ERROR_INVALID_NAME for a forbidden character, a stream name, a reserved device name
// or a name Windows cannot keep (ending in a dot or a space, too long), ERROR_BAD_NETPATH
// for a network path.
Result<WindowsPath> parse_path(std::wstring_view path, const WindowsPath& current);

// The path written out, "C:\\Folder\\File.txt" (a root "C:\\").
std::wstring windows_text(const WindowsPath& path);

// The name as the host keeps it (UTF-8); parse_path has already refused what has none.
std::string host_name(std::wstring_view name);

}  // namespace winsim::files
