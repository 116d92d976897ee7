#include "winsim/machine/machine.h"

#include "winsim/files/volume.h"
#include "winsim/kernel/faults.h"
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
#include "winsim/token/logon.h"
#include "winsim/token/token.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace winsim::machine {

namespace fs = std::filesystem;

namespace {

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

std::optional<std::string> read_if_present(const fs::path& file) {
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (status.type() == fs::file_type::not_found) return std::nullopt;
    if (error) throw std::runtime_error("cannot read " + file.string() + ": " + describe(error));
    if (status.type() != fs::file_type::regular)
        throw std::runtime_error("cannot read " + file.string() + ": not a file");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string() + ": " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw std::runtime_error("cannot read " + file.string() + ": " + std::strerror(errno));
    return text.str();
}

std::runtime_error os_error(const std::string& action, const fs::path& path, int error) {
    return std::runtime_error(action + " " + path.string() + ": " + std::strerror(error));
}

// What must be a folder when it exists; checked before anything is created, so a machine
// that cannot be used is refused with its disk unchanged.
void require_folder_or_absent(const fs::path& folder) {
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    if (status.type() == fs::file_type::not_found || status.type() == fs::file_type::directory) return;
    if (error) throw std::runtime_error("cannot use " + folder.string() + ": " + describe(error));
    throw std::runtime_error("cannot use " + folder.string() + ": not a folder");
}

void require_file_or_absent(const fs::path& file) {
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (status.type() == fs::file_type::not_found || status.type() == fs::file_type::regular) return;
    if (error) throw std::runtime_error("cannot use " + file.string() + ": " + describe(error));
    throw std::runtime_error("cannot use " + file.string() + ": not a file");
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

std::vector<files::PlacedFile> placed_files(const Profile& profile) {
    std::vector<files::PlacedFile> placed;
    for (const File& file : profile.files) {
        files::PlacedFile entry{kernel::widen(file.path), std::nullopt, file.directory,
                                file.content.value_or("")};
        if (file.sddl) entry.sddl = kernel::widen(*file.sddl);
        placed.push_back(std::move(entry));
    }
    return with_windows_folders(std::move(placed), logon_profile_owner(profile));
}

struct Checked {
    Profile profile;
    lsa::AccountDatabase accounts;  // built once, for the check and for the machine
};

// Reads and checks a profile against an account database of its own; nothing live changes.
Checked check_profile(std::string_view toml_text) {
    ReadProfile read = read_profile(toml_text);
    lsa::AccountDatabase accounts = account_database(read.profile);
    check_references(read, accounts);
    return {std::move(read.profile), std::move(accounts)};
}

// Makes a checked profile and its accounts the running machine.
void start(const fs::path& directory, Profile profile, lsa::AccountDatabase accounts) {
    create_folder(directory / "drives");
    create_folder(directory / "logs");
    lsa::install(std::move(accounts));
    kernel::current_process()->primary = token::compose_logon_token(logon_request(profile));
    files::mount(directory, placed_files(profile));
    wmi::configure(wmi_configuration(profile));
    auto images = drive_image_files(directory / "drives", profile);
    std::vector<faults::Fault> armed = profile.faults;
    running() = Running{std::move(profile), directory};
    logs::install(directory / "logs");
    process::install_image_files(std::move(images));
    // Last, so that nothing winsim does while booting counts as the program's calls.
    faults::install(std::move(armed));
}

}  // namespace

fs::path default_directory() {
    if (const char* chosen = std::getenv("WINSIM_MACHINE"); chosen && *chosen) return chosen;
    fs::path state;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg)
        state = xdg;
    else
        state = home_directory() / ".local" / "state";
    return state / "winsim" / "machine";
}

Profile parse_profile(std::string_view toml_text) { return check_profile(toml_text).profile; }

void boot(const fs::path& directory) {
    const fs::path file = directory / "machine.toml";
    std::optional<std::string> existing = read_if_present(file);
    std::string text = existing ? *existing : default_profile_text();
    // Checked once: the accounts built for the check are the ones the machine runs on.
    Checked checked = check_profile(text);
    // Everything checked before anything is written.
    require_folder_or_absent(directory);
    require_folder_or_absent(directory / "drives");
    require_folder_or_absent(directory / "logs");
    require_file_or_absent(directory / files::kStoreFile);
    create_folder(directory);
    if (!existing && !write_new_file(file, text)) {
        // Another first run was quicker; its profile is the machine's now.
        text = read_if_present(file).value_or(text);
        checked = check_profile(text);
    }
    start(directory, std::move(checked.profile), std::move(checked.accounts));
}

void boot(const fs::path& directory, const Profile& profile) {
    start(directory, profile, account_database(profile));
}

const Profile& profile() { return running_or_throw().profile; }
const fs::path& directory() { return running_or_throw().directory; }
bool is_running() { return running().has_value(); }
void shutdown() {
    logs::uninstall();
    process::install_image_files(nullptr);
    running().reset();
    files::unmount();
}

}  // namespace winsim::machine
