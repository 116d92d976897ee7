#include "winsim/files/host_tree.h"

#include "winsim/kernel/utf8.h"
#include "winsim/lsa/names.h"

#include <winsim/api/errors.h>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwctype>
#include <stdexcept>

namespace winsim::files {

namespace fs = std::filesystem;

namespace {
constexpr std::size_t kHostNameMax = NAME_MAX;
// The longest path the host takes in one call, without its terminating NUL.
constexpr std::size_t kHostPathMax = PATH_MAX - 1;
constexpr std::string_view kDescriptorFolder = "/proc/self/fd/";

fs::path descriptor_path(int fd) { return std::string(kDescriptorFolder) + std::to_string(fd); }

// Whether the host names open descriptors as folders, checked on one it holds: where it does
// not (no /proc), the drives are named by their paths and checked at each use instead.
bool names_descriptors(int fd) {
    struct stat by_name {
    }, by_fd{};
    return ::stat(descriptor_path(fd).c_str(), &by_name) == 0 && ::fstat(fd, &by_fd) == 0 &&
           by_name.st_dev == by_fd.st_dev && by_name.st_ino == by_fd.st_ino;
}

std::string drive_folder(wchar_t drive) { return std::string(1, static_cast<char>(drive)); }

bool is_drive_letter(wchar_t drive) { return drive >= L'A' && drive <= L'Z'; }
}  // namespace

DriveRoots::DriveRoots(const fs::path& drives) : drives_(drives) {
    int error = 0;
    folder_ = kernel::open_folder_at(AT_FDCWD, drives.c_str(), error);
    if (!folder_) {
        throw std::runtime_error("cannot use " + drives.string() + ": " + kernel::why_unusable(error, true));
    }
    by_descriptor_ = names_descriptors(folder_.get());
}

fs::path DriveRoots::root(wchar_t drive) const { return named(drive, false); }
fs::path DriveRoots::make(wchar_t drive) const { return named(drive, true); }

kernel::UniqueFd DriveRoots::open(wchar_t drive) const {
    const fs::path name = root(drive);
    if (name.empty()) return {};
    if (by_descriptor_) {
        std::lock_guard guard(lock_);
        const kernel::UniqueFd& held = letters_[static_cast<std::size_t>(drive - L'A')];
        return kernel::UniqueFd(::fcntl(held.get(), F_DUPFD_CLOEXEC, 0));
    }
    int error = 0;
    return kernel::open_folder_at(folder_.get(), drive_folder(drive).c_str(), error);
}

int DriveRoots::held(wchar_t drive) const {
    if (!by_descriptor_ || !is_drive_letter(drive)) return -1;
    const auto letter = static_cast<std::size_t>(drive - L'A');
    {
        std::lock_guard guard(lock_);
        if (letters_[letter]) return letters_[letter].get();
    }
    // Held from its first use on, and never let go before this object goes.
    if (root(drive).empty()) return -1;
    std::lock_guard guard(lock_);
    return letters_[letter].get();
}

fs::path DriveRoots::named(wchar_t drive, bool create) const {
    if (!is_drive_letter(drive)) return {};
    const std::string letter = drive_folder(drive);
    std::lock_guard guard(lock_);
    kernel::UniqueFd& held = letters_[static_cast<std::size_t>(drive - L'A')];
    if (held) return descriptor_path(held.get());
    if (create && ::mkdirat(folder_.get(), letter.c_str(), 0755) != 0 && errno != EEXIST) return {};
    int error = 0;
    kernel::UniqueFd opened = kernel::open_folder_at(folder_.get(), letter.c_str(), error);
    if (!opened) return {};
    if (!by_descriptor_) return drives_ / letter;
    held = std::move(opened);
    return descriptor_path(held.get());
}

std::size_t longest_root(const fs::path& drives, wchar_t drive) {
    std::error_code ignored;
    const std::size_t real = fs::absolute(drives / drive_folder(drive), ignored).native().size();
    // A descriptor's number has at most 10 digits.
    return std::max(real, kDescriptorFolder.size() + 10);
}

std::optional<std::string> layout_problem(const fs::path& drives, const WindowsPath& path, HostNames* listed,
                                          bool* present) {
    if (present) *present = false;
    HostNames::DriveRoot alone;
    if (!listed) alone = {(drives / drive_folder(path.drive)).native(), longest_root(drives, path.drive)};
    const HostNames::DriveRoot& root = listed ? listed->drive_root(drives, path.drive) : alone;
    // A string, not a path: a path parses itself again at every name appended.
    std::string host = root.host;
    bool exists = listed ? listed->folder_at(host) : kind_at(AT_FDCWD, host) == HostKind::Folder;
    std::size_t length = root.longest;
    // The Windows path walked so far, for a refusal: the drive and the host names below its root.
    const auto shown = [&] {
        std::string text = drive_folder(path.drive) + ":" + host.substr(root.host.size());
        std::replace(text.begin() + 2, text.end(), '/', '\\');
        return text;
    };
    for (std::size_t i = 0; i < path.names.size(); ++i) {
        const bool last = i + 1 == path.names.size();
        // A folder another entry already passed through is known to be one.
        const std::string* seen = exists && listed && !last ? listed->seen_folder(host, path.names[i]) : nullptr;
        std::optional<std::string> found;
        if (seen) {
            found = *seen;
        } else if (exists) {
            found = listed ? listed->find(host, path.names[i]) : find_entry(host, path.names[i]);
        }
        const std::string part = found ? *found : host_name(path.names[i]);
        if (part.size() > kHostNameMax) {
            return "its name '" + part + "' takes " + std::to_string(part.size()) +
                   " bytes on the host, which keeps at most " + std::to_string(kHostNameMax);
        }
        length += 1 + part.size();
        if (present && last) *present = exists && found.has_value();
        // What the last name is does not matter: it is made, or what is there stands.
        if (!exists || last) continue;
        const std::size_t folder_end = host.size();
        (host += '/') += part;
        if (seen) continue;
        const HostKind kind = kind_at(AT_FDCWD, host);
        if (kind == HostKind::Missing) {
            exists = false;
        } else if (!last && kind != HostKind::Folder) {
            // Built up in steps: GCC 12 warns falsely on "'" + a temporary string here.
            std::string problem(1, '\'');
            problem += shown();
            problem += "' on the drive is not a folder";
            return problem;
        } else if (!last && listed) {
            listed->saw_folder(host.substr(0, folder_end), path.names[i], part);
        }
    }
    if (length > kHostPathMax) {
        return "its host path would take " + std::to_string(length) + " bytes, more than the " +
               std::to_string(kHostPathMax) + " the host takes";
    }
    return std::nullopt;
}

const HostNames::DriveRoot& HostNames::drive_root(const fs::path& drives, wchar_t drive) {
    const auto [at, added] = roots_.try_emplace(drive);
    if (added) at->second = {(drives / drive_folder(drive)).native(), longest_root(drives, drive)};
    return at->second;
}

HostKind host_kind(const fs::path& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return HostKind::Missing;
    if (S_ISDIR(st.st_mode)) return HostKind::Folder;
    if (S_ISREG(st.st_mode)) return HostKind::File;
    return HostKind::Other;
}

namespace {

// The entry of an open listing that names `name` as NTFS compares names (the least such host
// name, should several), closing the listing.
std::optional<std::string> matching_entry(DIR* listing, const std::wstring& name) {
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

}  // namespace

std::optional<std::string> find_entry(const fs::path& folder, const std::wstring& name) {
    const std::string exact = host_name(name);
    if (host_kind(folder / exact) != HostKind::Missing) return exact;
    DIR* listing = opendir(folder.c_str());
    if (!listing) return std::nullopt;
    return matching_entry(listing, name);
}

namespace {

// Every name of an open listing, each under its folded form, closing the listing.
std::unordered_map<std::wstring, std::vector<std::string>> all_names(DIR* listing) {
    std::unordered_map<std::wstring, std::vector<std::string>> names;
    while (const dirent* entry = readdir(listing)) {
        std::string candidate = entry->d_name;
        if (candidate == "." || candidate == "..") continue;
        names[lsa::folded_name(kernel::widen(candidate))].push_back(std::move(candidate));
    }
    closedir(listing);
    return names;
}

// A listing of its own of an open folder, so that its position is not shared with `folder`.
DIR* list_at(int folder) {
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return nullptr;
    DIR* listing = ::fdopendir(listed);
    if (!listing) ::close(listed);
    return listing;
}

}  // namespace

std::optional<std::string> HostNames::lookup(const Listing& names, const std::wstring& name) const {
    const auto same = names.find(lsa::folded_name(name));
    if (same == names.end()) return std::nullopt;
    const std::vector<std::string>& spellings = same->second;
    std::string exact = host_name(name);
    if (std::find(spellings.begin(), spellings.end(), exact) != spellings.end()) return exact;
    return *std::min_element(spellings.begin(), spellings.end());
}

std::optional<std::string> HostNames::find(const std::string& folder, const std::wstring& name) {
    auto known = folders_.find(folder);
    if (known == folders_.end()) {
        // Found by its spelling, the folder need not be listed for one name; for many, one
        // listing costs less than a look for each.
        if (asked_once_.insert(folder).second) {
            std::string exact = host_name(name);
            if (kind_at(AT_FDCWD, folder + '/' + exact) != HostKind::Missing) return exact;
        }
        DIR* listing = opendir(folder.c_str());
        if (!listing) return std::nullopt;
        known = folders_.emplace(folder, all_names(listing)).first;
        ++listings_;
    }
    return lookup(known->second, name);
}

std::optional<std::string> HostNames::find_at(int folder, const std::string& key, const std::wstring& name) {
    auto known = folders_.find(key);
    if (known == folders_.end()) {
        if (asked_once_.insert(key).second) {
            std::string exact = host_name(name);
            if (kind_at(folder, exact) != HostKind::Missing) return exact;
        }
        DIR* listing = list_at(folder);
        if (!listing) return std::nullopt;
        known = folders_.emplace(key, all_names(listing)).first;
        ++listings_;
    }
    return lookup(known->second, name);
}

bool HostNames::folder_at(const std::string& path) {
    const auto [at, added] = folders_at_.try_emplace(path, false);
    if (added) at->second = kind_at(AT_FDCWD, path) == HostKind::Folder;
    return at->second;
}

namespace {
std::string seen_key(const std::string& folder, const std::wstring& name) {
    return folder + '\0' + host_name(name);
}
}  // namespace

const std::string* HostNames::seen_folder(const std::string& folder, const std::wstring& name) const {
    const auto seen = seen_folders_.find(seen_key(folder, name));
    return seen == seen_folders_.end() ? nullptr : &seen->second;
}

void HostNames::saw_folder(const std::string& folder, const std::wstring& name, const std::string& found) {
    seen_folders_.emplace(seen_key(folder, name), found);
}

void HostNames::made(const std::string& key, const std::string& name, bool is_folder, const std::string& made_key) {
    // A folder never listed is left to be listed when it is next asked about.
    const auto known = folders_.find(key);
    if (known != folders_.end()) known->second[lsa::folded_name(kernel::widen(name))].push_back(name);
    if (is_folder) folders_[made_key].clear();
}

std::string key_of(const std::vector<std::string>& names, std::size_t count) {
    std::string key;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) key += '\\';
        key += names[i];
    }
    return key;
}

