#include "winsim/files/volume.h"

#include "winsim/files/descriptor_store.h"
#include "winsim/files/host_tree.h"
#include "winsim/kernel/installed.h"
#include "winsim/kernel/utf8.h"
#include "winsim/lsa/names.h"
#include "winsim/security/access_check.h"
#include "winsim/security/file_rights.h"
#include "winsim/security/information_access.h"
#include "winsim/security/privileges.h"
#include "winsim/security/sddl.h"
#include "winsim/token/token.h"

#include <winsim/api/files.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <type_traits>
#include <unordered_map>
#include <variant>

namespace winsim::files {

namespace fs = std::filesystem;
using security::reading_access;
using security::writing_access;

struct Mount {
    std::mutex lock;  // the store and the current folder
    DriveRoots drives;
    DescriptorStore store;
    WindowsPath current;  // the process's current folder
    ShareLocks shares;    // between the processes of the machine; beside the store
    fs::path directory;   // the machine's
    std::vector<wchar_t> described_roots;  // drive roots the profile gives a descriptor

    Mount(const fs::path& drives_folder, const fs::path& database)
        : drives(drives_folder), store(database), shares(database.parent_path()), directory(database.parent_path()) {}
};

namespace {

// Never destroyed: a thread still running as the process exits finds the store whole, and the
// exit closes its files without the work of taking the connection apart.
kernel::Installed<Mount>& mounted() {
    static auto* const m = new kernel::Installed<Mount>;
    return *m;
}

std::shared_ptr<Mount> current_mount() { return mounted().get(); }

constexpr ACCESS_MASK kWriteish = FILE_WRITE_DATA | FILE_APPEND_DATA;

// The attributes a caller may give and change; the rest are the file system's own.
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY;

// A new file is marked for archiving; a new folder has nothing set.
DWORD new_attributes(bool is_folder) { return is_folder ? 0 : FILE_ATTRIBUTE_ARCHIVE; }

DWORD attributes_of(Mount& mount, wchar_t drive, const std::string& key, bool is_folder) {
    const auto kept = mount.store.get_attributes(drive, key);
    return kept ? *kept & kSettableAttributes : new_attributes(is_folder);
}

void keep_attributes(Mount& mount, wchar_t drive, const std::string& key, bool is_folder, DWORD attributes) {
    attributes &= kSettableAttributes;
    mount.store.put_attributes(drive, key,
                               attributes == new_attributes(is_folder) ? std::nullopt : std::optional(attributes));
}

// What a read-only file refuses: writing its data and deleting it.
constexpr ACCESS_MASK kReadOnlyRefuses = FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE;

void note_host_identity(OpenFile& file, const fs::path& host) {
    struct stat st {};
    const bool known = file.descriptor >= 0 ? fstat(file.descriptor, &st) == 0 : lstat(host.c_str(), &st) == 0;
    if (known) {
        file.host_device = st.st_dev;
        file.host_inode = st.st_ino;
    }
}

Result<Located> locate(const Mount& mount, std::wstring_view text) {
    const auto parsed = parse_path(text, mount.current);
    if (!parsed) return parsed.refusal();
    return locate(mount.drives, *parsed);
}

// A stored value is trusted only when it is a whole self-relative descriptor with an owner
// and a group; any other is ERROR_FILE_CORRUPT.
Result<SecurityDescriptor> stored_descriptor(const std::vector<BYTE>& bytes) {
    if (bytes.size() < sizeof(SECURITY_DESCRIPTOR_RELATIVE)) return Refusal{ERROR_FILE_CORRUPT};
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    std::memcpy(&control, bytes.data() + 2, sizeof control);
    if (!(control & SE_SELF_RELATIVE)) return Refusal{ERROR_FILE_CORRUPT};
    auto sd = security::read_descriptor(bytes.data(), bytes.size());
    if (!sd || !sd->owner || !sd->group) return Refusal{ERROR_FILE_CORRUPT};
    return std::move(*sd);
}

// The descriptors from the drive's root down to the object, `levels` deep: a level's own row,
// else what it inherits. The last level is a folder when `last_is_folder`.
Result<std::vector<SecurityDescriptor>> descriptor_chain(Mount& mount, wchar_t drive,
                                                         const std::vector<std::string>& names,
                                                         std::size_t levels, bool last_is_folder) {
    std::vector<std::string> keys;
    for (std::size_t depth = 0; depth <= levels; ++depth) keys.push_back(key_of(names, depth));
    auto rows = mount.store.get_each(drive, keys);
    std::vector<SecurityDescriptor> chain;
    for (std::size_t depth = 0; depth <= levels; ++depth) {
        const bool is_folder = depth < levels || last_is_folder;
        if (const auto& row = rows[depth]) {
            auto sd = stored_descriptor(*row);
            if (!sd) return sd.refusal();
            chain.push_back(std::move(*sd));
        } else if (depth == 0) {
            chain.push_back(fresh_volume_root());
        } else {
            chain.push_back(administrators_made(chain.back(), is_folder));
        }
    }
    return chain;
}

// Whether `token` gets `desired` to an object with `sd`: the refusal, or ERROR_SUCCESS with
// the access granted in `granted`.
DWORD check(const SecurityDescriptor& sd, const token::Token& token, ACCESS_MASK desired,
            ACCESS_MASK* granted = nullptr) {
    desired = security::map_generic(desired, security::kFileMapping);
    if (desired == 0) return ERROR_SUCCESS;  // asking for no part of a descriptor needs no right
    const auto result = security::check_access(sd, token, desired, security::kFileMapping);
    if (result.error) return result.error;
    if (!result.granted) return result.denial;  // ACCESS_SYSTEM_SECURITY needs SeSecurityPrivilege
    if (granted) *granted = result.granted_access;
    return ERROR_SUCCESS;
}

// What the caller needs on an object to rewrite its descriptor from `from` to `to`: as the
// tree functions ask it for each object, READ_CONTROL and WRITE_DAC for its DACL,
// ACCESS_SYSTEM_SECURITY for its audit entries, WRITE_OWNER for its label.
ACCESS_MASK rewriting_access(const SecurityDescriptor& from, const SecurityDescriptor& to) {
    constexpr SECURITY_DESCRIPTOR_CONTROL kDaclBits =
        SE_DACL_PRESENT | SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED;
    constexpr SECURITY_DESCRIPTOR_CONTROL kSaclBits =
        SE_SACL_PRESENT | SE_SACL_PROTECTED | SE_SACL_AUTO_INHERITED;
    ACCESS_MASK access = 0;
    if (from.dacl != to.dacl || (from.control & kDaclBits) != (to.control & kDaclBits))
        access |= READ_CONTROL | WRITE_DAC;
    const bool labels_differ = sacl_entries(from, true) != sacl_entries(to, true);
    if (labels_differ) access |= READ_CONTROL | WRITE_OWNER;
    if (sacl_entries(from, false) != sacl_entries(to, false) ||
        ((from.control & kSaclBits) != (to.control & kSaclBits) && !labels_differ))
        access |= ACCESS_SYSTEM_SECURITY;
    return access;
}

// Which ACLs of a folder's change its children inherit anew.
struct Sides {
    bool dacl, sacl;
};

using StoredRows = std::unordered_map<std::string, std::vector<BYTE>>;

// propagate below one folder, with the rows of everything below the folder it started from.
DWORD propagate_below(Mount& mount, wchar_t drive, std::vector<std::string>& names, const fs::path& host,
                      const SecurityDescriptor& before, const SecurityDescriptor& after, const Sides& sides,
                      const token::Token& token, const StoredRows& rows) {
    struct Child {
        std::string name;
        HostKind kind;
    };
    std::vector<Child> children;
    if (DIR* listing = opendir(host.c_str())) {
        while (const dirent* entry = readdir(listing)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            // The listing tells most hosts' kinds; a link is never followed.
            HostKind kind = entry->d_type == DT_DIR   ? HostKind::Folder
                            : entry->d_type == DT_REG ? HostKind::File
                            : entry->d_type == DT_UNKNOWN ? kind_at(dirfd(listing), name)
                                                          : HostKind::Other;
            if (kind == HostKind::Folder || kind == HostKind::File) children.push_back({std::move(name), kind});
        }
        closedir(listing);
    }
    std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) { return a.name < b.name; });
    for (const Child& child : children) {
        const bool is_folder = child.kind == HostKind::Folder;
        names.push_back(child.name);
        const std::string key = key_of(names, names.size());
        SecurityDescriptor old_sd, new_sd;
        const auto row = rows.find(key);
        const bool stored = row != rows.end();
        if (stored) {
            auto kept = stored_descriptor(row->second);
            if (!kept) {  // a corrupt row stays as it is, and so does what lies below it
                names.pop_back();
                continue;
            }
            old_sd = std::move(*kept);
            new_sd = reinherit(old_sd, after, is_folder, sides.dacl, sides.sacl);
        } else {
            old_sd = administrators_made(before, is_folder);
            new_sd = administrators_made(after, is_folder);
        }
        if (!new_sd.fits_layout()) return ERROR_INVALID_PARAMETER;
        if (new_sd != old_sd) {
            if (DWORD refused = check(old_sd, token, rewriting_access(old_sd, new_sd))) return refused;
            if (stored) mount.store.put(drive, key, new_sd.self_relative());
        }
        if (is_folder)
            if (DWORD error = propagate_below(mount, drive, names, host / child.name, old_sd, new_sd, sides, token,
                                              rows))
                return error;
        names.pop_back();
    }
    return ERROR_SUCCESS;
}

