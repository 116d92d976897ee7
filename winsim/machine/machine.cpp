#include "winsim/machine/machine.h"

#include "winsim/files/host_tree.h"
#include "winsim/files/named_objects.h"
#include "winsim/files/path.h"
#include "winsim/files/volume.h"
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"
#include "winsim/kernel/host_file.h"
#include "winsim/kernel/json_log.h"
#include "winsim/kernel/objects.h"
#include "winsim/kernel/utf8.h"
#include "winsim/lsa/accounts.h"
#include "winsim/lsa/names.h"
#include "winsim/machine/image_files.h"
#include "winsim/machine/profile_inputs.h"
#include "winsim/machine/profile_reader.h"
#include "winsim/machine/windows_folders.h"
#include "winsim/machine/wmi_setup.h"
#include "winsim/registry/registry.h"
#include "winsim/security/sddl.h"
#include "winsim/token/logon.h"
#include "winsim/token/token.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace winsim::machine {

namespace fs = std::filesystem;

namespace {

// The logs the machine's areas write in logs/.
constexpr const char* kLogFiles[] = {"audit.jsonl", "processes.jsonl"};

struct Running {
    Profile profile;
    fs::path directory;
};

std::optional<Running>& running() {
    static std::optional<Running> machine;
    return machine;
}

const Running& running_or_throw() {
    if (!running()) throw std::logic_error("no winsim machine is running");
    return *running();
}

std::string describe(const std::error_code& error) { return error.message(); }

fs::path home_directory() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = getpwuid(geteuid()); entry && entry->pw_dir && *entry->pw_dir)
        return entry->pw_dir;
    throw std::runtime_error("cannot find the home directory; set WINSIM_MACHINE to a machine directory");
}

std::runtime_error os_error(const std::string& action, const fs::path& path, int error) {
    return std::runtime_error(action + " " + path.string() + ": " + std::strerror(error));
}

