#include "winsim/machine/profile_reader.h"

#include "winsim/files/path.h"
#include "winsim/kernel/utf8.h"

#include <toml++/toml.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdint>
#include <cwctype>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace winsim::machine {

namespace {

int line_of(const toml::source_region& region) {
    return region.begin.line > 0 ? static_cast<int>(region.begin.line) : 1;
}
int line_of(const toml::node& node) { return line_of(node.source()); }
int line_of(const toml::key& key) { return line_of(key.source()); }

[[noreturn]] void refuse(int line, const std::string& what) { throw ProfileError(line, what); }

// ---- values ----

std::string string_value(const toml::node& node, std::string_view key) {
    const auto* value = node.as_string();
    if (!value) refuse(line_of(node), "key " + quote_name(key) + " must be a string");
    return value->get();
}

bool bool_value(const toml::node& node, std::string_view key) {
    const auto* value = node.as_boolean();
    if (!value) refuse(line_of(node), "key " + quote_name(key) + " must be true or false");
    return value->get();
}

int64_t integer_in(const toml::node& node, std::string_view key, int64_t low, int64_t high) {
    const auto* value = node.as_integer();
    if (!value) refuse(line_of(node), "key " + quote_name(key) + " must be an integer");
    if (value->get() < low || value->get() > high)
        refuse(line_of(node), "key " + quote_name(key) + " out of range");
    return value->get();
}

uint32_t u32_value(const toml::node& node, std::string_view key) {
    return static_cast<uint32_t>(integer_in(node, key, 0, std::numeric_limits<uint32_t>::max()));
}

template <class T>
T choice_value(const toml::node& node, std::string_view key,
               std::initializer_list<std::pair<std::string_view, T>> choices) {
    const std::string text = string_value(node, key);
    for (const auto& [name, value] : choices) {
        if (text == name) return value;
    }
    std::string listed;
    std::size_t i = 0;
    for (const auto& choice : choices) {
        listed += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ");
        listed += "\"" + std::string(choice.first) + "\"";
        ++i;
    }
    refuse(line_of(node), "key " + quote_name(key) + " must be " + listed);
}

const toml::array& array_value(const toml::node& node, std::string_view key) {
    const auto* value = node.as_array();
    if (!value) refuse(line_of(node), "key " + quote_name(key) + " must be an array");
    return *value;
}

const toml::table& table_value(const toml::node& node, std::string_view key, std::string_view form) {
    const auto* value = node.as_table();
    if (!value)
        refuse(line_of(node), "key " + quote_name(key) + " must be a table (" + std::string(form) + ")");
    return *value;
}

// The tables of an array such as [[account]] (or account = [{…}, …]).
std::vector<const toml::table*> tables_value(const toml::node& node, std::string_view key,
                                             std::string_view form) {
    const auto* array = node.as_array();
    std::vector<const toml::table*> tables;
    if (array) {
        for (const auto& element : *array) {
            if (const auto* table = element.as_table())
                tables.push_back(table);
            else
                array = nullptr;
        }
    }
    if (!array)
        refuse(line_of(node),
               "key " + quote_name(key) + " must be an array of tables (" + std::string(form) + ")");
    return tables;
}

// ---- tables ----

// What a table may hold: each key with what reading it does.
using KeyReader = std::function<void(const toml::node&)>;
struct KeyRule {
    std::string_view key;
    KeyReader read;
};

// Reads a table's keys in the order the text gives them, so the first fault in the text is
// the one reported; unknown keys and missing required ones are refused.
void read_table(const toml::table& table, std::string_view where, std::initializer_list<KeyRule> rules,
                std::initializer_list<std::string_view> required = {}) {
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    for (const auto& [key, node] : table) entries.emplace_back(&key, &node);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const auto& x = a.first->source().begin;
        const auto& y = b.first->source().begin;
        return std::pair(x.line, x.column) < std::pair(y.line, y.column);
    });
    for (const auto& entry : entries) {
        // Named, not structured-bound: lambdas may not capture bindings before C++20's fix.
        const toml::key* key = entry.first;
        const toml::node* node = entry.second;
        const auto rule =
            std::find_if(rules.begin(), rules.end(), [&](const KeyRule& r) { return r.key == key->str(); });
        if (rule == rules.end()) {
            refuse(line_of(*key), "unknown key " + quote_name(key->str()) +
                                      (where.empty() ? "" : " in " + std::string(where)));
        }
        rule->read(*node);
    }
    for (const auto& key : required) {
        if (!table.contains(key))
            refuse(line_of(table), "missing key " + quote_name(key) + " in " + std::string(where));
    }
}