// Rewrites what lies below a folder whose descriptor went from `before` to `after`, depth
// first, in the caller's transaction. Objects without a row follow by themselves; their
// children with rows are still reached. Every object whose descriptor changes must be one
// the caller could change itself, else the whole change is refused and the transaction
// undoes what was written; so is a child whose ACL would outgrow its 16-bit size. The rows
// below are read at once, as they stand before any is rewritten: each is rewritten once.
DWORD propagate(Mount& mount, wchar_t drive, std::vector<std::string>& names, const fs::path& host,
                const SecurityDescriptor& before, const SecurityDescriptor& after, const Sides& sides,
                const token::Token& token) {
    const StoredRows rows = mount.store.get_below(drive, key_of(names, names.size()));
    return propagate_below(mount, drive, names, host, before, after, sides, token, rows);
}

int open_host(const fs::path& host, int flags, ACCESS_MASK access) {
    const bool writes = access & (kWriteish | GENERIC_WRITE | GENERIC_ALL);
    return ::open(host.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | (writes ? O_RDWR : O_RDONLY), 0644);
}

DWORD host_error(int error) {
    switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ELOOP: return ERROR_CANT_ACCESS_FILE;
    case ENOSPC: return ERROR_DISK_FULL;
    default: return ERROR_CANT_ACCESS_FILE;
    }
}

template <class Answer>
Answer refused(DWORD error) {
    if constexpr (std::is_same_v<Answer, DWORD>)
        return error;
    else
        return Refusal{error};
}

// Runs `body` on the mounted drives under the lock, turning store failures into an error.
// `Answer` is DWORD or a Result.
template <class Answer, class Body>
Answer with_mount(Body body) {
    auto mount = current_mount();
    if (!mount) return refused<Answer>(ERROR_NOT_READY);
    std::lock_guard guard(mount->lock);
    try {
        return body(*mount, mount);
    } catch (const StoreError&) {
        return refused<Answer>(ERROR_CANT_ACCESS_FILE);
    }
}

// Where the files of a profile are being laid out: the folders of the entry placed last, held
// open from its drive's root down, so that the next entry, most often beside it, is placed in
// them without the host walking its path again; and the names of the folders seen so far.
struct Placement {
    HostNames listed;
    // Until the store's write lock is held nothing is made: what needs making is kNeedsStore.
    bool writing = false;
    // The note beside the store says every root the profile describes has its row.
    bool roots_described = false;
    wchar_t drive = 0;
    struct Folder {
        std::wstring asked;  // the name the entry gave it
        std::string name;    // its host name
        kernel::UniqueFd fd;
    };
    std::vector<Folder> open;  // [0]: the drive's root
};

// place_file's answer when it must make something, which it does only under the store's write lock.
constexpr DWORD kNeedsStore = ~DWORD{0};

