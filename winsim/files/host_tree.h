// Where a Windows path lies in the host folders of the drives: each name matched as NTFS
// matches it (without regard to case), a host link never followed.
#pragma once

#include "winsim/files/path.h"

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace winsim::files {

enum class HostKind { Missing, Folder, File, Other };

// What lies at `path`, without following a link (a link is Other, like a device or a pipe).
HostKind host_kind(const std::filesystem::path& path);

// The host entry in `folder` that NTFS would take for `name`: the one spelled exactly so,
// else the first (in byte order) of those equal to it but for case.
std::optional<std::string> find_entry(const std::filesystem::path& folder, const std::wstring& name);

// The store's key of an object: its first `count` host names joined by '\' ("" for a root).
std::string key_of(const std::vector<std::string>& names, std::size_t count);

// A path found on the host: the levels that exist, and the last name, which may be new.
struct Located {
    wchar_t drive = L'C';
    std::vector<std::string> names;  // host names below the drive's root
    std::filesystem::path host;      // always inside drives/<letter>/
    bool exists = false;
    bool is_folder = false;

    std::string key() const { return key_of(names, names.size()); }
};

// Finds `path` below `drives` (the folder holding one folder per drive letter), or refuses
// it: ERROR_PATH_NOT_FOUND for a missing drive or folder on the way, and for a link or
// anything but a file or folder there (ERROR_FILE_NOT_FOUND when it is the last name),
// ERROR_INVALID_NAME for a file named as a folder or a name longer than the host keeps (255
// bytes of UTF-8). A last name that is missing is found as
// not existing.
std::variant<Located, DWORD> locate(const std::filesystem::path& drives, const WindowsPath& path);

}  // namespace winsim::files