// Windows refuses these in account names (a backslash would also split DOMAIN\name), a name
// of only periods and spaces, and one that ends in a period.
bool is_valid_account_name(std::string_view name) {
    if (name.empty() || name.back() == '.') return false;
    if (name.find_first_not_of(". ") == std::string_view::npos) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F ||
               std::string_view("\\/[]:;|=,+*?<>\"@").find(c) != std::string_view::npos;
    });
}

// Windows counts a name's length in UTF-16 code units.
std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    for (wchar_t c : kernel::widen(text)) units += static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1;
    return units;
}

// The longest names Windows accepts: a local user's, a local group's and a computer's
// (NetBIOS) name.
constexpr std::size_t kMaxUserName = 20;
constexpr std::size_t kMaxGroupName = 256;
constexpr std::size_t kMaxComputerName = 15;

// A drive letter, a colon, and backslash-separated names (no "." or ".." and none of the
// characters Windows refuses in names): the only paths that map onto a drive folder.
bool is_plain_windows_path(std::string_view path) {
    if (path.size() < 4 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':' ||
        path[2] != '\\') {
        return false;
    }
    std::string_view rest = path.substr(3);
    while (true) {
        const std::size_t end = rest.find('\\');
        const std::string_view name = rest.substr(0, end);
        if (name.empty() || name == "." || name == ".." || name.back() == ' ' || name.back() == '.')
            return false;
        for (char c : name) {
            if (static_cast<unsigned char>(c) < 0x20 ||
                std::string_view("<>:\"/|?*").find(c) != std::string_view::npos) {
                return false;
            }
        }
        if (end == std::string_view::npos) return true;
        rest = rest.substr(end + 1);
    }
}

// Names compare as Windows compares account names and paths: without regard to case.
std::wstring folded(std::string_view text) {
    std::wstring wide = kernel::widen(text);
    for (auto& c : wide) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    return wide;
}

class Reader {
public:
    ReadProfile read(const toml::table& root) {
        int domain_line = 1;
        read_table(
            root, "",
            {
                {"computer", [&](const toml::node& v) { read_computer(v); }},
                {"domain_sid",
                 [&](const toml::node& v) {
                     profile().domain_sid = string_value(v, "domain_sid");
                     domain_line = line_of(v);
                 }},
                {"account",
                 [&](const toml::node& v) {
                     for (const auto* t : tables_value(v, "account", "[[account]]")) read_account(*t);
                 }},
                {"logon", [&](const toml::node& v) { read_logon(table_value(v, "logon", "[logon]")); }},
                {"file",
                 [&](const toml::node& v) {
                     for (const auto* t : tables_value(v, "file", "[[file]]")) read_file(*t);
                 }},
                {"services",
                 [&](const toml::node& v) { read_services(table_value(v, "services", "[services]")); }},
                {"fault",
                 [&](const toml::node& v) {
                     for (const auto* t : tables_value(v, "fault", "[[fault]]")) read_fault(*t);
                 }},
            });
        if (!root.contains("logon")) refuse(1, "missing key 'user' in [logon]");
        if (!parse_domain_sid(profile().domain_sid)) {
            refuse(domain_line,
                   "domain_sid " + quote_name(profile().domain_sid) + " is not an S-1-5-21-... SID");
        }
        return std::move(result_);
    }

private:
    Profile& profile() { return result_.profile; }
    ProfileLines& lines() { return result_.lines; }

