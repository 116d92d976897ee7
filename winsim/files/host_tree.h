// Where a Windows path lies in the host folders of the drives: each name matched as NTFS
// matches it (without regard to case), a host link never followed.
#pragma once

#include "winsim/files/path.h"
#include "winsim/kernel/host_file.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace winsim::files {

enum class HostKind { Missing, Folder, File, Other };

// What lies at `path`, without following a link (a link is Other, like a device or a pipe).
HostKind host_kind(const std::filesystem::path& path);

// The host entry in `folder` that NTFS would take for `name`: the one spelled exactly so,
// else the first (in byte order) of those equal to it but for case.
std::optional<std::string> find_entry(const std::filesystem::path& folder, const std::wstring& name);

// What `name` in the folder open as `folder` is, never following a link.
HostKind kind_at(int folder, const std::string& name);

// find_entry for laying out many files at once: each host folder is listed at most once and
// each of its names folded once, so that a name is looked up instead of searched for. A folder
// asked about once is looked in by the name's spelling, and listed when asked again. A folder
// recorded as made holds only the names recorded in it. It answers as find_entry would while
// only its user changes those folders (boot holds the store's write lock while it lays out).
class HostNames {
public:
    // In the folder at a host path (the path is its key).
    std::optional<std::string> find(const std::string& folder, const std::wstring& name);
    // In the folder open as `folder`, known by `key` (one key a folder).
    std::optional<std::string> find_at(int folder, const std::string& key, const std::wstring& name);
    // `name` was just made in the folder known by `key`; when it is a folder, it is known by
    // `made_key` and empty.
    void made(const std::string& key, const std::string& name, bool is_folder, const std::string& made_key);
    // What find answered for `name` in `folder` when that was a folder, if it was asked before
    // and told so with saw_folder: a path's folders are then walked once for all its entries.
    const std::string* seen_folder(const std::string& folder, const std::wstring& name) const;
    void saw_folder(const std::string& folder, const std::wstring& name, const std::string& found);
    // Whether a folder is at the host path `path` (never through a link), looked at once.
    bool folder_at(const std::string& path);
    // How many folders it has listed.
    std::size_t listings() const { return listings_; }

    // A drive's root folder below `drives` (one drives folder a HostNames) as a host path,
    // and the longest that root may be (longest_root), worked out once a drive.
    struct DriveRoot {
        std::string host;
        std::size_t longest = 0;
    };
    const DriveRoot& drive_root(const std::filesystem::path& drives, wchar_t drive);

private:
    // Folded name -> the host names equal to it but for case (nearly always one).
    using Listing = std::unordered_map<std::wstring, std::vector<std::string>>;
    std::optional<std::string> lookup(const Listing& names, const std::wstring& name) const;
    std::unordered_map<std::string, Listing> folders_;
    std::unordered_map<std::string, std::string> seen_folders_;  // by folder and name asked
    std::unordered_set<std::string> asked_once_;  // folders asked about once, not listed
    std::unordered_map<std::string, bool> folders_at_;
    std::unordered_map<wchar_t, DriveRoot> roots_;
    std::size_t listings_ = 0;
};

// The drives' folder and each drive's root, opened once and named through their descriptors
// from then on, so that a link put later at drives/ or drives/<letter> is never followed.
class DriveRoots {
public:
    // Opens `drives` (never through a link); std::runtime_error when it cannot.
    explicit DriveRoots(const std::filesystem::path& drives);
    DriveRoots(const DriveRoots&) = delete;
    DriveRoots& operator=(const DriveRoots&) = delete;

    // The host path of the drive's root folder; empty when that drive is not there (or is
    // not a folder).
    std::filesystem::path root(wchar_t drive) const;
    // The same, making the folder first when it is missing; empty when it cannot be made.
    std::filesystem::path make(wchar_t drive) const;
    // The drive's root folder opened anew (closed by the caller), or nothing.
    kernel::UniqueFd open(wchar_t drive) const;
    // The drive's root folder as this object holds it open for as long as it lives; -1 when
    // the drive is not there or root() names paths instead of descriptors.
    int held(wchar_t drive) const;
    // Whether root() names descriptors; without /proc it names the folders' paths.
    bool by_descriptor() const { return by_descriptor_; }

private:
    std::filesystem::path named(wchar_t drive, bool create) const;

    std::filesystem::path drives_;
    kernel::UniqueFd folder_;
    bool by_descriptor_ = false;  // the host names open descriptors (/proc/self/fd)
    mutable std::mutex lock_;
    mutable std::array<kernel::UniqueFd, 26> letters_;
};

// How long the host path of a drive's root may be, for the length check before a profile is
// laid out: the longer of the real path and the descriptor's name.
std::size_t longest_root(const std::filesystem::path& drives, wchar_t drive);

// Why a file that `path` names could not be laid out below `drives` as the host stands now:
// a name or a whole host path longer than the host takes, or something other than a folder
// where a folder must go. Nothing when it can. Checking many files, pass one `listed` to all.
// `present`, when given, tells whether something is at the path already.
std::optional<std::string> layout_problem(const std::filesystem::path& drives, const WindowsPath& path,
                                          HostNames* listed = nullptr, bool* present = nullptr);

// The store's key of an object: its first `count` host names joined by '\' ("" for a root).
std::string key_of(const std::vector<std::string>& names, std::size_t count);

// A path found on the host: the levels that exist, and the last name, which may be new.
struct Located {
    wchar_t drive = L'C';
    std::vector<std::string> names;  // host names below the drive's root
    std::filesystem::path host;      // always inside drives/<letter>/
    // The folder that holds the last name (the root for a drive's root), open while any copy
    // lives: where the host names descriptors, `host` names the object through it, so that a
    // folder on the way swapped for a link after the walk is not followed.
    std::shared_ptr<const kernel::UniqueFd> folder;
    bool exists = false;
    bool is_folder = false;

    std::string key() const { return key_of(names, names.size()); }
};

// Finds `path` below `drives` (the folder holding one folder per drive letter), or refuses
// it: ERROR_PATH_NOT_FOUND for a missing drive or folder on the way, and for a link or
// anything but a file or folder there (ERROR_FILE_NOT_FOUND when it is the last name),
// ERROR_INVALID_NAME for a file named as a folder or a name longer than the host keeps (255
// bytes of UTF-8). A last name that is missing is found as not existing. Each folder on the
// way is opened from the one before, never through a link.
Result<Located> locate(const DriveRoots& drives, const WindowsPath& path);
// The same below a drives folder named by its path, for tools that hold none open.
Result<Located> locate(const std::filesystem::path& drives, const WindowsPath& path);

}  // namespace winsim::files
