#include "winsim/files/host_tree.h"

#include "winsim/kernel/utf8.h"
#include "winsim/lsa/names.h"

#include <winsim/api/errors.h>

#include <dirent.h>
#include <sys/stat.h>

namespace winsim::files {

namespace fs = std::filesystem;

namespace {
constexpr std::size_t kHostNameMax = 255;
}

HostKind host_kind(const fs::path& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return HostKind::Missing;
    if (S_ISDIR(st.st_mode)) return HostKind::Folder;
    if (S_ISREG(st.st_mode)) return HostKind::File;
    return HostKind::Other;
}

std::optional<std::string> find_entry(const fs::path& folder, const std::wstring& name) {
    const std::string exact = host_name(name);
    if (host_kind(folder / exact) != HostKind::Missing) return exact;
    DIR* listing = opendir(folder.c_str());
    if (!listing) return std::nullopt;
    std::optional<std::string> found;
    while (const dirent* entry = readdir(listing)) {
        const std::string candidate = entry->d_name;
        if (candidate == "." || candidate == "..") continue;
        if (lsa::equal_names(kernel::widen(candidate), name) && (!found || candidate < *found))
            found = candidate;
    }
    closedir(listing);
    return found;
}

std::string key_of(const std::vector<std::string>& names, std::size_t count) {
    std::string key;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) key += '\\';
        key += names[i];
    }
    return key;
}

std::variant<Located, DWORD> locate(const fs::path& drives, const WindowsPath& path) {
    Located out;
    out.drive = path.drive;
    out.host = drives / std::string(1, static_cast<char>(path.drive));
    if (host_kind(out.host) != HostKind::Folder) return DWORD{ERROR_PATH_NOT_FOUND};
    out.exists = out.is_folder = true;
    for (std::size_t i = 0; i < path.names.size(); ++i) {
        const bool last = i + 1 == path.names.size();
        // The host keeps at most this many bytes of a name, fewer than Windows' characters.
        if (host_name(path.names[i]).size() > kHostNameMax) return DWORD{ERROR_INVALID_NAME};
        const std::optional<std::string> found = find_entry(out.host, path.names[i]);
        if (!found) {
            if (!last) return DWORD{ERROR_PATH_NOT_FOUND};
            out.names.push_back(host_name(path.names[i]));
            out.host /= out.names.back();
            out.exists = out.is_folder = false;
            break;
        }
        out.names.push_back(*found);
        out.host /= *found;
        switch (host_kind(out.host)) {
        case HostKind::Folder: break;
        case HostKind::File:
            if (!last) return DWORD{ERROR_PATH_NOT_FOUND};
            out.is_folder = false;
            break;
        default:  // a link is never followed: what it leads to is not on the drive
            return last ? DWORD{ERROR_FILE_NOT_FOUND} : DWORD{ERROR_PATH_NOT_FOUND};
        }
    }
    if (path.trailing_separator && out.exists && !out.is_folder) return DWORD{ERROR_INVALID_NAME};
    return out;
}

}  // namespace winsim::files