    void read_computer(const toml::node& v) {
        profile().computer = string_value(v, "computer");
        if (!is_valid_account_name(profile().computer)) {
            refuse(line_of(v), "computer name " + quote_name(profile().computer) + " is not a valid name");
        }
        if (utf16_length(profile().computer) > kMaxComputerName) {
            refuse(line_of(v), "computer name " + quote_name(profile().computer) + " is longer than " +
                                   std::to_string(kMaxComputerName) + " characters");
        }
    }

    void read_account(const toml::table& table) {
        Account account;
        ProfileLines::AccountLines where{line_of(table), {}};
        int name_line = where.entry, rid_line = where.entry;
        std::optional<int> users_only_line;  // the first key a group may not have
        std::string users_only_key;
        read_table(
            table, "[[account]]",
            {
                {"name",
                 [&](const toml::node& v) {
                     account.name = string_value(v, "name");
                     name_line = line_of(v);
                 }},
                {"rid",
                 [&](const toml::node& v) {
                     account.rid = u32_value(v, "rid");
                     rid_line = line_of(v);
                 }},
                {"type",
                 [&](const toml::node& v) {
                     account.is_group = choice_value<bool>(v, "type", {{"user", false}, {"group", true}});
                 }},
                {"full_name",
                 [&](const toml::node& v) {
                     account.full_name = string_value(v, "full_name");
                     if (!users_only_line) {
                         users_only_line = line_of(v);
                         users_only_key = "full_name";
                     }
                 }},
                {"member_of",
                 [&](const toml::node& v) {
                     for (const auto& element : array_value(v, "member_of")) {
                         account.member_of.push_back(string_value(element, "member_of"));
                         where.member_of.push_back(line_of(element));
                     }
                     if (!users_only_line) {
                         users_only_line = line_of(v);
                         users_only_key = "member_of";
                     }
                 }},
            },
            {"name", "rid", "type"});
        if (account.is_group && users_only_line) {
            refuse(*users_only_line,
                   "key " + quote_name(users_only_key) + " is for users only in [[account]]");
        }
        if (!is_valid_account_name(account.name)) {
            refuse(name_line, "account name " + quote_name(account.name) + " is not a valid name");
        }
        if (const std::size_t most = account.is_group ? kMaxGroupName : kMaxUserName;
            utf16_length(account.name) > most) {
            refuse(name_line, std::string(account.is_group ? "group" : "user") + " name " +
                                  quote_name(account.name) + " is longer than " + std::to_string(most) +
                                  " characters");
        }
        where.name = name_line;
        where.rid = rid_line;
        if (!account_names_.insert(folded(account.name)).second) {
            refuse(name_line, "duplicate account " + quote_name(account.name));
        }
        if (!rids_.insert(account.rid).second) {
            refuse(rid_line, "duplicate rid " + std::to_string(account.rid) + " in [[account]]");
        }
        profile().accounts.push_back(std::move(account));
        lines().accounts.push_back(std::move(where));
    }

    void read_logon(const toml::table& table) {
        Logon& logon = profile().logon;
        read_table(table, "[logon]",
                   {
                       {"user",
                        [&](const toml::node& v) {
                            logon.user = string_value(v, "user");
                            lines().logon_user = line_of(v);
                        }},
                       {"elevated", [&](const toml::node& v) { logon.elevated = bool_value(v, "elevated"); }},
                       {"authentication_id",
                        [&](const toml::node& v) { logon.authentication_id = authentication_id(v); }},
                       {"groups",
                        [&](const toml::node& v) {
                            logon.literal = true;
                            logon.groups = sid_entries(v, "groups", lines().groups);
                        }},
                       {"privileges",
                        [&](const toml::node& v) {
                            logon.literal = true;
                            logon.privileges = privilege_entries(v);
                        }},
                       {"restricted_sids",
                        [&](const toml::node& v) {
                            logon.literal = true;
                            logon.restricted_sids =
                                sid_entries(v, "restricted_sids", lines().restricted_sids);
                        }},
                   },
                   {"user"});
    }