// The profile is only read: a link the user made to a profile kept elsewhere is followed,
// but only a regular file is read, and a pipe or a device there never blocks the read.
std::optional<std::string> read_if_present(const fs::path& file) {
    int opened;
    do {
        opened = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) {
        const int error = errno;
        struct stat st {};
        if (error == ENOENT && ::lstat(file.c_str(), &st) == 0)
            throw std::runtime_error("cannot read " + file.string() + ": a link to nothing");
        if (error == ENOENT) return std::nullopt;
        throw os_error("cannot read", file, error);
    }
    const kernel::UniqueFd fd(opened);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw os_error("cannot read", file, errno);
    if (!S_ISREG(st.st_mode)) throw std::runtime_error("cannot read " + file.string() + ": not a file");
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw os_error("cannot read", file, errno);
        if (got == 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

// The machine directory itself may be reached through a link of the user's; it must be a
// folder when it exists.
void require_folder_or_absent(const fs::path& folder) {
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    if (status.type() == fs::file_type::not_found || status.type() == fs::file_type::directory) return;
    if (error) throw std::runtime_error("cannot use " + folder.string() + ": " + describe(error));
    throw std::runtime_error("cannot use " + folder.string() + ": not a folder");
}

// What the machine keeps in its directory and writes to: each must be absent or what it
// should be, and never a host link, which would lead the machine's writes out of its
// directory. A folder's names come after the folder.
struct OwnName {
    std::string name;  // relative to the machine directory
    bool folder;
};

std::vector<OwnName> own_names(const std::vector<files::PlacedFile>& placed) {
    std::vector<OwnName> names = {{"drives", true}, {"drives/C", true}};
    for (const files::PlacedFile& file : placed) {
        const std::string name = "drives/" + std::string(1, static_cast<char>(file.path.drive));
        if (std::none_of(names.begin(), names.end(), [&](const OwnName& n) { return n.name == name; }))
            names.push_back({name, true});
    }
    names.push_back({"logs", true});
    for (const char* log : kLogFiles) names.push_back({std::string("logs/") + log, false});
    // SQLite's own files beside each store are written as the store is.
    for (const std::string_view store : {files::kStoreFile, registry::kStoreFile})
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) names.push_back({std::string(store) + suffix, false});
    names.push_back({std::string(files::kNoteFile), false});
    return names;
}

// Checked before anything is created, without following a link and without opening (so a
// pipe never blocks), so that a machine that cannot be used is refused with its disk unchanged.
void require_own_names(const fs::path& directory, const std::vector<files::PlacedFile>& placed) {
    int error = 0;
    const kernel::UniqueFd folder = [&] {
        int fd;
        do {
            fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        error = errno;
        return kernel::UniqueFd(fd);
    }();
    if (!folder) {
        if (error == ENOENT) return;  // a new machine: nothing there yet
        throw os_error("cannot use", directory, error);
    }
    for (const OwnName& own : own_names(placed)) {
        struct stat st {};
        if (::fstatat(folder.get(), own.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            throw os_error("cannot use", directory / own.name, errno);
        }
        const bool fits = own.folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
        if (fits) continue;
        const int why = S_ISLNK(st.st_mode) ? ELOOP : own.folder ? ENOTDIR : EINVAL;
        throw std::runtime_error("cannot use " + (directory / own.name).string() + ": " +
                                 kernel::why_unusable(why, own.folder));
    }
}

void create_folder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw std::runtime_error("cannot create " + folder.string() + ": " + describe(error));
}

// Writes all of `text` to `fd`; the errno of the first failure, or 0.
int write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

// Moves `from` to `to` unless `to` exists; EEXIST then. Where the file system cannot rename
// without replacing, a hard link does the same.
int move_into_place(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

// Written to a temporary file of its own, created exclusively and never through a link, and
// moved into place whole, so no run reads half a profile and a planted link is not written
// through. False when another run put its profile there first.
bool write_new_file(const fs::path& file, const std::string& text) {
    std::string temporary = file.string() + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) throw os_error("cannot write", file, errno);
    // mkostemp makes the file private; the profile gets the mode any new file of the user's
    // gets. Boot runs before the program's threads, so reading the umask is safe here.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    int error = ::fchmod(fd, 0666 & ~mask) == 0 ? 0 : errno;
    if (!error) error = write_all(fd, text);
    if (::close(fd) != 0 && !error) error = errno;
    if (!error) error = move_into_place(temporary, file);
    if (error) {
        ::unlink(temporary.c_str());
        if (error == EEXIST) return false;
        throw os_error("cannot write", file, error);
    }
    return true;
}

// The profile's accounts, not the installed ones, name the logon user's folder: boot checks
// the layout before it installs anything.
std::vector<files::PlacedFile> placed_files(const Profile& profile, const lsa::AccountDatabase& accounts) {
    std::vector<files::PlacedFile> placed;
    placed.reserve(profile.files.size());
    for (const File& file : profile.files)
        placed.push_back({file.path, file.descriptor, file.directory, file.content.value_or("")});
    return with_windows_folders(std::move(placed), logon_profile_owner(profile, accounts));
}

// Every file the machine places must fit the host below this directory as it stands, checked
// before anything is made: a profile's entry is refused at its line, as a profile fault. Which
// are there already, so that laying out walks only the others.
std::vector<bool> check_layout(const fs::path& directory, const Profile& profile,
                               const std::vector<files::PlacedFile>& placed) {
    const fs::path drives = directory / "drives";
    files::HostNames listed;
    std::vector<bool> present(placed.size(), false);
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const files::PlacedFile& file = placed[i];
        bool there = false;
        const auto problem = files::layout_problem(drives, file.path, &listed, &there);
        present[i] = there;
        if (!problem) continue;
        const auto& files = profile.files;
        const auto entry =
            std::find_if(files.begin(), files.end(), [&](const File& f) { return f.path == file.path; });
        const std::string path = entry != files.end() ? entry->text : kernel::narrow(files::windows_text(file.path));
        const std::string what = "path " + quote_name(path) + " cannot be laid out on this machine: " + *problem;
        if (entry != files.end()) throw ProfileError(entry->line, what);
        throw std::runtime_error(what);
    }
    return present;
}

// Makes a checked profile and its accounts the running machine. Its folders are made where
// missing, never through a link, and the logs' folder last, so that drives that cannot be
// mounted leave no logs behind. True when the store is known to hold the profile as laid out
// (files::mount), which `text`, the profile's own, lets it tell.
bool start(const fs::path& directory, Profile profile, lsa::AccountDatabase accounts,
           const std::vector<files::PlacedFile>& placed, const std::vector<bool>& present = {},
           std::string_view text = {}) {
    lsa::install(std::move(accounts));
    auto token = token::compose_logon_token(logon_request(profile));
    const security::Sid logon_user = token->user.sid;
    kernel::current_process()->primary = std::move(token);
    bool checked = false;
    try {
        checked = files::mount(directory, placed, present, text);
        registry::mount(directory, logon_user);
        files::install_registry_keys({&registry::named_security, &registry::set_named_security,
                                      &registry::key_security, &registry::set_security_info});
        const fs::path logs_folder = directory / "logs";
        if (::mkdir(logs_folder.c_str(), 0755) != 0 && errno != EEXIST)
            throw os_error("cannot create", logs_folder, errno);
        logs::install(logs_folder);
    } catch (...) {
        files::install_registry_keys({});
        registry::unmount();
        files::unmount();
        throw;
    }
    wmi::install(wmi_configuration(profile, logon_user));
    std::vector<faults::Fault> armed = profile.faults;
    running() = Running{std::move(profile), directory};
    process::install_image_files(drive_image_files());
    // Last, so that nothing winsim does while booting counts as the program's calls.
    faults::install(std::move(armed));
    return checked;
}

std::string sddl_text(const security::SecurityDescriptor& descriptor) {
    const auto text = security::sddl::format(descriptor, security::sddl::kEveryPart);
    if (const auto* wide = std::get_if<std::wstring>(&text)) return kernel::narrow(*wide);
    return "(no SDDL form, error " + std::to_string(std::get<DWORD>(text)) + ")";
}

// The profile's entries with a descriptor, as the store's record of what was laid out keys them.
std::vector<files::LaidOutEntry> laid_out_entries(const Profile& profile) {
    std::vector<files::LaidOutEntry> entries;
    for (const File& file : profile.files)
        if (file.descriptor)
            entries.push_back({kernel::narrow(lsa::folded_name(files::windows_text(file.path))),
                               file.descriptor->self_relative()});
    return entries;
}

void write_overrides(std::FILE* out, const std::vector<ProfileOverride>& overrides) {
    if (overrides.empty()) return;
    std::fprintf(out, "winsim: the machine keeps what it holds where machine.toml says otherwise:\n");
    for (const ProfileOverride& o : overrides) {
        std::fprintf(out, "winsim:   %s\nwinsim:     holds        %s\nwinsim:     machine.toml %s\n",
                     o.path.c_str(), o.stored_sddl.c_str(), o.profile_sddl.c_str());
    }
    std::fprintf(out, "winsim: `winsim reset` lays the machine out from machine.toml again\n");
    std::fflush(out);
}

}  // namespace

