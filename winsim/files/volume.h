// The machine's drives: files and folders in drives/<letter>/ of the machine directory, their
// descriptors in its store, and the files that handles hold open.
#pragma once

#include "winsim/files/inheritance.h"
#include "winsim/files/path.h"
#include "winsim/kernel/result.h"
#include "winsim/files/share_locks.h"
#include "winsim/kernel/objects.h"
#include "winsim/kernel/sections.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace winsim::files {

// A file or folder the machine's profile holds; the machine hands these over at boot.
struct PlacedFile {
    WindowsPath path;  // e.g. G:\QXTemp\Test Folder\Tester.txt
    std::optional<security::SecurityDescriptor> descriptor;  // stored as given; without one it inherits
    bool directory = false;
    std::string content;
};

// The store's file in the machine directory.
inline constexpr std::string_view kStoreFile = "volumes.db";
// Beside it, the note that a boot of a profile found the store as that profile lays it out.
inline constexpr std::string_view kNoteFile = "volumes.db-checked";

// Opens the drives of the machine in `machine_directory` (drive C: always) and makes those of
// `files` that are not there yet, each one's folders first, under the store's write lock.
// `present[i]`: the layout check found files[i] there already, so it is not walked again.
// The store (volumes.db) is opened when laying out needs it, else by the first call that does.
// Throws std::runtime_error when the drives or, laying out, the store cannot be set up.
// `profile` is the text the files come from: true when the note beside the store says that
// a boot of the same text left the store as it stands, and nothing was made (every root the
// files describe then has its descriptor, and every entry noted its record as laid out).
bool mount(const std::filesystem::path& machine_directory, const std::vector<PlacedFile>& files,
           const std::vector<bool>& present = {}, std::string_view profile = {});
// Forgets the drives; handles still open keep what they refer to until they are closed.
void unmount();

struct Mount;

// What a file handle refers to.
struct OpenFile : kernel::Object, kernel::MappableFile {
    ~OpenFile() override;
    const char* type_name() const override { return "file"; }
    int mapped_descriptor() const override { return is_folder ? -1 : descriptor; }

    std::shared_ptr<Mount> mount;
    wchar_t drive = L'C';
    std::vector<std::string> names;  // host names below the drive's root
    bool is_folder = false;
    ACCESS_MASK access = 0;
    DWORD share = 0;
    int descriptor = -1;   // the host file, for files
    ShareHold share_hold;  // its share modes, seen by every process of the machine
    std::mutex position_lock;
    uint64_t position = 0;
    // FILE_FLAG_DELETE_ON_CLOSE: the object goes when this file object's last handle closes,
    // if what is at its name is still the object it opened.
    bool delete_on_close = false;
    dev_t host_device = 0;
    ino_t host_inode = 0;
};

struct Opened {
    std::shared_ptr<OpenFile> file;
    bool existed = false;  // CREATE_ALWAYS and OPEN_ALWAYS report it as ERROR_ALREADY_EXISTS
    bool made = false;     // the object did not exist and was made
};

// What a native open asks of the object (NtCreateFile's FILE_NON_DIRECTORY_FILE and
// FILE_DIRECTORY_FILE). Unlike CreateFileW's opens, a folder and a drive's root open without
// FILE_FLAG_BACKUP_SEMANTICS, overwriting needs no write access asked for, and a missing
// object is made a folder when `folder` is asked.
enum class NativeKind { any, file, folder };

Result<Opened> create_file(std::wstring_view path, ACCESS_MASK desired, DWORD share,
                           const SecurityDescriptor* creator, DWORD disposition, DWORD flags,
                           const token::Token& token);
// The same for a native call, at a path already read (parse_nt_path): a folder where a file
// is asked is ERROR_DIRECTORY_NOT_SUPPORTED, a file where a folder is ERROR_DIRECTORY, and
// overwriting a folder ERROR_DIRECTORY_NOT_SUPPORTED.
Result<Opened> create_file(const WindowsPath& path, ACCESS_MASK desired, DWORD share,
                           const SecurityDescriptor* creator, DWORD disposition, DWORD flags,
                           const token::Token& token, NativeKind kind);
// The path of the object an open file is, to open another below it or itself again.
WindowsPath path_of(const OpenFile& file);
// The object's attributes: FILE_ATTRIBUTE_DIRECTORY for a folder with those it keeps, a file's
// own or FILE_ATTRIBUTE_NORMAL when it has none.
Result<DWORD> file_attributes(std::wstring_view path);
// Keeps those of `attributes` a caller may set (FILE_ATTRIBUTE_NORMAL clears them); needs
// FILE_WRITE_ATTRIBUTES.
DWORD set_file_attributes(std::wstring_view path, DWORD attributes, const token::Token& token);
DWORD create_directory(std::wstring_view path, const SecurityDescriptor* creator, const token::Token& token);

