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

// The object a native call's name reaches: "\\??\\C:\\…" (or "\\DosDevices\\", "\\GLOBAL??\\"), or with
// `root` (an open folder) names below it, empty for the root itself. Names are taken as
// written, never trimmed or resolved: ERROR_INVALID_NAME for an empty, "." or ".." name, a
// forbidden character, a stream or a name Windows' files cannot keep; ERROR_BAD_PATHNAME for
// a name that starts with no "\\" and has no root; ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND
// for what the object namespace does not hold here (devices, other folders); ERROR_ACCESS_DENIED
// for a drive's volume itself ("\\??\\C:").
Result<WindowsPath> parse_nt_path(std::wstring_view name, const WindowsPath* root);

// The path written out, "C:\\Folder\\File.txt" (a root "C:\\").
std::wstring windows_text(const WindowsPath& path);

// The name as the host keeps it (UTF-8); parse_path has already refused what has none.
std::string host_name(std::wstring_view name);

}  // namespace winsim::files