std::vector<ProfileOverride> profile_overrides() {
    std::vector<ProfileOverride> overrides;
    for (const File& file : running_or_throw().profile.files) {
        if (!file.descriptor) continue;
        const std::wstring path = files::windows_text(file.path);
        const std::string entry = kernel::narrow(lsa::folded_name(path));
        const std::vector<BYTE> given = file.descriptor->self_relative();
        // The profile says what it said when the entry was laid out: what a run made of the
        // object since is the machine's own state, not an override.
        const auto recorded = files::laid_out_descriptor(entry);
        if (recorded && *recorded && **recorded == given) continue;
        const auto found = files::find_object(path);
        // What cannot be found now has nothing that overrides the profile.
        if (!found) continue;
        if (found->descriptor == *file.descriptor) {
            // As the profile says: from here on, the machine's changes are its own.
            files::record_laid_out(entry, given);
            continue;
        }
        std::string profile_text = sddl_text(*file.descriptor);
        std::string stored_text = sddl_text(found->descriptor);
        if (stored_text != profile_text)
            overrides.push_back({file.text, std::move(stored_text), std::move(profile_text)});
    }
    return overrides;
}

void report_profile_overrides(std::FILE* out) { write_overrides(out, profile_overrides()); }

fs::path default_directory() {
    if (const char* chosen = std::getenv("WINSIM_MACHINE"); chosen && *chosen) return chosen;
    fs::path state;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg)
        state = xdg;
    else
        state = home_directory() / ".local" / "state";
    return state / "winsim" / "machine";
}

Profile parse_profile(std::string_view toml_text) { return read_profile(toml_text).profile; }

void boot(const fs::path& directory) {
    note_machine_boot();
    const fs::path file = directory / "machine.toml";
    std::optional<std::string> existing = read_if_present(file);
    std::string text = existing ? *existing : default_profile_text();
    // Checked once: the accounts built for the check are the ones the machine runs on.
    ReadProfile checked = read_profile(text);
    // Everything checked before anything is written.
    require_folder_or_absent(directory);
    // The files laid out are the ones checked, made once.
    std::vector<files::PlacedFile> placed;
    std::vector<bool> present;
    const auto check_drives = [&] {
        placed = placed_files(checked.profile, checked.accounts);
        require_own_names(directory, placed);
        present = check_layout(directory, checked.profile, placed);
    };
    check_drives();
    create_folder(directory);
    if (!existing && !write_new_file(file, text)) {
        // Another first run was quicker; its profile is the machine's now.
        text = read_if_present(file).value_or(text);
        checked = read_profile(text);
        check_drives();
    }
    const bool laid_out = start(directory, std::move(checked.profile), std::move(checked.accounts), placed, present, text);
    // Said before the program's first line, and never on standard output, which is the program's.
    // The machine runs either way: a comparison that fails is said, not fatal. A store known to
    // hold this profile as laid out has nothing to say, and is not opened to say it.
    if (laid_out) return;
    try {
        const std::vector<ProfileOverride> overrides = profile_overrides();
        write_overrides(stderr, overrides);
        if (overrides.empty()) files::note_laid_out(text, laid_out_entries(running_or_throw().profile));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "winsim: cannot compare the machine with machine.toml: %s\n", error.what());
    }
}

void boot(const fs::path& directory, const Profile& profile) {
    note_machine_boot();
    lsa::AccountDatabase accounts = account_database(profile);
    const std::vector<files::PlacedFile> placed = placed_files(profile, accounts);
    start(directory, profile, std::move(accounts), placed);
}

const Profile& profile() { return running_or_throw().profile; }
const fs::path& directory() { return running_or_throw().directory; }
bool is_running() { return running().has_value(); }
void shutdown() {
    logs::uninstall();
    process::install_image_files(nullptr);
    running().reset();
    files::install_registry_keys({});
    registry::unmount();
    files::unmount();
}

}  // namespace winsim::machine