// One object of a folder, as a listing shows it.
struct ListedEntry {
    std::wstring name;
    DWORD attributes = 0;      // as file_attributes answers them
    uint64_t size = 0;         // 0 for a folder
    int64_t modified_ns = 0;   // the host's last change of its data, in ns since 1970
};
// The objects of the folder at `path`, in the order of their names, for a caller that may list
// it (FILE_LIST_DIRECTORY): ERROR_PATH_NOT_FOUND for a missing folder, ERROR_DIRECTORY for a
// file. Links and anything but files and folders on the host are left out, as they are no
// object of the drive.
Result<std::vector<ListedEntry>> list_folder(std::wstring_view path, const token::Token& token);
DWORD delete_file(std::wstring_view path, const token::Token& token);
// Moves the file at `from` to `to` on the same drive, keeping its descriptor as it stands
// (an inherited one is written out, not inherited anew at the target): DELETE on the file or
// FILE_DELETE_CHILD on its folder, FILE_ADD_FILE on the target's folder, and with `replace`
// DELETE on a file already at `to`. ERROR_NOT_SAME_DEVICE across drives; folders are not
// moved (ERROR_ACCESS_DENIED).
// A file, or a folder with all below it, to a new name on its drive; every row of the store
// moves with it in the transaction the host rename ends, or none does.
DWORD move_file(std::wstring_view from, std::wstring_view to, bool replace, const token::Token& token);
// For tests: the host's rename(2), by which a move lands; a test puts in one that fails, to see
// the store's rows stay. Null puts the host's back. Answers the one it replaces.
using HostRename = int (*)(const char* from, const char* to);
HostRename swap_host_rename(HostRename rename);
DWORD remove_directory(std::wstring_view path, const token::Token& token);

// What lies at an absolute path, with its effective descriptor; unchecked, for the kernel's
// own use (an image that process creation checks itself).
struct FoundObject {
    bool is_folder = false;
    SecurityDescriptor descriptor;
};
Result<FoundObject> find_object(std::wstring_view path);

// The machine's own record of the descriptor its profile gave `entry` (a folded path) when it
// last laid the entry out: boot compares it with the profile to tell an edit of the profile
// from a change a run made. Not a Windows object; no access is checked.
Result<std::optional<std::vector<BYTE>>> laid_out_descriptor(const std::string& entry);
DWORD record_laid_out(const std::string& entry, const std::vector<BYTE>& descriptor);
// Writes the note for the next boot of `profile` when the store's record holds each of
// `entries` as laid out and every root the mounted files describe has its descriptor; nothing
// otherwise, or when it cannot be written (it is only a saving).
struct LaidOutEntry {
    std::string entry;  // folded, as record_laid_out takes it
    std::vector<BYTE> descriptor;
};
void note_laid_out(std::string_view profile, const std::vector<LaidOutEntry>& entries);

// The parts `information` names, checked against `token` (READ_CONTROL; ACCESS_SYSTEM_SECURITY
// with SeSecurityPrivilege for the SACL).
Result<SecurityDescriptor> get_security(std::wstring_view path, SECURITY_INFORMATION information,
                                        const token::Token& token);
// The same through a handle, whose granted access decides.
Result<SecurityDescriptor> get_security(const OpenFile& file, SECURITY_INFORMATION information);

// Sets the parts `information` names (WRITE_OWNER, WRITE_DAC, ACCESS_SYSTEM_SECURITY) as
// apply_change computes them; with `auto_inherit`, a folder's change reaches every object
// below it that is not protected, in the same transaction.
DWORD set_security(std::wstring_view path, SECURITY_INFORMATION information,
                   const SecurityDescriptor& modification, const token::Token& token, bool auto_inherit);
DWORD set_security(const OpenFile& file, SECURITY_INFORMATION information,
                   const SecurityDescriptor& modification, const token::Token& token);

// The process's current folder, against which relative paths resolve (C:\ at boot).
DWORD set_current_directory(std::wstring_view path);
std::wstring current_directory();

// The bytes read or written, at the handle's position, which moves past them.
Result<DWORD> read_file(OpenFile& file, void* buffer, DWORD size);
Result<DWORD> write_file(OpenFile& file, const void* buffer, DWORD size);

}  // namespace winsim::files