HostKind kind_at(int folder, const std::string& name) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return HostKind::Missing;
    if (S_ISDIR(st.st_mode)) return HostKind::Folder;
    if (S_ISREG(st.st_mode)) return HostKind::File;
    return HostKind::Other;
}

namespace {

// find_entry in a folder held open, with what the entry found is.
struct Entry {
    std::string name;
    HostKind kind;
};
std::optional<Entry> find_entry_at(int folder, const std::wstring& name) {
    std::string exact = host_name(name);
    if (const HostKind kind = kind_at(folder, exact); kind != HostKind::Missing) return Entry{std::move(exact), kind};
    DIR* listing = list_at(folder);
    if (!listing) return std::nullopt;
    auto found = matching_entry(listing, name);
    if (!found) return std::nullopt;
    const HostKind kind = kind_at(folder, *found);
    // Gone since it was listed: as missing as if it had not been listed.
    if (kind == HostKind::Missing) return std::nullopt;
    return Entry{std::move(*found), kind};
}

// Where the host names descriptors, the path of the last name through the folder that holds it.
void name_through(Located& out, std::shared_ptr<kernel::UniqueFd> folder, bool below_folder) {
    // Put together as text: a path parses itself again at every name appended.
    std::string host(kDescriptorFolder);
    host += std::to_string(folder->get());
    if (below_folder) (host += '/') += out.names.back();
    out.host = std::move(host);
    out.folder = std::move(folder);
}

// Walks from the drive's root, open as `root` and named `root_name`, each folder opened from
// the one before. With `by_descriptor` the host path names the last folder through its
// descriptor, else through the names.
Result<Located> walk(kernel::UniqueFd root, const fs::path& root_name, bool by_descriptor,
                     const WindowsPath& path) {
    if (!root) return Refusal{ERROR_PATH_NOT_FOUND};
    Located out;
    out.drive = path.drive;
    auto folder = std::make_shared<kernel::UniqueFd>(std::move(root));
    out.exists = out.is_folder = true;
    bool below_folder = false;  // the last name is one in `folder`, not `folder` itself
    for (std::size_t i = 0; i < path.names.size(); ++i) {
        const bool last = i + 1 == path.names.size();
        // The host keeps at most this many bytes of a name, fewer than Windows' characters.
        if (host_name(path.names[i]).size() > kHostNameMax) return Refusal{ERROR_INVALID_NAME};
        std::optional<Entry> found = find_entry_at(folder->get(), path.names[i]);
        if (!found) {
            if (!last) return Refusal{ERROR_PATH_NOT_FOUND};
            out.names.push_back(host_name(path.names[i]));
            out.exists = out.is_folder = false;
            below_folder = true;
            break;
        }
        out.names.push_back(std::move(found->name));
        switch (found->kind) {
        case HostKind::Folder:
            if (last) {
                below_folder = true;
            } else {
                int error = 0;
                kernel::UniqueFd next = kernel::open_folder_at(folder->get(), out.names.back().c_str(), error);
                // Swapped for a link since it was looked at: not followed either.
                if (!next) return Refusal{ERROR_PATH_NOT_FOUND};
                folder = std::make_shared<kernel::UniqueFd>(std::move(next));
            }
            break;
        case HostKind::File:
            if (!last) return Refusal{ERROR_PATH_NOT_FOUND};
            out.is_folder = false;
            below_folder = true;
            break;
        default:  // a link is never followed: what it leads to is not on the drive
            return Refusal{last ? DWORD{ERROR_FILE_NOT_FOUND} : DWORD{ERROR_PATH_NOT_FOUND}};
        }
    }
    if (path.trailing_separator && out.exists && !out.is_folder) return Refusal{ERROR_INVALID_NAME};
    if (by_descriptor) {
        name_through(out, std::move(folder), below_folder);
    } else {
        out.host = root_name;
        for (const std::string& name : out.names) out.host /= name;
        out.folder = std::move(folder);
    }
    return out;
}

// The walk in two calls for a path whose folders are all spelled as the host spells them, as
// nearly every one is: the folders opened at once below the root held as `root` (never through a
// link, never out of the drive), then the last name looked at. Nothing when the walk by names
// must answer: a folder on the way spelled otherwise or missing, or anything unusual.
std::optional<Located> walk_at_once(int root, const WindowsPath& path) {
    Located out;
    out.drive = path.drive;
    std::string folders;
    for (std::size_t i = 0; i < path.names.size(); ++i) {
        out.names.push_back(host_name(path.names[i]));
        if (out.names.back().size() > kHostNameMax) return std::nullopt;
        if (i + 1 == path.names.size()) break;
        if (i) folders += '/';
        folders += out.names.back();
    }
    int error = 0;
    auto folder = std::make_shared<kernel::UniqueFd>(
        kernel::open_folder_beneath(root, folders.empty() ? "." : folders.c_str(), error));
    if (!*folder) return std::nullopt;
    const HostKind kind = kind_at(folder->get(), out.names.back());
    const int why = errno;  // of the look, when it found nothing
    if (kind == HostKind::Folder || kind == HostKind::File) {
        out.exists = true;
        out.is_folder = kind == HostKind::Folder;
    } else if (kind == HostKind::Missing && why == ENOENT) {
        // Named otherwise but for case, or new.
        const auto found = find_entry_at(folder->get(), path.names.back());
        if (found && found->kind != HostKind::Folder && found->kind != HostKind::File) return std::nullopt;
        if (found) {
            out.names.back() = found->name;
            out.exists = true;
            out.is_folder = found->kind == HostKind::Folder;
        }
    } else {
        return std::nullopt;
    }
    if (path.trailing_separator && out.exists && !out.is_folder) return std::nullopt;
    name_through(out, std::move(folder), true);
    return out;
}

}  // namespace

Result<Located> locate(const DriveRoots& drives, const WindowsPath& path) {
    if (!path.names.empty())
        if (const int root = drives.held(path.drive); root >= 0)
            if (auto found = walk_at_once(root, path)) return std::move(*found);
    return walk(drives.open(path.drive), drives.root(path.drive), drives.by_descriptor(), path);
}

Result<Located> locate(const fs::path& drives, const WindowsPath& path) {
    const fs::path root = drives / drive_folder(path.drive);
    int error = 0;
    return walk(kernel::open_folder_at(AT_FDCWD, root.c_str(), error), root, false, path);
}

}  // namespace winsim::files
