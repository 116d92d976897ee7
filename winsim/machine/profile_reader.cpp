#include "winsim/machine/profile_reader.h"

#include "winsim/files/path.h"
#include "winsim/kernel/utf8.h"
#include "winsim/lsa/hash_index.h"
#include "winsim/lsa/names.h"
#include "winsim/lsa/privileges.h"
#include "winsim/machine/profile_document.h"
#include "winsim/machine/profile_inputs.h"
#include "winsim/security/sddl.h"
#include "winsim/security/sid_text.h"
#include "winsim/security/well_known_sids.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdint>
#include <cwctype>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace winsim::machine {

namespace {

using Node = ProfileDocument::Node;

int line_of(const Node& node) { return node.line; }

[[noreturn]] void refuse(int line, const std::string& what) { throw ProfileError(line, what); }

// ---- values ----

std::string_view string_view_value(const Node& node, std::string_view key) {
    if (node.kind != ValueKind::String) refuse(line_of(node), "key " + quote_name(key) + " must be a string");
    return node.text;
}

std::string string_value(const Node& node, std::string_view key) {
    return std::string(string_view_value(node, key));
}

bool bool_value(const Node& node, std::string_view key) {
    if (node.kind != ValueKind::Boolean)
        refuse(line_of(node), "key " + quote_name(key) + " must be true or false");
    return node.integer != 0;
}

int64_t integer_in(const Node& node, std::string_view key, int64_t low, int64_t high) {
    if (node.kind != ValueKind::Integer)
        refuse(line_of(node), "key " + quote_name(key) + " must be an integer");
    if (node.integer < low || node.integer > high)
        refuse(line_of(node), "key " + quote_name(key) + " out of range");
    return node.integer;
}

uint32_t u32_value(const Node& node, std::string_view key) {
    return static_cast<uint32_t>(integer_in(node, key, 0, std::numeric_limits<uint32_t>::max()));
}

template <class T>
T choice_value(const Node& node, std::string_view key,
               std::initializer_list<std::pair<std::string_view, T>> choices) {
    const std::string_view text = string_view_value(node, key);
    for (const auto& [name, value] : choices) {
        if (text == name) return value;
    }
    std::string listed;
    std::size_t i = 0;
    for (const auto& choice : choices) {
        listed.append(i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ");
        listed.append(1, '"').append(choice.first).append(1, '"');
        ++i;
    }
    refuse(line_of(node), "key " + quote_name(key) + " must be " + listed);
}

const Node& array_value(const Node& node, std::string_view key) {
    if (node.kind != ValueKind::Array) refuse(line_of(node), "key " + quote_name(key) + " must be an array");
    return node;
}

const Node& table_value(const Node& node, std::string_view key, std::string_view form) {
    if (node.kind != ValueKind::Table)
        refuse(line_of(node), "key " + quote_name(key) + " must be a table (" + std::string(form) + ")");
    return node;
}

// The tables of an array such as [[account]] (or account = [{…}, …]).
std::vector<const Node*> tables_value(const ProfileDocument& doc, const Node& node, std::string_view key,
                                      std::string_view form) {
    bool tables_only = node.kind == ValueKind::Array;
    std::vector<const Node*> tables;
    if (tables_only) {
        tables.reserve(node.size);
        for (const Node& element : doc.children(node)) {
            tables_only = tables_only && element.kind == ValueKind::Table;
            tables.push_back(&element);
        }
    }
    if (!tables_only)
        refuse(line_of(node),
               "key " + quote_name(key) + " must be an array of tables (" + std::string(form) + ")");
    return tables;
}

// ---- tables ----

// What a table may hold: each key with what reading it does.
// A reader of one key, borrowed for the one call of read_table it is written in: a
// profile of many tables would otherwise allocate a function object for every key of each.
class KeyReader {
public:
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, KeyReader>)
    KeyReader(F&& f)  // NOLINT: converts from any reader, as std::function would
        : object_(const_cast<void*>(static_cast<const void*>(&f))),
          call_([](void* o, const Node& v) { (*static_cast<std::remove_reference_t<F>*>(o))(v); }) {}
    void operator()(const Node& v) const { call_(object_, v); }

private:
    void* object_;
    void (*call_)(void*, const Node&);
};
struct KeyRule {
    std::string_view key;
    KeyReader read;
};

// Reads a table's keys in the order the text gives them, so the first fault in the text is
// the one reported; unknown keys and missing required ones are refused.
void read_table(const ProfileDocument& doc, const Node& table, std::string_view where,
                std::initializer_list<KeyRule> rules, std::initializer_list<std::string_view> required = {}) {
    for (const Node& entry : doc.children(table)) {
        const auto rule =
            std::find_if(rules.begin(), rules.end(), [&](const KeyRule& r) { return r.key == entry.key; });
        if (rule == rules.end()) {
            refuse(entry.key_line, "unknown key " + quote_name(entry.key) +
                                       (where.empty() ? "" : " in " + std::string(where)));
        }
        rule->read(entry);
    }
    for (const auto& key : required) {
        if (!doc.find(table, key))
            refuse(line_of(table), "missing key " + quote_name(key) + " in " + std::string(where));
    }
}

// Windows refuses these in account names (a backslash would also split DOMAIN\name), a name
// of only periods and spaces, and one that ends in a period.
bool is_valid_account_name(std::string_view name) {
    static constexpr auto kRefused = [] {
        std::array<bool, 256> refused{};
        for (int c = 0; c < 0x20; ++c) refused[c] = true;
        refused[0x7F] = true;
        for (char c : std::string_view("\\/[]:;|=,+*?<>\"@")) refused[static_cast<unsigned char>(c)] = true;
        return refused;
    }();
    if (name.empty() || name.back() == '.') return false;
    if (name.find_first_not_of(". ") == std::string_view::npos) return false;
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return kRefused[static_cast<unsigned char>(c)]; });
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Windows counts a name's length in UTF-16 code units.
std::size_t utf16_length(std::string_view text) {
    if (is_ascii(text)) return text.size();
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
std::wstring folded(std::string_view text) { return lsa::folded_name(kernel::widen(text)); }

wint_t to_upper(wint_t c) { return std::towupper(c); }

// A hash of the name as Windows compares it; an ASCII name's bytes are its UTF-16 units.
uint64_t name_hash(std::string_view name) {
    return is_ascii(name) ? lsa::folded_hash<to_upper>(name)
                          : lsa::folded_hash<to_upper>(kernel::widen(name));
}

// An account domain SID: S-1-5-21 followed by at least one sub-authority, room left for a RID.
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

// A SID in S-1-… form or an SDDL alias; aliases relative to a domain (LA, DA, …) name the
// profile's own, which is not installed yet.
std::optional<security::Sid> profile_sid(std::string_view text, const security::Sid& domain) {
    const std::wstring wide = kernel::widen(text);
    if (const security::WellKnownSid* row = security::alias_row(wide)) return security::sid_of(*row, domain);
    return security::parse_sid_text(wide);
}

// Reads the structure and values, throwing at the first fault it meets; what names nothing
// (a SID, a privilege, a descriptor) waits in `deferred`, to be weighed with the names the
// account check refuses.
class Reader {
public:
    explicit Reader(const ProfileDocument& doc) : doc_(doc) {}

    Profile read() {
        const Node& root = doc_.root();
        // Read first: aliases resolve against the profile's domain wherever the text gives it.
        bool domain_read = true;
        if (const Node* text = doc_.find(root, "domain_sid"); text && text->kind == ValueKind::String) {
            auto domain = parse_domain_sid(text->text);
            domain_read = domain.has_value();
            if (domain) profile_.domain_sid = std::move(*domain);
        }
        std::optional<std::pair<std::string, int>> domain_text;
        read_table(
            doc_, root, "",
            {
                {"computer", [&](const Node& v) { read_computer(v); }},
                {"domain_sid",
                 [&](const Node& v) { domain_text.emplace(string_value(v, "domain_sid"), line_of(v)); }},
                {"account",
                 [&](const Node& v) {
                     const auto tables = tables_value(doc_, v, "account", "[[account]]");
                     account_names_.reserve(tables.size());
                     rids_.reserve(tables.size());
                     profile_.accounts.reserve(tables.size());
                     for (const auto* t : tables) read_account(*t);
                 }},
                {"logon", [&](const Node& v) { read_logon(table_value(v, "logon", "[logon]")); }},
                {"file",
                 [&](const Node& v) {
                     for (const auto* t : tables_value(doc_, v, "file", "[[file]]")) read_file(*t);
                 }},
                {"services", [&](const Node& v) { read_services(table_value(v, "services", "[services]")); }},
                {"fault",
                 [&](const Node& v) {
                     for (const auto* t : tables_value(doc_, v, "fault", "[[fault]]")) read_fault(*t);
                 }},
            });
        if (!doc_.find(root, "logon")) refuse(1, "missing key 'user' in [logon]");
        if (domain_text && !domain_read) {
            refuse(domain_text->second,
                   "domain_sid " + quote_name(domain_text->first) + " is not an S-1-5-21-... SID");
        }
        return std::move(profile_);
    }

    const Refusals& deferred() const { return deferred_; }

private:
    void read_computer(const Node& v) {
        profile_.computer = string_value(v, "computer");
        if (!is_valid_account_name(profile_.computer)) {
            refuse(line_of(v), "computer name " + quote_name(profile_.computer) + " is not a valid name");
        }
        if (utf16_length(profile_.computer) > kMaxComputerName) {
            refuse(line_of(v), "computer name " + quote_name(profile_.computer) + " is longer than " +
                                   std::to_string(kMaxComputerName) + " characters");
        }
    }

    void read_account(const Node& table) {
        Account account;
        account.name_line = account.rid_line = line_of(table);
        std::optional<int> users_only_line;  // the first key a group may not have
        std::string users_only_key;
        read_table(
            doc_, table, "[[account]]",
            {
                {"name",
                 [&](const Node& v) {
                     account.name = string_value(v, "name");
                     account.name_line = line_of(v);
                 }},
                {"rid",
                 [&](const Node& v) {
                     account.rid = u32_value(v, "rid");
                     account.rid_line = line_of(v);
                 }},
                {"type",
                 [&](const Node& v) {
                     account.is_group = choice_value<bool>(v, "type", {{"user", false}, {"group", true}});
                 }},
                {"full_name",
                 [&](const Node& v) {
                     account.full_name = string_value(v, "full_name");
                     if (!users_only_line) {
                         users_only_line = line_of(v);
                         users_only_key = "full_name";
                     }
                 }},
                {"member_of",
                 [&](const Node& v) {
                     const Node& groups = array_value(v, "member_of");
                     account.member_of.reserve(groups.size);
                     for (const Node& element : doc_.children(groups))
                         account.member_of.push_back({string_value(element, "member_of"), line_of(element)});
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
            refuse(account.name_line, "account name " + quote_name(account.name) + " is not a valid name");
        }
        if (const std::size_t most = account.is_group ? kMaxGroupName : kMaxUserName;
            utf16_length(account.name) > most) {
            refuse(account.name_line, std::string(account.is_group ? "group" : "user") + " name " +
                                          quote_name(account.name) + " is longer than " +
                                          std::to_string(most) + " characters");
        }
        const std::size_t at = profile_.accounts.size();
        const auto same_name = [&](std::size_t other) {
            return lsa::equal_names(kernel::widen(profile_.accounts[other].name),
                                    kernel::widen(account.name));
        };
        if (!account_names_.try_emplace(name_hash(account.name), at, same_name).second) {
            refuse(account.name_line, "duplicate account " + quote_name(account.name));
        }
        const auto same_rid = [&](std::size_t other) { return profile_.accounts[other].rid == account.rid; };
        if (!rids_.try_emplace(account.rid, at, same_rid).second) {
            refuse(account.rid_line, "duplicate rid " + std::to_string(account.rid) + " in [[account]]");
        }
        profile_.accounts.push_back(std::move(account));
    }

    void read_logon(const Node& table) {
        Logon& logon = profile_.logon;
        read_table(
            doc_, table, "[logon]",
            {
                {"user",
                 [&](const Node& v) {
                     logon.user = string_value(v, "user");
                     logon.user_line = line_of(v);
                 }},
                {"elevated", [&](const Node& v) { logon.elevated = bool_value(v, "elevated"); }},
                {"authentication_id", [&](const Node& v) { logon.authentication_id = authentication_id(v); }},
                {"groups",
                 [&](const Node& v) {
                     logon.literal = true;
                     logon.groups = sid_entries(v, "groups");
                 }},
                {"privileges",
                 [&](const Node& v) {
                     logon.literal = true;
                     logon.privileges = privilege_entries(v);
                 }},
                {"restricted_sids",
                 [&](const Node& v) {
                     logon.literal = true;
                     logon.restricted_sids = sid_entries(v, "restricted_sids");
                 }},
            },
            {"user"});
    }

    LUID authentication_id(const Node& v) const {
        const Node& array = array_value(v, "authentication_id");
        const Node* pair[2] = {};
        std::size_t count = 0;
        for (const Node& element : doc_.children(array))
            if (count < 2) pair[count++] = &element;
        if (array.size != 2 || pair[0]->kind != ValueKind::Integer || pair[1]->kind != ValueKind::Integer) {
            refuse(line_of(v), "key 'authentication_id' must be two integers [high, low]");
        }
        const auto high = integer_in(*pair[0], "authentication_id", std::numeric_limits<int32_t>::min(),
                                     std::numeric_limits<int32_t>::max());
        const auto low = integer_in(*pair[1], "authentication_id", 0, std::numeric_limits<uint32_t>::max());
        return LUID{static_cast<DWORD>(low), static_cast<LONG>(high)};
    }

    std::vector<security::SidAndAttributes> sid_entries(const Node& v, std::string_view key) {
        std::vector<security::SidAndAttributes> entries;
        for (const auto* table : tables_value(doc_, v, key, "[{ sid = ..., attributes = ... }, ...]")) {
            std::string text;
            DWORD attributes = 0;
            int sid_line = line_of(*table);
            read_table(doc_, *table, key,
                       {
                           {"sid",
                            [&](const Node& n) {
                                text = string_value(n, "sid");
                                sid_line = line_of(n);
                            }},
                           {"attributes", [&](const Node& n) { attributes = u32_value(n, "attributes"); }},
                       },
                       {"sid"});
            const auto sid = profile_sid(text, profile_.domain_sid);
            const auto same = [&](const security::SidAndAttributes& e) { return sid && e.sid == *sid; };
            if (!sid) {
                deferred_.add(sid_line, "unknown SID " + quote_name(text) + " in " + std::string(key));
            } else if (std::any_of(entries.begin(), entries.end(), same)) {
                deferred_.add(sid_line, "duplicate SID " + quote_name(text) + " in " + std::string(key));
            } else {
                entries.push_back({*sid, attributes});
            }
        }
        return entries;
    }

    std::vector<security::Privilege> privilege_entries(const Node& v) {
        std::vector<security::Privilege> entries;
        for (const auto* table :
             tables_value(doc_, v, "privileges", "[{ name = ..., attributes = ... }, ...]")) {
            std::string name;
            DWORD attributes = 0;
            int name_line = line_of(*table);
            read_table(doc_, *table, "privileges",
                       {
                           {"name",
                            [&](const Node& n) {
                                name = string_value(n, "name");
                                name_line = line_of(n);
                            }},
                           {"attributes", [&](const Node& n) { attributes = u32_value(n, "attributes"); }},
                       },
                       {"name"});
            const auto luid = lsa::privilege_value(kernel::widen(name));
            const auto same = [&](const security::Privilege& p) { return luid && p.luid.LowPart == luid->LowPart; };
            if (!luid) {
                deferred_.add(name_line, "unknown privilege " + quote_name(name) + " in privileges");
            } else if (std::any_of(entries.begin(), entries.end(), same)) {
                deferred_.add(name_line, "duplicate privilege " + quote_name(name) + " in privileges");
            } else {
                entries.push_back({*luid, attributes});
            }
        }
        return entries;
    }

    // The descriptor is stored as given, so it must be one that Windows would accept.
    std::optional<security::SecurityDescriptor> descriptor(const std::string& sddl, int line) {
        auto parsed = security::sddl::parse(kernel::widen(sddl), profile_.domain_sid);
        // The text may describe an ACL that its 16-bit sizes cannot hold; Windows refuses such a
        // text with ERROR_INVALID_PARAMETER, and storing it would cut those sizes short.
        if (const auto* sd = std::get_if<security::SecurityDescriptor>(&parsed); sd && !sd->fits_layout())
            parsed = DWORD{ERROR_INVALID_PARAMETER};
        if (const DWORD* error = std::get_if<DWORD>(&parsed)) {
            deferred_.add(line, "sddl " + quote_name(sddl) + " is not a valid security descriptor (error " +
                                    std::to_string(*error) + ")");
            return std::nullopt;
        }
        auto& sd = std::get<security::SecurityDescriptor>(parsed);
        if (!sd.owner || !sd.group) {
            // A file's descriptor always has both; the access checks rely on them.
            deferred_.add(line, "sddl " + quote_name(sddl) + " needs an owner (O:) and a group (G:)");
            return std::nullopt;
        }
        return std::move(sd);
    }

    void read_file(const Node& table) {
        File file;
        file.line = line_of(table);
        std::optional<std::pair<std::string, int>> sddl;
        std::optional<int> content_line;
        read_table(doc_, table, "[[file]]",
                   {
                       {"path",
                        [&](const Node& v) {
                            file.text = string_value(v, "path");
                            file.line = line_of(v);
                        }},
                       {"sddl", [&](const Node& v) { sddl.emplace(string_value(v, "sddl"), line_of(v)); }},
                       {"directory", [&](const Node& v) { file.directory = bool_value(v, "directory"); }},
                       {"content",
                        [&](const Node& v) {
                            file.content = string_value(v, "content");
                            content_line = line_of(v);
                        }},
                   },
                   {"path"});
        if (!is_plain_windows_path(file.text)) {
            refuse(file.line, "path " + quote_name(file.text) +
                                  " is not a plain Windows path like 'C:\\Folder\\File.txt'");
        }
        auto parsed = files::parse_path(kernel::widen(file.text), files::WindowsPath{});
        if (!parsed) {
            refuse(file.line, "path " + quote_name(file.text) + " names no file Windows can make (error " +
                                  std::to_string(parsed.error()) + ")");
        }
        file.path = std::move(*parsed);
        if (file.directory && content_line)
            refuse(*content_line, "key 'content' is for files only in [[file]]");
        std::wstring key = folded(file.text);
        if (file_paths_.contains(key)) refuse(file.line, "duplicate file " + quote_name(file.text));
        // A file cannot hold others: no entry may lie inside one that is not a directory. The
        // earlier entries obey this already, so at most one of them holds this one; of those
        // this one would hold, the first listed is named.
        const File* outer = nullptr;
        const File* inner = nullptr;
        for (std::size_t slash = key.find(L'\\'); slash != std::wstring::npos; slash = key.find(L'\\', slash + 1)) {
            const auto it = file_paths_.find(key.substr(0, slash));
            if (it != file_paths_.end() && !profile_.files[it->second].directory) {
                outer = &profile_.files[it->second];
                inner = &file;
                break;
            }
        }
        if (!outer && !file.directory) {
            const std::wstring prefix = key + L"\\";
            std::size_t first = profile_.files.size();
            for (auto it = file_paths_.lower_bound(prefix); it != file_paths_.end() && it->first.starts_with(prefix);
                 ++it)
                first = std::min(first, it->second);
            if (first < profile_.files.size()) {
                outer = &file;
                inner = &profile_.files[first];
            }
        }
        if (outer) {
            refuse(file.line, "file " + quote_name(inner->text) + " lies inside the file " + quote_name(outer->text) +
                                  ", which is not a directory");
        }
        file_paths_.emplace(std::move(key), profile_.files.size());
        if (sddl) file.descriptor = descriptor(sddl->first, sddl->second);
        profile_.files.push_back(std::move(file));
    }

    void read_services(const Node& table) {
        read_table(doc_, table, "[services]",
                   {
                       {"wmi",
                        [&](const Node& v) {
                            profile_.wmi = choice_value<ServiceState>(v, "wmi",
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

    void read_fault(const Node& table) {
        faults::Fault fault;
        read_table(doc_, table, "[[fault]]",
                   {
                       {"function",
                        [&](const Node& v) {
                            fault.function = string_value(v, "function");
                            check_fault_function(fault.function, line_of(v));
                        }},
                       {"call", [&](const Node& v) { fault.call = u32_value(v, "call"); }},
                       {"error", [&](const Node& v) { fault.error = u32_value(v, "error"); }},
                   },
                   {"function", "call", "error"});
        profile_.faults.push_back(std::move(fault));
    }

    const ProfileDocument& doc_;
    Profile profile_;
    Refusals deferred_;
    lsa::HashIndex account_names_;  // positions in profile_.accounts
    lsa::HashIndex rids_;
    std::map<std::wstring, std::size_t> file_paths_;  // folded, to the entry's position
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

void Refusals::throw_first() const {
    if (found_.empty()) return;
    const auto first = std::min_element(found_.begin(), found_.end(),
                                        [](const auto& a, const auto& b) { return a.first < b.first; });
    throw ProfileError(first->first, first->second);
}

ReadProfile read_profile(std::string_view toml_text) {
    const ProfileDocument doc = read_document(toml_text);
    Reader reader(doc);
    Profile profile = reader.read();
    lsa::AccountDatabase accounts = account_database(profile);
    // The names' refusals first, so that of two on one line the name's is reported.
    Refusals refusals;
    check_references(profile, accounts, refusals);
    refusals.add(reader.deferred());
    refusals.throw_first();
    return {std::move(profile), std::move(accounts)};
}

}  // namespace winsim::machine
