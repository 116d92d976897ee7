#include "winsim_testing.h"

#include "winsim/com/com_state.h"
#include "winsim/com/tracker.h"
#include "winsim/kernel/faults.h"
#include "winsim/kernel/objects.h"
#include "winsim/kernel/resources.h"
#include "winsim/kernel/state_reset.h"
#include "winsim/machine/leak_report.h"
#include "winsim/machine/machine.h"
#include "winsim/machine/profile_inputs.h"
#include "winsim/token/impersonation.h"
#include "winsim/token/logon.h"
#include "winsim/token/token.h"
#include "winsim/token/token_handle.h"
#include "winsim/wmi/configuration.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include <stdlib.h>
#include <unistd.h>

namespace winsim::testing {

namespace fs = std::filesystem;

namespace {

// Everything a test may have left behind: handles, memory, faults, impersonation, what the
// other areas registered, and the running machine.
void reset_winsim() {
    machine::shutdown();
    kernel::reset_registered_state();
    com::reset();
    // Blocks a test never freed are freed here, so one test's leak does not become the
    // whole run's.
    machine::discard_local_memory();
    kernel::reset();
    kernel::current_thread()->set_impersonation(nullptr);
    resources::reset();
    faults::clear();
}

std::atomic<unsigned> folders_made{0};

// Lets the owner write into every folder below `path`, so that a folder a test made read-only
// can be emptied; links are not followed.
void make_removable(const fs::path& path) {
    std::error_code ignored;
    if (fs::symlink_status(path, ignored).type() != fs::file_type::directory) return;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (fs::directory_iterator it(path, ignored), end; it != end; it.increment(ignored))
        make_removable(it->path());
}

// Never throws: it runs at the end of a test, failed or not.
void remove_tree(const fs::path& path) noexcept {
    try {
        std::error_code error;
        fs::remove_all(path, error);
        if (!error) return;
        make_removable(path);
        fs::remove_all(path, error);
        if (error)
            std::fprintf(stderr, "winsim::testing: cannot remove %s: %s\n", path.c_str(), error.message().c_str());
    } catch (...) {
        std::fprintf(stderr, "winsim::testing: cannot remove %s\n", path.c_str());
    }
}

std::optional<std::string> environment_value(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void put_environment(const std::string& name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

}  // namespace

TemporaryFolder::TemporaryFolder() {
    const fs::path parent = fs::temp_directory_path();
    std::string pattern = (parent / ("winsim-test-" + std::to_string(::getpid()) + "-" +
                                     std::to_string(folders_made.fetch_add(1)) + "-XXXXXX"))
                              .string();
    if (!::mkdtemp(pattern.data())) {
        throw std::runtime_error("cannot create a temporary folder in " + parent.string() + ": " +
                                 std::strerror(errno));
    }
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) put_environment(it->first, it->second);
    remove_tree(path_);
}

void TemporaryFolder::set_environment(const std::string& name, const std::optional<std::string>& value) {
    if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos)
        throw std::invalid_argument("not an environment variable's name: '" + name + "'");
    if (value && value->find('\0') != std::string::npos)
        throw std::invalid_argument("the value of " + name + " holds a NUL character");
    const bool seen = std::any_of(saved_.begin(), saved_.end(), [&](const auto& entry) { return entry.first == name; });
    if (!seen) saved_.emplace_back(name, environment_value(name));
    put_environment(name, value);
}

Machine::Machine(std::string_view profile_toml) {
    reset_winsim();
    try {
        {
            std::ofstream out(folder_.path() / "machine.toml", std::ios::binary);
            out << profile_toml;
            if (!out.flush()) throw std::runtime_error("cannot write the test machine's profile");
        }
        machine::boot(folder_.path());
    } catch (...) {
        // The folder goes with its member; what the boot may have left goes here.
        reset_winsim();
        throw;
    }
}

// The folder is removed after this, once the machine is shut down.
Machine::~Machine() { reset_winsim(); }

namespace {

std::string workstation_with(std::string_view alice, std::string_view more_accounts, std::string_view logon_user,
                             std::string_view rest) {
    std::string text =
        "computer = \"WORKSTATION\"\n"
        "domain_sid = \"S-1-5-21-111-222-333\"\n"
        "[[account]]\n"
        "name = \"alice\"\n"
        "rid = 1001\n"
        "type = \"user\"\n";
    text += alice;
    if (!alice.empty() && alice.back() != '\n') text += '\n';
    text += more_accounts;
    text += "[logon]\nuser = \"";
    text += logon_user;
    text += "\"\n";
    text += rest;
    return text;
}

}  // namespace

std::string workstation_profile(std::string_view alice, std::string_view rest) {
    return workstation_with(alice, "", "alice", rest);
}

std::string two_users_profile(std::string_view logon_user, std::string_view rest) {
    return workstation_with("", "[[account]]\nname = \"bob\"\nrid = 1002\ntype = \"user\"\n", logon_user, rest);
}

std::vector<std::string> live_resources() {
    std::vector<std::string> descriptions;
    for (const auto& resource : resources::live()) descriptions.push_back(resources::describe(resource));
    return descriptions;
}

uint32_t program_calls(std::string_view function) { return faults::calls(function); }

HANDLE logon_token_of(std::string_view user) {
    machine::Profile profile = machine::profile();
    profile.logon = machine::Logon{};
    profile.logon.user = std::string(user);
    return kernel::insert(token::compose_logon_token(machine::logon_request(profile)), TOKEN_ALL_ACCESS);
}

bool impersonate_as_service(HANDLE token) {
    const auto ref = token::token_from_handle(token, 0);
    if (ref.error) return false;
    token::impersonate(*kernel::current_thread(),
                       token::duplicate(*ref.token, TokenImpersonation, SecurityImpersonation));
    return true;
}

std::vector<std::string> com_release_log() {
    std::vector<std::string> log;
    for (const auto& event : com::release_log())
        log.push_back(event.interface_name + " " + std::to_string(event.remaining));
    return log;
}

std::vector<std::string> com_misuses() { return com::misuses(); }

void add_wmi_instance(std::wstring class_name, std::vector<std::pair<std::wstring, WmiValue>> values) {
    std::vector<std::pair<std::wstring, wmi::Value>> converted;
    for (auto& [name, value] : values) {
        wmi::Value v;
        std::visit(
            [&](auto&& x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, long long>)
                    v = static_cast<int64_t>(x);
                else
                    v = x;
            },
            value);
        converted.emplace_back(std::move(name), std::move(v));
    }
    wmi::add_extra_instance(std::move(class_name), std::move(converted));
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        if (entry.is_symlink())
            entries[name] = "link to " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            entries[name] = "folder";
        else
            entries[name] = "file: " + read_file(entry.path());
    }
    return entries;
}

}  // namespace winsim::testing