    static std::pair<int32_t, uint32_t> authentication_id(const toml::node& v) {
        const auto& array = array_value(v, "authentication_id");
        if (array.size() != 2 || !array[0].is_integer() || !array[1].is_integer()) {
            refuse(line_of(v), "key 'authentication_id' must be two integers [high, low]");
        }
        const auto high = integer_in(array[0], "authentication_id", std::numeric_limits<int32_t>::min(),
                                     std::numeric_limits<int32_t>::max());
        const auto low = integer_in(array[1], "authentication_id", 0, std::numeric_limits<uint32_t>::max());
        return {static_cast<int32_t>(high), static_cast<uint32_t>(low)};
    }

    static std::vector<SidEntry> sid_entries(const toml::node& v, std::string_view key,
                                             std::vector<int>& where) {
        std::vector<SidEntry> entries;
        for (const auto* table : tables_value(v, key, "[{ sid = ..., attributes = ... }, ...]")) {
            SidEntry entry;
            int sid_line = line_of(*table);
            read_table(*table, key,
                       {
                           {"sid",
                            [&](const toml::node& n) {
                                entry.sid = string_value(n, "sid");
                                sid_line = line_of(n);
                            }},
                           {"attributes",
                            [&](const toml::node& n) { entry.attributes = u32_value(n, "attributes"); }},
                       },
                       {"sid"});
            entries.push_back(std::move(entry));
            where.push_back(sid_line);
        }
        return entries;
    }

    std::vector<PrivilegeEntry> privilege_entries(const toml::node& v) {
        std::vector<PrivilegeEntry> entries;
        for (const auto* table : tables_value(v, "privileges", "[{ name = ..., attributes = ... }, ...]")) {
            PrivilegeEntry entry;
            int name_line = line_of(*table);
            read_table(*table, "privileges",
                       {
                           {"name",
                            [&](const toml::node& n) {
                                entry.name = string_value(n, "name");
                                name_line = line_of(n);
                            }},
                           {"attributes",
                            [&](const toml::node& n) { entry.attributes = u32_value(n, "attributes"); }},
                       },
                       {"name"});
            entries.push_back(std::move(entry));
            lines().privileges.push_back(name_line);
        }
        return entries;
    }

    void read_file(const toml::table& table) {
        File file;
        int path_line = line_of(table);
        int sddl_line = line_of(table);
        std::optional<int> content_line;
        read_table(
            table, "[[file]]",
            {
                {"path",
                 [&](const toml::node& v) {
                     file.path = string_value(v, "path");
                     path_line = line_of(v);
                 }},
                {"sddl",
                 [&](const toml::node& v) {
                     file.sddl = string_value(v, "sddl");
                     sddl_line = line_of(v);
                 }},
                {"directory", [&](const toml::node& v) { file.directory = bool_value(v, "directory"); }},
                {"content",
                 [&](const toml::node& v) {
                     file.content = string_value(v, "content");
                     content_line = line_of(v);
                 }},
            },
            {"path"});
        if (!is_plain_windows_path(file.path)) {
            refuse(path_line, "path " + quote_name(file.path) +
                                  " is not a plain Windows path like 'C:\\Folder\\File.txt'");
        }
        if (auto parsed = files::parse_path(kernel::widen(file.path), files::WindowsPath{}); !parsed) {
            refuse(path_line, "path " + quote_name(file.path) + " names no file Windows can make (error " +
                                  std::to_string(parsed.error()) + ")");
        }
        if (file.directory && content_line)
            refuse(*content_line, "key 'content' is for files only in [[file]]");
        if (!file_paths_.insert(folded(file.path)).second)
            refuse(path_line, "duplicate file " + quote_name(file.path));
        // A file cannot hold others: no entry may lie inside one that is not a directory.
        for (const File& other : profile().files) {
            const File& outer = folded(file.path).size() > folded(other.path).size() ? other : file;
            const File& inner = &outer == &other ? file : other;
            const std::wstring prefix = folded(outer.path) + L"\\";
            if (!outer.directory && folded(inner.path).starts_with(prefix)) {
                refuse(path_line, "file " + quote_name(inner.path) + " lies inside the file " +
                                      quote_name(outer.path) + ", which is not a directory");
            }
        }
        profile().files.push_back(std::move(file));
        lines().file_path.push_back(path_line);
        lines().file_sddl.push_back(sddl_line);
    }

