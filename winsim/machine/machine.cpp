#include "winsim/machine/machine.h"

#include "winsim/files/volume.h"
#include "winsim/kernel/faults.h"
#include "winsim/kernel/json_log.h"
#include "winsim/kernel/objects.h"
#include "winsim/lsa/accounts.h"
#include "winsim/machine/image_files.h"
#include "winsim/lsa/text.h"
#include "winsim/machine/profile_reader.h"
#include "winsim/machine/wmi_setup.h"
#include "winsim/security/sid_string.h"
#include "winsim/token/logon.h"
#include "winsim/token/token.h"

#include <pwd.h>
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

void create_folder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw std::runtime_error("cannot create " + folder.string() + ": " + describe(error));
}

// Written beside and renamed into place, so an interrupted first run leaves no half profile.
void write_new_file(const fs::path& file, const std::string& text) {
    const fs::path partial = file.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(partial, ignored);
            throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(errno));
        }
    }
    std::error_code error;
    fs::rename(partial, file, error);
    if (error) {
        fs::remove(partial, error);
        throw std::runtime_error("cannot write " + file.string() + ": " + describe(error));
    }
}

security::Sid domain_of(const Profile& profile) {
    auto domain = parse_domain_sid(profile.domain_sid);
    if (!domain)
        throw std::invalid_argument("domain_sid '" + profile.domain_sid + "' is not an S-1-5-21-... SID");
    return *domain;
}

// Checking a profile configures the account database with it; a machine that is running
// gets its own accounts back afterwards.
class AccountsRestorer {
public:
    ~AccountsRestorer() {
        if (!running()) return;
        try {
            security::set_domain_sid(domain_of(running()->profile));
            lsa::configure(running()->profile);
        } catch (...) {
            // The running profile was accepted before; nothing better to do here.
        }
    }
};

std::vector<files::PlacedFile> placed_files(const Profile& profile) {
    std::vector<files::PlacedFile> placed;
    for (const File& file : profile.files) {
        files::PlacedFile entry{lsa::widen(file.path), std::nullopt, file.directory,
                                file.content.value_or("")};
        if (file.sddl) entry.sddl = lsa::widen(*file.sddl);
        placed.push_back(std::move(entry));
    }
    return placed;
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

Profile parse_profile(std::string_view toml_text) {
    ReadProfile read = read_profile(toml_text);
    {
        AccountsRestorer restore;
        security::set_domain_sid(domain_of(read.profile));
        lsa::configure(read.profile);
        check_references(read);
    }
    return std::move(read.profile);
}

void boot(const fs::path& directory) {
    const fs::path file = directory / "machine.toml";
    const std::optional<std::string> existing = read_if_present(file);
    const std::string text = existing ? *existing : default_profile_text();
    const Profile profile = parse_profile(text);  // before anything is written
    create_folder(directory);
    if (!existing) write_new_file(file, text);
    boot(directory, profile);
}

void boot(const fs::path& directory, const Profile& profile) {
    create_folder(directory / "drives");
    create_folder(directory / "logs");
    security::set_domain_sid(domain_of(profile));
    lsa::configure(profile);
    kernel::current_process()->primary = token::compose_logon_token(profile);
    files::mount(directory, placed_files(profile));
    wmi::configure(wmi_configuration(profile));
    running() = Running{profile, directory};
    logs::install(directory / "logs");
    process::install_image_files(drive_image_files(directory / "drives", profile));
    // Last, so that nothing winsim does while booting counts as the program's calls.
    faults::install(profile.faults);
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