DWORD place_file(Mount& mount, Placement& at, const PlacedFile& file) {
    const WindowsPath& path = file.path;
    if (!at.writing) {
        if (mount.drives.root(path.drive).empty()) return kNeedsStore;  // a drive to make
    } else if (mount.drives.make(path.drive).empty()) {
        return ERROR_CANT_ACCESS_FILE;
    }
    const auto store = [&](const std::string& key) -> DWORD {
        if (!file.descriptor->fits_layout()) return ERROR_INVALID_PARAMETER;
        mount.store.put(path.drive, key, file.descriptor->self_relative());
        return ERROR_SUCCESS;
    };
    // A root is always there: it takes a descriptor only while it has none of its own.
    if (path.names.empty()) {
        if (!file.descriptor || at.roots_described || mount.store.get(path.drive, "")) return ERROR_SUCCESS;
        return at.writing ? store("") : kNeedsStore;
    }
    if (at.open.empty() || at.drive != path.drive) {
        at.open.clear();
        kernel::UniqueFd root = mount.drives.open(path.drive);
        if (!root) return ERROR_CANT_ACCESS_FILE;
        at.open.push_back({L"", "", std::move(root)});
        at.drive = path.drive;
    }
    std::vector<std::string> names;
    std::string folder_key(1, static_cast<char>(path.drive));
    for (std::size_t i = 0; i < path.names.size(); ++i) {
        const bool last = i + 1 == path.names.size();
        const int folder = at.open[i].fd.get();  // the folder names[0..i) lead to
        if (!last && at.open.size() > i + 1 && at.open[i + 1].asked == path.names[i]) {
            // The entry before passed through the same folder by the same name.
            names.push_back(at.open[i + 1].name);
            folder_key += '\\' + names.back();
            continue;
        }
        const std::optional<std::string> found = at.listed.find_at(folder, folder_key, path.names[i]);
        names.push_back(found ? *found : host_name(path.names[i]));
        const std::string& name = names.back();
        const std::string key = folder_key + '\\' + name;
        if (found) {
            if (last) return ERROR_SUCCESS;  // made before: what it holds now stands
            if (kind_at(folder, name) != HostKind::Folder) return ERROR_PATH_NOT_FOUND;
        } else if (!at.writing) {
            return kNeedsStore;
        } else if (!last || file.directory) {
            if (::mkdirat(folder, name.c_str(), 0755) != 0) return host_error(errno);
            at.listed.made(folder_key, name, true, key);
        } else {
            const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd < 0) return host_error(errno);
            const bool written = ::write(fd, file.content.data(), file.content.size()) ==
                                 static_cast<ssize_t>(file.content.size());
            ::close(fd);
            if (!written) return ERROR_WRITE_FAULT;
            at.listed.made(folder_key, name, false, key);
        }
        if (last) return file.descriptor ? store(key_of(names, names.size())) : ERROR_SUCCESS;
        if (at.open.size() > i + 1 && at.open[i + 1].name == name) {
            at.open[i + 1].asked = path.names[i];
        } else {
            at.open.erase(at.open.begin() + static_cast<std::ptrdiff_t>(i + 1), at.open.end());
            int error = 0;
            kernel::UniqueFd next = kernel::open_folder_at(folder, name.c_str(), error);
            // Swapped for a link since it was looked at: not followed either.
            if (!next) return ERROR_PATH_NOT_FOUND;
            at.open.push_back({path.names[i], name, std::move(next)});
        }
        folder_key = key;
    }
    return ERROR_SUCCESS;
}

}  // namespace

OpenFile::~OpenFile() {
    if (descriptor >= 0) ::close(descriptor);
    share_hold = ShareHold{};  // released before the object goes, so the removal is not refused
    if (!delete_on_close || !mount) return;
    try {
        std::lock_guard guard(mount->lock);
        DescriptorStore::Transaction transaction(mount->store, true);
        fs::path host = mount->drives.root(drive);
        for (const auto& name : names) host /= name;
        struct stat st {};
        if (lstat(host.c_str(), &st) != 0 || st.st_dev != host_device || st.st_ino != host_inode) return;
        constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        if (mount->shares.check(host, DELETE, kShareAll)) return;
        // A folder that is not empty stays, as Windows keeps it.
        if ((is_folder ? ::rmdir(host.c_str()) : ::unlink(host.c_str())) != 0) return;
        mount->store.erase(drive, key_of(names, names.size()));
        transaction.commit();
    } catch (...) {  // a close cannot fail; what could not be removed stays
    }
}

namespace {

// The note beside the store that a boot of a profile found the store as that profile lays it
// out (docs/machine.md, "What the machine keeps").
constexpr std::string_view kNoteHeader = "winsim: the store as a boot of the profile below left it\n";

// The store's files as the host has them: volumes.db's identity, size and times, which a new,
// copied or restored store changes (and a checkpoint, which only costs a comparison), and the
// log's identity, which deleting it changes. A run's commits keep both: what the note vouches
// for (the records and the roots' rows) only recording an entry changes, and that removes the
// note. Empty when they cannot be told.
std::string store_files_state(const fs::path& directory) {
    std::string state;
    for (const bool log : {false, true}) {
        const fs::path file = directory / (std::string(kStoreFile) + (log ? "-wal" : ""));
        struct stat st {};
        if (::lstat(file.c_str(), &st) != 0) {
            if (errno != ENOENT) return {};
            state += "none\n";
            continue;
        }
        if (!S_ISREG(st.st_mode)) return {};
        std::vector<long long> values = {static_cast<long long>(st.st_dev), static_cast<long long>(st.st_ino)};
        if (!log)
            values.insert(values.end(), {static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                                         static_cast<long long>(st.st_mtim.tv_nsec),
                                         static_cast<long long>(st.st_ctim.tv_sec),
                                         static_cast<long long>(st.st_ctim.tv_nsec)});
        for (const long long value : values) state += std::to_string(value) + ' ';
        state += '\n';
    }
    return state;
}

// The note's text for `profile` and the store's files as they are now; empty when they cannot be told.
std::string note_text(const fs::path& directory, std::string_view profile) {
    const std::string state = store_files_state(directory);
    if (state.empty()) return {};
    std::string text(kNoteHeader);
    text += state;
    text += '\n';
    text += profile;
    return text;
}

// Whether the note is there and says what `expected` says; read as a regular file only, never
// through a link and without blocking.
bool note_says(const fs::path& directory, const std::string& expected) {
    int opened;
    do {
        opened = ::open((directory / kNoteFile).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) return false;
    const kernel::UniqueFd fd(opened);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::size_t>(st.st_size) != expected.size())
        return false;
    std::string text(expected.size() + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t read = ::read(fd.get(), text.data() + got, text.size() - got);
        if (read < 0 && errno == EINTR) continue;
        if (read <= 0) break;
        got += static_cast<std::size_t>(read);
    }
    return got == expected.size() && text.compare(0, got, expected) == 0;
}

// Forgets the note, under the store's write lock; false when it is there and cannot be removed.
bool forget_note(const fs::path& directory) {
    return ::unlink((directory / kNoteFile).c_str()) == 0 || errno == ENOENT;
}

}  // namespace

bool mount(const fs::path& machine_directory, const std::vector<PlacedFile>& files,
           const std::vector<bool>& present, std::string_view profile) {
    // Made where missing, never through a link: the drives' folders are then opened once and
    // used through those descriptors, whatever is put at their names later.
    const fs::path drives = machine_directory / "drives";
    if (::mkdir(drives.c_str(), 0755) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create " + drives.string() + ": " + std::strerror(errno));
    auto made = std::make_shared<Mount>(drives, machine_directory / kStoreFile);
    for (const PlacedFile& file : files)
        if (file.path.names.empty() && file.descriptor) made->described_roots.push_back(file.path.drive);
    // The store is opened only when laying out needs it: a machine laid out before, whose note
    // says the same profile left the store as it stands, needs nothing of it. Any other boot
    // asks it at least about a root, and opens it before any folder of the drives is made.
    const std::string expected = profile.empty() ? std::string() : note_text(machine_directory, profile);
    bool checked = !expected.empty() && note_says(machine_directory, expected);
    if (!checked) made->store.open();
    if (made->drives.make(L'C').empty()) {
        const int error = errno;
        throw std::runtime_error("cannot use " + (drives / "C").string() + ": " +
                                 kernel::why_unusable(error, true));
    }
    made->current = WindowsPath{};
    const auto lay_out = [&](Placement& placement) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            const PlacedFile& file = files[i];
            // Found whole by the layout check, below a root: nothing to make.
            if (!placement.writing && i < present.size() && present[i] && !file.path.names.empty()) continue;
            const DWORD refused = place_file(*made, placement, file);
            if (refused == kNeedsStore) return false;
            if (refused) {
                throw std::runtime_error("cannot lay out " + host_name(windows_text(file.path)) +
                                         " on the drives (error " + std::to_string(refused) + ")");
            }
        }
        return true;
    };
    Placement looking;
    looking.roots_described = checked;
    if (!lay_out(looking)) {
        // Walked again under the lock, which every process of the machine takes in turn, so
        // that what the walk finds still holds when the files are made.
        checked = false;
        DescriptorStore::Transaction transaction(made->store, true);
        Placement placement;
        placement.writing = true;
        lay_out(placement);
        transaction.commit();
    }
    // From here on the store is opened by the first call that needs it, and a store that
    // cannot be opened is said then.
    made->store.say_refusal();
    (void)mounted().exchange(std::move(made));
    return checked;
}