    void read_services(const toml::table& table) {
        read_table(table, "[services]",
                   {
                       {"wmi",
                        [&](const toml::node& v) {
                            profile().wmi = choice_value<ServiceState>(v, "wmi",
                                                                       {{"running", ServiceState::Running},
                                                                        {"stopped", ServiceState::Stopped},
                                                                        {"denied", ServiceState::Denied}});
                        }},
                   });
    }

    // A fault on a name no function answers to, or on one that has no failure, would
    // silently test nothing.
    static void check_fault_function(const std::string& function, int line) {
        if (function.empty()) refuse(line, "key 'function' must not be empty");
        switch (faults::known(function)) {
        case faults::Known::Faultable: return;
        case faults::Known::CannotFail:
            refuse(line, "function " + quote_name(function) + " in [[fault]] cannot fail");
        case faults::Known::Unknown: break;
        }
        if (const std::string spelled = faults::spelled(function); !spelled.empty()) {
            refuse(line, "unknown function " + quote_name(function) + " in [[fault]] (it is spelled " +
                             quote_name(spelled) + ")");
        }
        refuse(line, "unknown function " + quote_name(function) + " in [[fault]]");
    }

    void read_fault(const toml::table& table) {
        faults::Fault fault;
        read_table(table, "[[fault]]",
                   {
                       {"function",
                        [&](const toml::node& v) {
                            fault.function = string_value(v, "function");
                            check_fault_function(fault.function, line_of(v));
                        }},
                       {"call", [&](const toml::node& v) { fault.call = u32_value(v, "call"); }},
                       {"error", [&](const toml::node& v) { fault.error = u32_value(v, "error"); }},
                   },
                   {"function", "call", "error"});
        profile().faults.push_back(std::move(fault));
    }

    ReadProfile result_{Profile{"WORKSTATION", "S-1-5-21-111-222-333"}, {}};
    std::set<std::wstring> account_names_;
    std::set<uint32_t> rids_;
    std::set<std::wstring> file_paths_;
};

}  // namespace

std::string quote_name(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "'";
}

std::optional<security::Sid> parse_domain_sid(std::string_view text) {
    constexpr std::string_view prefix = "S-1-5-21-";
    if (text.size() <= prefix.size() || (text[0] != 'S' && text[0] != 's') ||
        text.substr(1, prefix.size() - 1) != prefix.substr(1)) {
        return std::nullopt;
    }
    std::vector<uint32_t> sub{21};
    std::string_view rest = text.substr(prefix.size());
    while (true) {
        const std::size_t end = std::min(rest.find('-'), rest.size());
        uint32_t value = 0;
        const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + end, value);
        if (end == 0 || ec != std::errc() || ptr != rest.data() + end) return std::nullopt;
        sub.push_back(value);
        if (end == rest.size()) break;
        rest = rest.substr(end + 1);
    }
    // A SID holds at most 15 sub-authorities, and the domain's accounts add one.
    if (sub.size() > 14) return std::nullopt;
    return security::Sid(5, std::move(sub));
}

ReadProfile read_profile(std::string_view toml_text) {
    toml::table root;
    try {
        root = toml::parse(toml_text, std::string_view("machine.toml"));
    } catch (const toml::parse_error& error) {
        // toml++ quotes what it saw, which may be a line end or another control character.
        const std::string quoted = quote_name(error.description());
        throw ProfileError(line_of(error.source()), quoted.substr(1, quoted.size() - 2));
    }
    return Reader().read(root);
}

}  // namespace winsim::machine
