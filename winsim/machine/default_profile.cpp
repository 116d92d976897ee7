#include "winsim/lsa/accounts.h"
#include "winsim/lsa/names.h"
#include "winsim/machine/machine.h"
#include "winsim/kernel/utf8.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <string>

namespace winsim::machine {

namespace {

// Windows account and computer names hold none of these; a login such as "jo@corp" or
// "CORP\jo" keeps its account part, and what is left is replaced.
std::string acceptable_name(std::string_view name, std::string_view fallback) {
    if (const auto slash = name.rfind('\\'); slash != std::string_view::npos) name = name.substr(slash + 1);
    name = name.substr(0, name.find('@'));
    std::string out;
    for (char c : name) {
        const bool refused = static_cast<unsigned char>(c) < 0x20 || c == 0x7F ||
                             std::string_view("/[]:;|=,+*?<>\"").find(c) != std::string_view::npos;
        out += refused ? '_' : c;
    }
    return out.empty() ? std::string(fallback) : out;
}

// At most `units` UTF-16 code units, without trailing periods or spaces (which Windows
// refuses at the end of a name).
std::wstring trimmed(std::wstring name, std::size_t units) {
    std::size_t used = 0, keep = 0;
    for (; keep < name.size(); ++keep) {
        used += static_cast<uint32_t>(name[keep]) > 0xFFFF ? 2 : 1;
        if (used > units) break;
    }
    name.resize(keep);
    while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.pop_back();
    return name;
}

// Windows shows computer names as one upper-case label of at most 15 characters (the
// NetBIOS name), without the DNS domain.
std::wstring computer_name_of(std::string_view host) {
    std::wstring label = trimmed(kernel::widen(acceptable_name(host.substr(0, host.find('.')), "")), 15);
    for (auto& c : label) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    return label.empty() ? kernel::widen(Profile{}.computer) : label;
}

// The host user's name as a local user's (at most 20 characters), unless it is one that
// every Windows computer already has, or this computer's own: then "user" (or "user1" on a
// computer named USER), so the profile always describes a user of its own.
std::wstring user_name_of(std::string_view login, const std::wstring& computer) {
    const std::wstring name = trimmed(kernel::widen(acceptable_name(login, "")), 20);
    const auto taken = [&](std::wstring_view n) {
        return n.empty() || lsa::is_builtin_name(n) || lsa::equal_names(n, computer);
    };
    if (!taken(name)) return name;
    return taken(L"user") ? L"user1" : L"user";
}

// A TOML basic string: quotes, backslashes and control characters escaped, valid UTF-8.
std::string toml_string(std::string_view text) {
    std::string out = "\"";
    for (char c : kernel::narrow(kernel::widen(text))) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace

HostIdentity host_identity() {
    HostIdentity host;
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) == 0) host.computer = name;
    if (const passwd* entry = getpwuid(geteuid()); entry && entry->pw_name && *entry->pw_name) {
        host.user = entry->pw_name;
        const std::string gecos = entry->pw_gecos ? entry->pw_gecos : "";
        host.full_name = gecos.substr(0, gecos.find(','));
    } else if (const char* user = std::getenv("USER"); user && *user) {
        host.user = user;
    }
    return host;
}

std::string default_profile_text() { return default_profile_text(host_identity()); }

std::string default_profile_text(const HostIdentity& host) {
    const std::wstring computer_name = computer_name_of(host.computer);
    const std::string computer = toml_string(kernel::narrow(computer_name));
    const std::string user_name = toml_string(kernel::narrow(user_name_of(host.user, computer_name)));
    std::string full_name_line;
    if (!host.full_name.empty()) full_name_line = "full_name = " + toml_string(host.full_name) + "\n";
    // Written out, so the user sees the domain the profile would default to anyway.
    const std::string domain_sid = toml_string(kernel::narrow(Profile{}.domain_sid.str()));

    return R"toml(# The emulated Windows computer that winsim runs programs on.
# Change it as you like; delete this file to get the default back on the next run.
# To use another machine, point WINSIM_MACHINE at a directory holding its machine.toml.

computer = )toml" +
           computer + R"toml(   # the computer name, also the name of the account domain
domain_sid = )toml" +
           domain_sid + R"toml(   # the account domain; local accounts are <domain_sid>-<rid>

# Local accounts besides the built-in ones (Administrator, Guest, None, BUILTIN\Users, ...).
[[account]]
name = )toml" +
           user_name + R"toml(
rid = 1001                            # relative to domain_sid
type = "user"                         # "user" or "group"
)toml" + full_name_line +
           R"toml(member_of = ["Administrators", "Users"]   # local or built-in group names (users only)

# The interactive logon whose access token the process gets.
[logon]
user = )toml" +
           user_name + R"toml(
elevated = true                       # an administrator's full token; false gives the filtered one
# authentication_id = [0, 123456]     # optional [high, low] of the logon session
# A literal token holds exactly what these list, in order, and nothing is derived:
# groups = [{ sid = "S-1-1-0", attributes = 0x7 }]
# privileges = [{ name = "SeChangeNotifyPrivilege", attributes = 0x3 }]
# restricted_sids = [{ sid = "S-1-5-12", attributes = 0x7 }]

# Files and folders on the machine's drives, kept in drives/<letter>/ beside this file.
# sddl is the security descriptor stored with the file; without one it inherits from its folders.
# Windows' own folders (C:\Windows, System32, Program Files, C:\Users and the user's) are always
# there with Windows' descriptors; an entry for one of them with an sddl replaces its descriptor.
[[file]]
path = 'G:\QXTemp\Test Folder\Tester.txt'
sddl = "O:BAG:SYD:PAI(A;;FA;;;BA)(A;;FA;;;SY)(A;;0x1200a9;;;BU)S:AI(AU;SAFA;FA;;;WD)"
content = "A file to read and secure.\r\n"

[[file]]
path = 'C:\Windows\Notepad.exe'
content = "An editor.\r\n"

[services]
wmi = "running"                       # "running", "stopped" or "denied"

# For tests: make a function fail.
# [[fault]]
# function = "CheckTokenMembership"   # a winsim function, or "Interface::Method" for COM
# call = 1                            # which call fails, counting from 1; 0 fails every call
# error = 5                           # the last-error code (an HRESULT such as 0x80070005 for COM)
)toml";
}

}  // namespace winsim::machine