void unmount() { (void)mounted().exchange(nullptr); }

namespace {

// Opens what exists at `at` as `disposition` asks, the caller's transaction open.
Result<Opened> open_existing(Mount& mount, const Located& at, ACCESS_MASK desired, DWORD share,
                             DWORD disposition, DWORD flags, const token::Token& token,
                             const NativeKind* native) {
    if (disposition == CREATE_NEW) return Refusal{ERROR_FILE_EXISTS};
    const bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    if (native) {
        if (at.is_folder && (*native == NativeKind::file || truncates)) return Refusal{ERROR_DIRECTORY_NOT_SUPPORTED};
        if (!at.is_folder && *native == NativeKind::folder) return Refusal{ERROR_DIRECTORY};
    } else if (at.is_folder && (!(flags & FILE_FLAG_BACKUP_SEMANTICS) || truncates)) {
        return Refusal{ERROR_ACCESS_DENIED};
    }
    auto opened = std::make_shared<OpenFile>();
    opened->drive = at.drive;
    opened->names = at.names;
    opened->share = share;
    opened->is_folder = at.is_folder;
    const auto chain = descriptor_chain(mount, at.drive, at.names, at.names.size(), at.is_folder);
    if (!chain) return chain.refusal();
    const ACCESS_MASK mapped = security::map_generic(desired, security::kFileMapping);
    // Truncating asks the caller to open for writing (CreateFileW's rule, not the native one's).
    if (!native && disposition == TRUNCATE_EXISTING && !(mapped & (FILE_WRITE_DATA | MAXIMUM_ALLOWED)))
        return Refusal{ERROR_ACCESS_DENIED};
    const DWORD attributes = attributes_of(mount, at.drive, at.key(), at.is_folder);
    if (!at.is_folder) {
        // Overwriting a hidden or system file must name those attributes again.
        constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
        if (truncates && (attributes & kKept & ~flags)) return Refusal{ERROR_ACCESS_DENIED};
        if ((attributes & FILE_ATTRIBUTE_READONLY) && (truncates || (mapped & kReadOnlyRefuses)))
            return Refusal{ERROR_ACCESS_DENIED};
    }
    const ACCESS_MASK wanted = desired | (truncates ? FILE_WRITE_DATA : 0);
    if (DWORD error = check(chain->back(), token, wanted, &opened->access)) return Refusal{error};
    if (!at.is_folder && (attributes & FILE_ATTRIBUTE_READONLY)) opened->access &= ~kReadOnlyRefuses;
    auto held = mount.shares.take(at.host, opened->access, share);
    if (!held) return held.refusal();
    opened->share_hold = std::move(*held);
    if (!at.is_folder) {
        // A file a section is made of keeps its length under the section's views.
        struct stat st {};
        if (truncates && ::lstat(at.host.c_str(), &st) == 0 && kernel::maps_file(st.st_dev, st.st_ino))
            return Refusal{ERROR_USER_MAPPED_FILE};
        opened->descriptor = open_host(at.host, truncates ? O_TRUNC : 0, opened->access);
        if (opened->descriptor < 0) return Refusal{host_error(errno)};
    }
    // Overwriting puts the given attributes in place of the old ones.
    if (disposition == CREATE_ALWAYS)
        keep_attributes(mount, at.drive, at.key(), false, (flags & kSettableAttributes) | FILE_ATTRIBUTE_ARCHIVE);
    note_host_identity(*opened, at.host);
    return Opened{std::move(opened), disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS};
}

// Makes the file (or, with `folder`, the folder) at `at`, which the lookup found missing, and
// opens it. ERROR_FILE_EXISTS when the host already has it: something made it there after all.
Result<Opened> make_new(Mount& mount, const Located& at, ACCESS_MASK desired, DWORD share,
                        const SecurityDescriptor* creator, DWORD flags, const token::Token& token,
                        bool folder) {
    const auto chain = descriptor_chain(mount, at.drive, at.names, at.names.size() - 1, true);
    if (!chain) return chain.refusal();
    const SecurityDescriptor& parent = chain->back();
    if (DWORD refused = check(parent, token, folder ? FILE_ADD_SUBDIRECTORY : FILE_ADD_FILE)) return Refusal{refused};
    const auto composed = compose_new_file(parent, creator, folder, token);
    if (!composed) return composed.refusal();
    // What it inherits can grow an ACL past its 16-bit size.
    if (!composed->fits_layout()) return Refusal{ERROR_INVALID_PARAMETER};
    ACCESS_MASK granted = security::map_generic(desired, security::kFileMapping);
    // The creator gets what it asked for, whatever the new descriptor grants; no DACL is walked,
    // so only the privilege rule of the audit entries applies.
    if ((granted & ACCESS_SYSTEM_SECURITY) &&
        !token::holds_enabled_privilege(token, security::kSecurityPrivilege))
        return Refusal{ERROR_PRIVILEGE_NOT_HELD};
    if (granted & MAXIMUM_ALLOWED) granted = (granted & ~MAXIMUM_ALLOWED) | FILE_ALL_ACCESS;
    auto opened = std::make_shared<OpenFile>();
    opened->drive = at.drive;
    opened->names = at.names;
    opened->share = share;
    opened->access = granted;
    opened->is_folder = folder;
    const auto undo = [&] { folder ? ::rmdir(at.host.c_str()) : ::unlink(at.host.c_str()); };
    if (folder) {
        if (::mkdir(at.host.c_str(), 0755) != 0) return Refusal{host_error(errno)};
    } else {
        opened->descriptor = open_host(at.host, O_CREAT | O_EXCL, FILE_WRITE_DATA);
        if (opened->descriptor < 0) return Refusal{host_error(errno)};
    }
    try {
        auto held = mount.shares.take(at.host, granted, share);
        if (!held) {
            undo();
            return held.refusal();
        }
        opened->share_hold = std::move(*held);
        mount.store.put(at.drive, at.key(), composed->self_relative());
        // The handle that makes a read-only file still writes it.
        if (!folder)
            keep_attributes(mount, at.drive, at.key(), false,
                            (flags & kSettableAttributes) | FILE_ATTRIBUTE_ARCHIVE);
        note_host_identity(*opened, at.host);
    } catch (...) {
        undo();
        throw;
    }
    Opened made{std::move(opened), false};
    made.made = true;
    return made;
}

// CreateFileW's open and the native one's, at what `find` locates inside the transaction.
template <class Find>
Result<Opened> create_at(Find find, ACCESS_MASK desired, DWORD share, const SecurityDescriptor* creator,
                         DWORD disposition, DWORD flags, const token::Token& token, const NativeKind* native) {
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return Refusal{ERROR_INVALID_PARAMETER};
    if (share & ~(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
        return Refusal{ERROR_INVALID_PARAMETER};
    // Deleting at close is deleting: the handle must be granted DELETE.
    if (flags & FILE_FLAG_DELETE_ON_CLOSE) desired |= DELETE;
    return with_mount<Result<Opened>>(
        [&](Mount& mount, const std::shared_ptr<Mount>& keep) -> Result<Opened> {
            // The lookup runs inside the write transaction, which every process of the machine
            // takes in turn, so what it finds still holds when the file is made.
            DescriptorStore::Transaction transaction(mount.store, true);
            Result<Opened> result = Refusal{ERROR_FILE_NOT_FOUND};
            // A file the host has but the lookup missed (made by hand meanwhile) is opened as existing.
            for (int attempt = 0; attempt < 2; ++attempt) {
                const Result<Located> located = find(mount);
                if (!located) return located.refusal();
                const Located& at = *located;
                if (at.names.empty() && !native && !(flags & FILE_FLAG_BACKUP_SEMANTICS))
                    return Refusal{ERROR_ACCESS_DENIED};
                if (at.exists) {
                    result = open_existing(mount, at, desired, share, disposition, flags, token, native);
                    break;
                }
                if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)
                    return Refusal{ERROR_FILE_NOT_FOUND};
                const bool folder = native && *native == NativeKind::folder;
                result = make_new(mount, at, desired, share, creator, flags, token, folder);
                if (result.error() != ERROR_FILE_EXISTS) break;
            }
            if (!result) return result;
            transaction.commit();
            result->file->mount = keep;
            result->file->delete_on_close = (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;
            return result;
        });
}

}  // namespace

Result<Opened> create_file(std::wstring_view path, ACCESS_MASK desired, DWORD share,
                           const SecurityDescriptor* creator, DWORD disposition, DWORD flags,
                           const token::Token& token) {
    return create_at([&](Mount& mount) { return locate(mount, path); }, desired, share, creator, disposition,
                     flags, token, nullptr);
}

Result<Opened> create_file(const WindowsPath& path, ACCESS_MASK desired, DWORD share,
                           const SecurityDescriptor* creator, DWORD disposition, DWORD flags,
                           const token::Token& token, NativeKind kind) {
    return create_at([&](Mount& mount) { return files::locate(mount.drives, path); }, desired, share, creator,
                     disposition, flags, token, &kind);
}

WindowsPath path_of(const OpenFile& file) {
    WindowsPath path{file.drive, {}, file.is_folder};
    for (const auto& name : file.names) path.names.push_back(kernel::widen(name));
    return path;
}

Result<DWORD> file_attributes(std::wstring_view path) {
    return with_mount<Result<DWORD>>([&](Mount& mount, const std::shared_ptr<Mount>&) -> Result<DWORD> {
        const auto located = locate(mount, path);
        if (!located) return located.refusal();
        if (!located->exists) return Refusal{ERROR_FILE_NOT_FOUND};
        DescriptorStore::Transaction transaction(mount.store, false);
        const DWORD kept = attributes_of(mount, located->drive, located->key(), located->is_folder);
        if (located->is_folder) return DWORD{FILE_ATTRIBUTE_DIRECTORY | kept};
        return kept ? kept : DWORD{FILE_ATTRIBUTE_NORMAL};
    });
}

Result<std::vector<ListedEntry>> list_folder(std::wstring_view path, const token::Token& token) {
    using Listed = Result<std::vector<ListedEntry>>;
    return with_mount<Listed>([&](Mount& mount, const std::shared_ptr<Mount>&) -> Listed {
        DescriptorStore::Transaction transaction(mount.store, false);
        const auto located = locate(mount, path);
        if (!located) return located.refusal();
        const Located& at = *located;
        if (!at.exists) return Refusal{ERROR_PATH_NOT_FOUND};
        if (!at.is_folder) return Refusal{ERROR_DIRECTORY};
        auto chain = descriptor_chain(mount, at.drive, at.names, at.names.size(), true);
        if (!chain) return chain.refusal();
        if (DWORD refused = check(chain->back(), token, FILE_LIST_DIRECTORY)) return Refusal{refused};
        std::vector<std::string> children;
        if (DIR* listing = opendir(at.host.c_str())) {
            while (const dirent* entry = readdir(listing)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") children.push_back(name);
            }
            closedir(listing);
        } else {
            return Refusal{ERROR_PATH_NOT_FOUND};
        }
        std::sort(children.begin(), children.end());
        std::vector<ListedEntry> entries;
        std::vector<std::string> names = at.names;
        for (const std::string& child : children) {
            const fs::path child_host = at.host / child;
            const HostKind kind = host_kind(child_host);
            if (kind != HostKind::Folder && kind != HostKind::File) continue;
            const bool is_folder = kind == HostKind::Folder;
            names.push_back(child);
            const DWORD kept = attributes_of(mount, at.drive, key_of(names, names.size()), is_folder);
            names.pop_back();
            ListedEntry entry;
            entry.name = kernel::widen(child);
            entry.attributes = is_folder ? (FILE_ATTRIBUTE_DIRECTORY | kept) : (kept ? kept : DWORD{FILE_ATTRIBUTE_NORMAL});
            struct stat st {};
            if (::lstat(child_host.c_str(), &st) == 0) {
                entry.size = is_folder ? 0 : static_cast<uint64_t>(st.st_size);
                entry.modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
            }
            entries.push_back(std::move(entry));
        }
        return entries;
    });
}

DWORD set_file_attributes(std::wstring_view path, DWORD attributes, const token::Token& token) {
    return with_mount<DWORD>([&](Mount& mount, const std::shared_ptr<Mount>&) -> DWORD {
        DescriptorStore::Transaction transaction(mount.store, true);
        const auto located = locate(mount, path);
        if (!located) return located.error();
        const Located& at = *located;
        if (!at.exists) return ERROR_FILE_NOT_FOUND;
        auto chain = descriptor_chain(mount, at.drive, at.names, at.names.size(), at.is_folder);
        if (!chain) return chain.error();
        if (DWORD refused = check(chain->back(), token, FILE_WRITE_ATTRIBUTES)) return refused;
        keep_attributes(mount, at.drive, at.key(), at.is_folder, attributes);
        transaction.commit();
        return ERROR_SUCCESS;
    });
}

DWORD create_directory(std::wstring_view path, const SecurityDescriptor* creator, const token::Token& token) {
    return with_mount<DWORD>([&](Mount& mount, const std::shared_ptr<Mount>&) -> DWORD {
        DescriptorStore::Transaction transaction(mount.store, true);  // before the lookup, as for files
        auto located = locate(mount, path);
        if (!located) return located.error();
        const Located& at = *located;
        if (at.exists) return ERROR_ALREADY_EXISTS;
        auto chain = descriptor_chain(mount, at.drive, at.names, at.names.size() - 1, true);
        if (!chain) return chain.error();
        const SecurityDescriptor& parent = chain->back();
        if (DWORD refused = check(parent, token, FILE_ADD_SUBDIRECTORY)) return refused;
        auto composed = compose_new_file(parent, creator, true, token);
        if (!composed) return composed.error();
        if (!composed->fits_layout()) return DWORD{ERROR_INVALID_PARAMETER};
        if (mkdir(at.host.c_str(), 0755) != 0)
            return errno == EEXIST ? DWORD{ERROR_ALREADY_EXISTS} : host_error(errno);
        try {
            mount.store.put(at.drive, at.key(), composed->self_relative());
            transaction.commit();
        } catch (...) {
            ::rmdir(at.host.c_str());
            throw;
        }
        return ERROR_SUCCESS;
    });
}

namespace {

// DELETE on the object, or FILE_DELETE_CHILD on its folder; no handle may refuse sharing it.
DWORD remove_object(std::wstring_view path, const token::Token& token, bool folder) {
    return with_mount<DWORD>([&](Mount& mount, const std::shared_ptr<Mount>&) -> DWORD {
        DescriptorStore::Transaction transaction(mount.store, true);
        auto located = locate(mount, path);
        if (!located) return located.error();
        const Located& at = *located;
        if (!at.exists) return ERROR_FILE_NOT_FOUND;
        if (at.names.empty()) return ERROR_ACCESS_DENIED;  // a drive's root stays
        if (at.is_folder != folder) return folder ? ERROR_DIRECTORY : ERROR_ACCESS_DENIED;
        // Read-only holds for files; on a folder Windows does not honour it.
        if (!folder && (attributes_of(mount, at.drive, at.key(), false) & FILE_ATTRIBUTE_READONLY))
            return ERROR_ACCESS_DENIED;
        auto chain = descriptor_chain(mount, at.drive, at.names, at.names.size(), at.is_folder);
        if (!chain) return chain.error();
        const auto& sds = *chain;
        const bool by_object = check(sds.back(), token, DELETE) == ERROR_SUCCESS;
        const bool by_folder = check(sds[sds.size() - 2], token, FILE_DELETE_CHILD) == ERROR_SUCCESS;
        if (!by_object && !by_folder) return ERROR_ACCESS_DENIED;
        constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        if (DWORD refused = mount.shares.check(at.host, DELETE, kShareAll)) return refused;
        mount.store.erase(at.drive, at.key());
        if ((folder ? ::rmdir(at.host.c_str()) : ::unlink(at.host.c_str())) != 0) return host_error(errno);
        transaction.commit();
        return ERROR_SUCCESS;
    });
}

}  // namespace

namespace {

std::atomic<HostRename> host_rename{&::rename};

// Whether any handle of any process that reads, writes or deletes is open to an object below
// the folder at `host` (a handle with none of those rights holds no share lock, and is not seen).
bool open_below(const Mount& mount, const fs::path& host) {
    DIR* listing = opendir(host.c_str());
    if (!listing) return false;
    std::vector<std::pair<std::string, bool>> children;  // name, is a folder
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const HostKind kind = entry->d_type == DT_DIR       ? HostKind::Folder
                              : entry->d_type == DT_REG     ? HostKind::File
                              : entry->d_type == DT_UNKNOWN ? kind_at(dirfd(listing), name)
                                                            : HostKind::Other;
        if (kind == HostKind::Folder || kind == HostKind::File)
            children.emplace_back(name, kind == HostKind::Folder);
    }
    closedir(listing);
    constexpr ACCESS_MASK kAnyUse = FILE_READ_DATA | FILE_WRITE_DATA | DELETE;
    for (const auto& [name, is_folder] : children) {
        if (mount.shares.check(host / name, kAnyUse, 0) != ERROR_SUCCESS) return true;
        if (is_folder && open_below(mount, host / name)) return true;
    }
    return false;
}

// Whether the process's current folder is the folder `names` of `drive` (or below it, with `below`).
bool current_within(const Mount& mount, wchar_t drive, const std::vector<std::string>& names, bool below) {
    const WindowsPath& current = mount.current;
    if (std::towupper(current.drive) != std::towupper(drive) || current.names.size() < names.size())
        return false;
    if (below == (current.names.size() == names.size())) return false;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (kernel::narrow(current.names[i]) != names[i]) return false;
    return true;
}

}  // namespace

HostRename swap_host_rename(HostRename rename) { return host_rename.exchange(rename ? rename : &::rename); }

DWORD move_file(std::wstring_view from, std::wstring_view to, bool replace, const token::Token& token) {
    return with_mount<DWORD>([&](Mount& mount, const std::shared_ptr<Mount>&) -> DWORD {
        DescriptorStore::Transaction transaction(mount.store, true);
        auto source = locate(mount, from);
        if (!source) return source.error();
        const Located& at = *source;
        if (!at.exists) return ERROR_FILE_NOT_FOUND;
        if (at.names.empty()) return ERROR_ACCESS_DENIED;
        auto target = locate(mount, to);
        if (!target) return target.error();
        const Located& into = *target;
        if (into.drive != at.drive) return ERROR_NOT_SAME_DEVICE;
        if (into.names.empty()) return ERROR_ACCESS_DENIED;
        if (into.key() == at.key()) return ERROR_SUCCESS;
        if (at.is_folder) {
            // A folder replaces nothing, and never goes into itself (the folder being moved is
            // in use by the move, as Windows answers it).
            if (into.exists) return replace ? ERROR_ACCESS_DENIED : ERROR_ALREADY_EXISTS;
            if (into.names.size() > at.names.size() &&
                std::equal(at.names.begin(), at.names.end(), into.names.begin()))
                return ERROR_SHARING_VIOLATION;
        } else if (into.exists && (!replace || into.is_folder)) {
            return into.is_folder ? ERROR_ACCESS_DENIED : ERROR_ALREADY_EXISTS;
        }

        auto chain = descriptor_chain(mount, at.drive, at.names, at.names.size(), at.is_folder);
        if (!chain) return chain.error();
        const auto& sds = *chain;
        const bool by_object = check(sds.back(), token, DELETE) == ERROR_SUCCESS;
        const bool by_folder = check(sds[sds.size() - 2], token, FILE_DELETE_CHILD) == ERROR_SUCCESS;
        if (!by_object && !by_folder) return ERROR_ACCESS_DENIED;
        auto target_chain = descriptor_chain(mount, into.drive, into.names, into.names.size() - 1, true);
        if (!target_chain) return target_chain.error();
        if (DWORD refused =
                check(target_chain->back(), token, at.is_folder ? FILE_ADD_SUBDIRECTORY : FILE_ADD_FILE))
            return refused;
        constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        if (at.is_folder) {
            // A handle keeps the path it was opened by, so a folder moves only with none open to
            // it, and none below it, as Windows refuses.
            constexpr ACCESS_MASK kAnyUse = FILE_READ_DATA | FILE_WRITE_DATA | DELETE;
            if (DWORD refused = mount.shares.check(at.host, kAnyUse, 0)) return refused;
            if (current_within(mount, at.drive, at.names, false)) return ERROR_SHARING_VIOLATION;
            if (current_within(mount, at.drive, at.names, true) || open_below(mount, at.host))
                return ERROR_ACCESS_DENIED;
        } else if (DWORD refused = mount.shares.check(at.host, DELETE, kShareAll)) {
            return refused;
        }
        if (into.exists) {
            if (attributes_of(mount, into.drive, into.key(), false) & FILE_ATTRIBUTE_READONLY) return ERROR_ACCESS_DENIED;
            auto replaced = descriptor_chain(mount, into.drive, into.names, into.names.size(), false);
            if (!replaced) return replaced.error();
            if (DWORD refused = check(replaced->back(), token, DELETE)) return refused;
            if (DWORD refused = mount.shares.check(into.host, DELETE, kShareAll)) return refused;
        }
        // The object keeps the descriptor it has, inherited entries and all, as a row of its own;
        // what lies below keeps its rows, and what has none still inherits from it as before.
        mount.store.put(at.drive, at.key(), sds.back().self_relative());
        mount.store.move_subtree(at.drive, at.key(), into.key());
        if (host_rename.load()(at.host.c_str(), into.host.c_str()) != 0) return host_error(errno);
        try {
            transaction.commit();
        } catch (const StoreError&) {
            ::rename(into.host.c_str(), at.host.c_str());  // the rows stayed where they were
            throw;
        }
        return ERROR_SUCCESS;
    });
}

DWORD delete_file(std::wstring_view path, const token::Token& token) {
    return remove_object(path, token, false);
}

DWORD remove_directory(std::wstring_view path, const token::Token& token) {
    return remove_object(path, token, true);
}

namespace {

// What `path` names and its descriptor, stored or inherited, read in one transaction.
Result<FoundObject> found_at(Mount& mount, std::wstring_view path) {
    const auto located = locate(mount, path);
    if (!located) return located.refusal();
    const Located& at = *located;
    if (!at.exists) return Refusal{ERROR_FILE_NOT_FOUND};
    // A chain read in one statement needs no transaction to be read whole.
    std::optional<DescriptorStore::Transaction> transaction;
    if (at.names.size() + 1 > DescriptorStore::kKeysAQuery) transaction.emplace(mount.store, false);
    auto chain = descriptor_chain(mount, at.drive, at.names, at.names.size(), at.is_folder);
    if (!chain) return chain.refusal();
    return FoundObject{at.is_folder, std::move(chain->back())};
}

}  // namespace

Result<FoundObject> find_object(std::wstring_view path) {
    return with_mount<Result<FoundObject>>(
        [&](Mount& mount, const std::shared_ptr<Mount>&) { return found_at(mount, path); });
}

Result<std::optional<std::vector<BYTE>>> laid_out_descriptor(const std::string& entry) {
    using Answer = Result<std::optional<std::vector<BYTE>>>;
    return with_mount<Answer>([&](Mount& mount, const std::shared_ptr<Mount>&) -> Answer {
        DescriptorStore::Transaction transaction(mount.store, false);
        return mount.store.get_laid_out(entry);
    });
}

DWORD record_laid_out(const std::string& entry, const std::vector<BYTE>& descriptor) {
    return with_mount<DWORD>([&](Mount& mount, const std::shared_ptr<Mount>&) -> DWORD {
        DescriptorStore::Transaction transaction(mount.store, true);
        // The note speaks of the record as it was.
        if (!forget_note(mount.directory)) return host_error(errno);
        mount.store.put_laid_out(entry, descriptor);
        transaction.commit();
        return ERROR_SUCCESS;
    });
}

void note_laid_out(std::string_view profile, const std::vector<LaidOutEntry>& entries) {
    if (profile.empty()) return;
    with_mount<DWORD>([&](Mount& mount, const std::shared_ptr<Mount>&) -> DWORD {
        // Under the write lock, so that no record changes between the check and the note.
        DescriptorStore::Transaction transaction(mount.store, true);
        for (const LaidOutEntry& entry : entries) {
            const auto recorded = mount.store.get_laid_out(entry.entry);
            if (!recorded || *recorded != entry.descriptor) return ERROR_SUCCESS;
        }
        for (const wchar_t root : mount.described_roots)
            if (!mount.store.get(root, "")) return ERROR_SUCCESS;
        const std::string text = note_text(mount.directory, profile);
        if (text.empty()) return ERROR_SUCCESS;
        // Written whole under a name of its own and moved into place, so no boot reads half a note.
        std::string temporary = (mount.directory / kNoteFile).string() + ".XXXXXX";
        const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (fd < 0) return ERROR_SUCCESS;
        std::string_view rest = text;
        bool written = true;
        while (written && !rest.empty()) {
            const ssize_t put = ::write(fd, rest.data(), rest.size());
            if (put < 0 && errno == EINTR) continue;
            written = put > 0;
            if (written) rest.remove_prefix(static_cast<std::size_t>(put));
        }
        if (::close(fd) != 0) written = false;
        if (!written || ::rename(temporary.c_str(), (mount.directory / kNoteFile).c_str()) != 0)
            ::unlink(temporary.c_str());
        transaction.commit();
        return ERROR_SUCCESS;
    });
}

Result<SecurityDescriptor> get_security(std::wstring_view path, SECURITY_INFORMATION information,
                                        const token::Token& token) {
    using Answer = Result<SecurityDescriptor>;
    return with_mount<Answer>([&](Mount& mount, const std::shared_ptr<Mount>&) -> Answer {
        const auto found = found_at(mount, path);
        if (!found) return found.refusal();
        const SecurityDescriptor& sd = found->descriptor;
        if (DWORD refused = check(sd, token, reading_access(information))) return Refusal{refused};
        return parts_of(sd, information);
    });
}

Result<SecurityDescriptor> get_security(const OpenFile& file, SECURITY_INFORMATION information) {
    const ACCESS_MASK needed = reading_access(information);
    if ((file.access & needed) != needed) return Refusal{ERROR_ACCESS_DENIED};
    if (!file.mount) return Refusal{ERROR_INVALID_HANDLE};
    Mount& mount = *file.mount;
    std::lock_guard guard(mount.lock);
    try {
        std::optional<DescriptorStore::Transaction> transaction;
        if (file.names.size() + 1 > DescriptorStore::kKeysAQuery) transaction.emplace(mount.store, false);
        const auto chain = descriptor_chain(mount, file.drive, file.names, file.names.size(), file.is_folder);
        if (!chain) return chain.refusal();
        return parts_of(chain->back(), information);
    } catch (const StoreError&) {
        return Refusal{ERROR_CANT_ACCESS_FILE};
    }
}

namespace {

// Sets the parts on the object at `names`, the caller having been granted what it needs, in
// `transaction`, which the caller opened before it looked the object up.
DWORD set_parts(Mount& mount, DescriptorStore::Transaction& transaction, wchar_t drive,
                const std::vector<std::string>& names, const fs::path& host, bool is_folder,
                SECURITY_INFORMATION information, const SecurityDescriptor& modification,
                const token::Token& token, bool propagate_change, const ACCESS_MASK* handle_access) {
    if ((information & OWNER_SECURITY_INFORMATION) && !modification.owner) return ERROR_INVALID_OWNER;
    if ((information & GROUP_SECURITY_INFORMATION) && !modification.group) return ERROR_INVALID_PRIMARY_GROUP;
    if ((information & OWNER_SECURITY_INFORMATION) && !may_own(token, *modification.owner))
        return ERROR_INVALID_OWNER;

    auto chain = descriptor_chain(mount, drive, names, names.size(), is_folder);
    if (!chain) return chain.error();
    const auto& sds = *chain;
    const ACCESS_MASK needed = writing_access(information);
    if (handle_access) {
        if ((*handle_access & needed) != needed) return ERROR_ACCESS_DENIED;
    } else if (DWORD refused = check(sds.back(), token, needed)) {
        return refused;
    }
    if (information & LABEL_SECURITY_INFORMATION)
        if (DWORD refused = check_labels(sacl_entries(modification, true), token)) return refused;
    const SecurityDescriptor* parent = sds.size() > 1 ? &sds[sds.size() - 2] : nullptr;
    SecurityDescriptor changed =
        apply_change(sds.back(), information, modification, parent, is_folder, propagate_change);
    if (!changed.fits_layout()) return ERROR_INVALID_PARAMETER;
    mount.store.put(drive, key_of(names, names.size()), changed.self_relative());
    const Sides sides{
        (information & (DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION |
                        UNPROTECTED_DACL_SECURITY_INFORMATION)) != 0,
        (information & (SACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION |
                        PROTECTED_SACL_SECURITY_INFORMATION | UNPROTECTED_SACL_SECURITY_INFORMATION)) != 0};
    if (propagate_change && is_folder && (sides.dacl || sides.sacl)) {
        std::vector<std::string> walk = names;
        if (DWORD error = propagate(mount, drive, walk, host, sds.back(), changed, sides, token))
            return error;
    }
    transaction.commit();
    return ERROR_SUCCESS;
}

}  // namespace

DWORD set_security(std::wstring_view path, SECURITY_INFORMATION information,
                   const SecurityDescriptor& modification, const token::Token& token, bool propagate_change) {
    return with_mount<DWORD>([&](Mount& mount, const std::shared_ptr<Mount>&) -> DWORD {
        // Looked up inside the transaction, so the object cannot go before its row is written.
        DescriptorStore::Transaction transaction(mount.store, true);
        auto located = locate(mount, path);
        if (!located) return located.error();
        const Located& at = *located;
        if (!at.exists) return ERROR_FILE_NOT_FOUND;
        return set_parts(mount, transaction, at.drive, at.names, at.host, at.is_folder, information,
                         modification, token, propagate_change, nullptr);
    });
}

DWORD set_security(const OpenFile& file, SECURITY_INFORMATION information,
                   const SecurityDescriptor& modification, const token::Token& token) {
    if (!file.mount) return ERROR_INVALID_HANDLE;
    Mount& mount = *file.mount;
    std::lock_guard guard(mount.lock);
    fs::path host = mount.drives.root(file.drive);
    for (const auto& name : file.names) host /= name;
    try {
        DescriptorStore::Transaction transaction(mount.store, true);
        return set_parts(mount, transaction, file.drive, file.names, host, file.is_folder, information,
                         modification, token, true, &file.access);
    } catch (const StoreError&) {
        return ERROR_CANT_ACCESS_FILE;
    }
}

DWORD set_current_directory(std::wstring_view path) {
    return with_mount<DWORD>([&](Mount& mount, const std::shared_ptr<Mount>&) -> DWORD {
        auto parsed = parse_path(path, mount.current);
        if (!parsed) return parsed.error();
        WindowsPath& folder = *parsed;
        auto located = locate(mount.drives, folder);
        if (!located) return located.error();
        const Located& at = *located;
        if (!at.exists) return ERROR_FILE_NOT_FOUND;
        if (!at.is_folder) return ERROR_DIRECTORY;
        folder.names.assign(at.names.size(), L"");
        // Kept as the host spells it, so that it reads back as the folder is named.
        for (std::size_t i = 0; i < at.names.size(); ++i) folder.names[i] = kernel::widen(at.names[i]);
        folder.trailing_separator = false;
        mount.current = std::move(folder);
        return ERROR_SUCCESS;
    });
}

std::wstring current_directory() {
    auto mount = current_mount();
    if (!mount) return L"C:\\";
    std::lock_guard guard(mount->lock);
    std::wstring text = std::wstring(1, mount->current.drive) + L":";
    for (const auto& name : mount->current.names) text += L"\\" + name;
    if (mount->current.names.empty()) text += L"\\";
    return text;
}

Result<DWORD> read_file(OpenFile& file, void* buffer, DWORD size) {
    if (file.is_folder || file.descriptor < 0) return Refusal{ERROR_INVALID_FUNCTION};
    if (!(file.access & FILE_READ_DATA)) return Refusal{ERROR_ACCESS_DENIED};
    std::lock_guard guard(file.position_lock);
    const ssize_t got = ::pread(file.descriptor, buffer, size, static_cast<off_t>(file.position));
    if (got < 0) return Refusal{ERROR_READ_FAULT};
    file.position += static_cast<uint64_t>(got);
    return static_cast<DWORD>(got);
}

Result<DWORD> write_file(OpenFile& file, const void* buffer, DWORD size) {
    if (file.is_folder || file.descriptor < 0) return Refusal{ERROR_INVALID_FUNCTION};
    if (!(file.access & (FILE_WRITE_DATA | FILE_APPEND_DATA))) return Refusal{ERROR_ACCESS_DENIED};
    std::lock_guard guard(file.position_lock);
    if (!(file.access & FILE_WRITE_DATA)) {  // append only: always at the end
        struct stat st {};
        if (fstat(file.descriptor, &st) != 0) return Refusal{ERROR_WRITE_FAULT};
        file.position = static_cast<uint64_t>(st.st_size);
    }
    const ssize_t put = ::pwrite(file.descriptor, buffer, size, static_cast<off_t>(file.position));
    if (put < 0) return Refusal{errno == ENOSPC ? DWORD{ERROR_DISK_FULL} : DWORD{ERROR_WRITE_FAULT}};
    file.position += static_cast<uint64_t>(put);
    return static_cast<DWORD>(put);
}

}  // namespace winsim::files
