// `winsim icacls`: a file's or folder's DACL shown and changed with icacls's syntax and messages.
#include "winsim/tool/commands.h"

#include <aclapi.h>

#include <algorithm>
#include <cstring>

namespace tool {

namespace {

const wchar_t kHelp[] =
    L"Usage: winsim icacls PATH [/grant[:r] NAME:PERM ...] [/deny NAME:PERM ...]\n"
    L"                          [/remove[:g|:d] NAME ...] [/inheritance:e|d|r] [/T] [/C] [/Q]\n"
    L"       winsim icacls PATH /setowner NAME [/T] [/C] [/Q]\n"
    L"       winsim icacls PATH /reset [/T] [/C] [/Q]\n"
    L"\n"
    L"Without an option, shows PATH's access entries. NAME is an account name or *SID.\n"
    L"\n"
    L"  /grant NAME:PERM   adds an allow entry to the explicit ones (/grant:r replaces NAME's)\n"
    L"  /deny NAME:PERM    adds a deny entry and takes PERM out of NAME's explicit grants\n"
    L"  /remove NAME       removes NAME's explicit entries (:g the grants, :d the denials)\n"
    L"  /setowner NAME     makes NAME the owner (with SeTakeOwnershipPrivilege and\n"
    L"                     SeRestorePrivilege switched on when the logon holds them)\n"
    L"  /inheritance:e     inherits from the folder again; :d stops inheriting and keeps copies\n"
    L"                     of the inherited entries; :r stops inheriting and drops them\n"
    L"  /reset             drops the explicit entries and inherits from the folder again\n"
    L"  /T                 PATH and every file and folder below it, each folder before its\n"
    L"                     contents\n"
    L"  /C                 goes on after a failure   /Q  no message for success\n"
    L"\n"
    L"PERM is a simple right, F (full), M (modify), RX (read and execute), R (read) or\n"
    L"W (write), or a list in parentheses of specific rights: D, RC, WDAC, WO, S, AS, MA,\n"
    L"GR, GW, GE, GA, RD, WD, AD, REA, WEA, X, DC, RA, WA. Inheritance may precede it:\n"
    L"(OI) object inherit, (CI) container inherit, (IO) inherit only, (NP) no propagation.\n"
    L"Shown entries marked (I) are inherited from the folder above.\n"
    L"\n"
    L"Exit status: 0 when every file was processed; otherwise the last failure's Windows error\n"
    L"code when it is below 256, else 1.\n";

struct Right {
    const wchar_t* letters;
    ACCESS_MASK mask;
};

// The simple rights, largest first: a mask is shown as the fewest of them that make it up.
const Right kSimple[] = {
    {L"F", FILE_ALL_ACCESS}, {L"M", 0x001301BF}, {L"RX", 0x001200A9}, {L"R", 0x00120089}, {L"W", 0x00100116},
};

// The specific rights, in the order icacls lists them.
const Right kSpecific[] = {
    {L"D", DELETE},           {L"RC", READ_CONTROL}, {L"WDAC", WRITE_DAC},   {L"WO", WRITE_OWNER},
    {L"S", SYNCHRONIZE},      {L"AS", ACCESS_SYSTEM_SECURITY},               {L"MA", MAXIMUM_ALLOWED},
    {L"GR", GENERIC_READ},    {L"GW", GENERIC_WRITE}, {L"GE", GENERIC_EXECUTE}, {L"GA", GENERIC_ALL},
    {L"RD", 0x0001},          {L"WD", 0x0002},       {L"AD", 0x0004},        {L"REA", 0x0008},
    {L"WEA", 0x0010},         {L"X", 0x0020},        {L"DC", 0x0040},        {L"RA", 0x0080},
    {L"WA", 0x0100},
};

const Right kInheritance[] = {
    {L"OI", OBJECT_INHERIT_ACE},
    {L"CI", CONTAINER_INHERIT_ACE},
    {L"IO", INHERIT_ONLY_ACE},
    {L"NP", NO_PROPAGATE_INHERIT_ACE},
};

// One access entry as its bytes, with what icacls reads of it.
struct Entry {
    std::vector<BYTE> bytes;

    BYTE type() const { return bytes[0]; }
    BYTE flags() const { return bytes[1]; }
    void set_flags(BYTE flags) { bytes[1] = flags; }
    bool simple() const { return type() == ACCESS_ALLOWED_ACE_TYPE || type() == ACCESS_DENIED_ACE_TYPE; }
    bool deny() const { return type() == ACCESS_DENIED_ACE_TYPE; }
    bool inherited() const { return flags() & INHERITED_ACE; }
    ACCESS_MASK mask() const {
        ACCESS_MASK mask;
        std::memcpy(&mask, bytes.data() + sizeof(ACE_HEADER), sizeof mask);
        return mask;
    }
    void set_mask(ACCESS_MASK mask) { std::memcpy(bytes.data() + sizeof(ACE_HEADER), &mask, sizeof mask); }
    PSID sid() const { return const_cast<BYTE*>(bytes.data() + sizeof(ACE_HEADER) + sizeof(ACCESS_MASK)); }
    bool names(const std::vector<BYTE>& other) const {
        return simple() && EqualSid(sid(), const_cast<BYTE*>(other.data()));
    }
};

Entry make_entry(BYTE type, BYTE flags, ACCESS_MASK mask, const std::vector<BYTE>& sid) {
    const std::size_t size = sizeof(ACE_HEADER) + sizeof(ACCESS_MASK) + sid.size();
    Entry entry{std::vector<BYTE>(size)};
    const ACE_HEADER header{type, flags, static_cast<WORD>(size)};
    std::memcpy(entry.bytes.data(), &header, sizeof header);
    entry.set_mask(mask);
    std::memcpy(entry.bytes.data() + sizeof(ACE_HEADER) + sizeof(ACCESS_MASK), sid.data(), sid.size());
    return entry;
}

struct Dacl {
    bool present = true;
    bool is_protected = false;
    std::vector<Entry> entries;
};

DWORD read_dacl(const std::wstring& path, Dacl& dacl) {
    PACL acl = nullptr;
    Local<void> descriptor;
    const DWORD error = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                              nullptr, &acl, nullptr, descriptor.put());
    if (error != ERROR_SUCCESS) return error;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!GetSecurityDescriptorControl(descriptor.get(), &control, &revision)) return GetLastError();
    dacl.is_protected = control & SE_DACL_PROTECTED;
    dacl.present = acl != nullptr;
    if (!acl) return ERROR_SUCCESS;
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(acl, i, &ace)) return GetLastError();
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        const BYTE* bytes = static_cast<const BYTE*>(ace);
        dacl.entries.push_back({std::vector<BYTE>(bytes, bytes + header->AceSize)});
    }
    return ERROR_SUCCESS;
}

// Explicit denials, explicit grants, inherited denials, inherited grants.
void make_canonical(std::vector<Entry>& entries) {
    const auto rank = [](const Entry& e) { return (e.inherited() ? 2 : 0) + (e.deny() ? 0 : 1); };
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) { return rank(a) < rank(b); });
}

DWORD write_dacl(const std::wstring& path, const std::vector<Entry>& entries, SECURITY_INFORMATION protection) {
    std::size_t size = sizeof(ACL);
    bool object_entries = false;
    for (const Entry& entry : entries) {
        size += entry.bytes.size();
        object_entries |= entry.type() >= ACCESS_ALLOWED_OBJECT_ACE_TYPE && entry.type() <= SYSTEM_ALARM_OBJECT_ACE_TYPE;
    }
    if (size > 0xFFFC) return ERROR_INVALID_ACL;  // an ACL's size is a WORD, kept DWORD-aligned
    std::vector<DWORD> block((size + 3) / 4);
    auto* acl = reinterpret_cast<PACL>(block.data());
    const DWORD revision = object_entries ? ACL_REVISION_DS : ACL_REVISION;
    if (!InitializeAcl(acl, static_cast<DWORD>(block.size() * 4), revision)) return GetLastError();
    for (const Entry& entry : entries)
        if (!AddAce(acl, revision, MAXDWORD, const_cast<BYTE*>(entry.bytes.data()),
                    static_cast<DWORD>(entry.bytes.size())))
            return GetLastError();
    std::wstring name = path;
    return SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | protection, nullptr,
                                 nullptr, acl, nullptr);
}

std::wstring rights_text(ACCESS_MASK mask) {
    if (mask == GENERIC_ALL) return L"F";
    std::vector<std::wstring> parts;
    ACCESS_MASK covered = 0;
    for (const Right& right : kSimple) {
        if ((right.mask & ~mask) || (right.mask & ~covered) == 0) continue;
        parts.push_back(right.letters);
        covered |= right.mask;
    }
    for (const Right& right : kSpecific)
        if ((mask & right.mask & ~covered) == right.mask) parts.push_back(right.letters);
    ACCESS_MASK named = covered;
    for (const Right& right : kSpecific)
        if (mask & right.mask) named |= right.mask;
    if (mask & ~named) {
        wchar_t rest[16];
        std::swprintf(rest, 16, L"0x%lx", static_cast<unsigned long>(mask & ~named));
        parts.push_back(rest);
    }
    if (parts.empty()) return L"N";
    std::wstring text;
    for (const std::wstring& part : parts) text += (text.empty() ? L"" : L",") + part;
    return text;
}

std::wstring entry_text(const Entry& entry) {
    if (!entry.simple()) return L"(an entry of type " + std::to_wstring(entry.type()) + L")";
    std::wstring text = name_or_sid(entry.sid()) + L":";
    if (entry.inherited()) text += L"(I)";
    for (const Right& flag : kInheritance)
        if (entry.flags() & flag.mask) text += L"(" + std::wstring(flag.letters) + L")";
    if (entry.deny()) text += L"(DENY)";
    return text + L"(" + rights_text(entry.mask()) + L")";
}

// NAME:PERM as /grant and /deny take it.
struct Grant {
    std::vector<BYTE> sid;
    BYTE flags = 0;
    ACCESS_MASK mask = 0;
};

bool parse_rights(std::wstring list, ACCESS_MASK& mask) {
    list = upper(list);
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(L',', start), list.size());
        const std::wstring word = list.substr(start, comma - start);
        const auto matches = [&](const Right& r) { return word == r.letters; };
        if (auto s = std::find_if(std::begin(kSimple), std::end(kSimple), matches); s != std::end(kSimple))
            mask |= s->mask;
        else if (auto p = std::find_if(std::begin(kSpecific), std::end(kSpecific), matches); p != std::end(kSpecific))
            mask |= p->mask;
        else
            return false;
        start = comma + 1;
    }
    return mask != 0;
}

// Parses NAME:PERM; false for a malformed one, `error` set for a name that maps to no SID.
bool parse_grant(const std::wstring& argument, Grant& grant, DWORD& error) {
    error = ERROR_SUCCESS;
    const std::size_t colon = argument.rfind(L':');
    if (colon == std::wstring::npos || colon == 0) return false;
    std::wstring rights = argument.substr(colon + 1);
    bool any_rights = false;
    while (!rights.empty()) {
        if (rights.front() == L'(') {
            const std::size_t close = rights.find(L')');
            if (close == std::wstring::npos) return false;
            const std::wstring inside = upper(rights.substr(1, close - 1));
            rights.erase(0, close + 1);
            const auto flag = std::find_if(std::begin(kInheritance), std::end(kInheritance),
                                           [&](const Right& r) { return inside == r.letters; });
            if (flag != std::end(kInheritance)) {
                if (any_rights) return false;  // inheritance precedes the rights
                grant.flags |= static_cast<BYTE>(flag->mask);
                continue;
            }
            if (any_rights || !parse_rights(inside, grant.mask)) return false;
            any_rights = true;
        } else {
            if (any_rights || !parse_rights(rights, grant.mask)) return false;
            any_rights = true;
            rights.clear();
        }
    }
    if (!any_rights) return false;
    // Inherit-only with nothing to inherit would apply to nothing.
    if ((grant.flags & INHERIT_ONLY_ACE) && !(grant.flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE))) return false;
    grant.sid = sid_of(argument.substr(0, colon), error);
    return true;
}

enum class Inheritance { Keep, Enable, Copy, Remove };

struct Request {
    std::wstring path;
    bool grant_replaces = false;
    std::vector<Grant> grants;
    std::vector<Grant> denials;
    std::vector<std::vector<BYTE>> removals;
    bool remove_grants = true, remove_denials = true;
    Inheritance inheritance = Inheritance::Keep;
    std::optional<std::vector<BYTE>> owner;
    bool reset = false;
    bool quiet = false;
    bool tree = false;
    bool go_on = false;  // after a failure
    bool changes() const {
        return !grants.empty() || !denials.empty() || !removals.empty() || inheritance != Inheritance::Keep ||
               owner || reset;
    }
};

void apply_grant(std::vector<Entry>& entries, const Grant& grant, bool replace) {
    if (replace)
        std::erase_if(entries, [&](const Entry& e) { return !e.inherited() && !e.deny() && e.names(grant.sid); });
    for (Entry& entry : entries) {
        if (entry.inherited() || entry.deny() || !entry.names(grant.sid) || entry.flags() != grant.flags) continue;
        entry.set_mask(entry.mask() | grant.mask);
        return;
    }
    entries.push_back(make_entry(ACCESS_ALLOWED_ACE_TYPE, grant.flags, grant.mask, grant.sid));
}

void apply_denial(std::vector<Entry>& entries, const Grant& denial) {
    for (Entry& entry : entries)
        if (!entry.inherited() && !entry.deny() && entry.names(denial.sid)) entry.set_mask(entry.mask() & ~denial.mask);
    std::erase_if(entries, [](const Entry& e) { return e.simple() && !e.inherited() && e.mask() == 0; });
    for (Entry& entry : entries) {
        if (entry.inherited() || !entry.deny() || !entry.names(denial.sid) || entry.flags() != denial.flags) continue;
        entry.set_mask(entry.mask() | denial.mask);
        return;
    }
    entries.push_back(make_entry(ACCESS_DENIED_ACE_TYPE, denial.flags, denial.mask, denial.sid));
}

DWORD change(const Request& request, std::wstring path) {
    if (request.owner) {
        // As an administrator's tools do: taking ownership, or giving it to another account,
        // needs these privileges switched on when the token holds them.
        enable_privilege(L"SeTakeOwnershipPrivilege");
        enable_privilege(L"SeRestorePrivilege");
        return SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                     const_cast<BYTE*>(request.owner->data()), nullptr, nullptr, nullptr);
    }
    if (request.reset) return write_dacl(path, {}, UNPROTECTED_DACL_SECURITY_INFORMATION);
    Dacl dacl;
    if (const DWORD error = read_dacl(path, dacl); error != ERROR_SUCCESS) return error;
    std::vector<Entry>& entries = dacl.entries;
    for (const auto& sid : request.removals)
        std::erase_if(entries, [&](const Entry& e) {
            return !e.inherited() && e.names(sid) && (e.deny() ? request.remove_denials : request.remove_grants);
        });
    for (const Grant& grant : request.grants) apply_grant(entries, grant, request.grant_replaces);
    for (const Grant& denial : request.denials) apply_denial(entries, denial);
    SECURITY_INFORMATION protection = 0;
    switch (request.inheritance) {
        case Inheritance::Keep: break;
        case Inheritance::Enable: protection = UNPROTECTED_DACL_SECURITY_INFORMATION; break;
        case Inheritance::Copy:
            protection = PROTECTED_DACL_SECURITY_INFORMATION;
            for (Entry& entry : entries) entry.set_flags(entry.flags() & ~INHERITED_ACE);
            break;
        case Inheritance::Remove:
            protection = PROTECTED_DACL_SECURITY_INFORMATION;
            std::erase_if(entries, [](const Entry& e) { return e.inherited(); });
            break;
    }
    make_canonical(entries);
    return write_dacl(path, entries, protection);
}

DWORD view(const std::wstring& path) {
    Dacl dacl;
    if (const DWORD error = read_dacl(path, dacl); error != ERROR_SUCCESS) return error;
    std::vector<std::wstring> lines;
    if (!dacl.present) lines.push_back(L"Everyone:(F) (no DACL: nothing is refused)");
    for (const Entry& entry : dacl.entries) lines.push_back(entry_text(entry));
    std::wstring text = path;
    const std::wstring indent(path.size() + 1, L' ');
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i == 0 ? L" " : indent) + lines[i] + L"\n";
    if (lines.empty()) text += L"\n";
    out(text + L"\n");
    return ERROR_SUCCESS;
}

int invalid(const std::wstring& argument) {
    err(L"Invalid parameter \"" + argument + L"\"\nType \"winsim icacls --help\" for usage.\n");
    return static_cast<int>(ERROR_INVALID_PARAMETER);
}

}  // namespace

int icacls(const Arguments& arguments) {
    if (!arguments.empty() && is_help(arguments[0])) {
        out(kHelp);
        return 0;
    }
    if (arguments.empty() || arguments[0].starts_with(L"/")) {
        err(L"No file name was given.\nType \"winsim icacls --help\" for usage.\n");
        return static_cast<int>(ERROR_INVALID_PARAMETER);
    }
    Request request{arguments[0]};
    bool exclusive = false;  // /setowner and /reset stand alone
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::wstring option = lower(arguments[i]);
        // The values that follow an option, up to the next one.
        const auto values = [&]() {
            std::vector<std::wstring> taken;
            while (i + 1 < arguments.size() && !arguments[i + 1].starts_with(L"/")) taken.push_back(arguments[++i]);
            return taken;
        };
        if (is_help(option)) {
            out(kHelp);
            return 0;
        } else if (option == L"/grant" || option == L"/grant:r" || option == L"/deny") {
            if (option == L"/grant:r") request.grant_replaces = true;
            const auto taken = values();
            if (taken.empty()) return invalid(arguments[i]);
            for (const std::wstring& value : taken) {
                Grant grant;
                DWORD error;
                if (!parse_grant(value, grant, error)) return invalid(value);
                if (error != ERROR_SUCCESS) {
                    err(value.substr(0, value.rfind(L':')) + L": " + error_text(error) + L"\n");
                    out(L"Successfully processed 0 files; Failed processing 1 files\n");
                    return error < 256 ? static_cast<int>(error) : 1;
                }
                (option == L"/deny" ? request.denials : request.grants).push_back(std::move(grant));
            }
        } else if (option == L"/remove" || option == L"/remove:g" || option == L"/remove:d") {
            request.remove_grants = option != L"/remove:d";
            request.remove_denials = option != L"/remove:g";
            const auto taken = values();
            if (taken.empty()) return invalid(arguments[i]);
            for (const std::wstring& name : taken) {
                DWORD error;
                auto sid = sid_of(name, error);
                if (error != ERROR_SUCCESS) {
                    err(name + L": " + error_text(error) + L"\n");
                    out(L"Successfully processed 0 files; Failed processing 1 files\n");
                    return error < 256 ? static_cast<int>(error) : 1;
                }
                request.removals.push_back(std::move(sid));
            }
        } else if (option == L"/setowner") {
            const auto taken = values();
            if (taken.size() != 1) return invalid(arguments[i]);
            DWORD error;
            auto sid = sid_of(taken[0], error);
            if (error != ERROR_SUCCESS) {
                err(taken[0] + L": " + error_text(error) + L"\n");
                out(L"Successfully processed 0 files; Failed processing 1 files\n");
                return error < 256 ? static_cast<int>(error) : 1;
            }
            request.owner = std::move(sid);
            exclusive = true;
        } else if (option == L"/inheritance:e" || option == L"/inheritance:d" || option == L"/inheritance:r") {
            request.inheritance = option.back() == L'e'   ? Inheritance::Enable
                                  : option.back() == L'd' ? Inheritance::Copy
                                                          : Inheritance::Remove;
        } else if (option == L"/reset") {
            request.reset = true;
            exclusive = true;
        } else if (option == L"/q") {
            request.quiet = true;
        } else if (option == L"/c") {
            request.go_on = true;
        } else if (option == L"/t") {
            request.tree = true;
        } else {
            return invalid(arguments[i]);
        }
    }
    const bool others = !request.grants.empty() || !request.denials.empty() || !request.removals.empty() ||
                        request.inheritance != Inheritance::Keep;
    if (exclusive && (others || (request.owner && request.reset))) {
        err(L"/setowner and /reset cannot be combined with other changes.\n");
        return static_cast<int>(ERROR_INVALID_PARAMETER);
    }
    int processed = 0, failed = 0;
    DWORD last_failure = ERROR_SUCCESS;
    // A failure is said at once; without /C nothing after it is touched.
    const auto process = [&](const std::wstring& path) {
        const DWORD error = request.changes() ? change(request, path) : view(path);
        if (error != ERROR_SUCCESS) {
            err(path + L": " + error_text(error) + L"\n");
            ++failed;
            last_failure = error;
            return request.go_on;
        }
        ++processed;
        if (request.changes() && !request.quiet) out(L"processed file: " + path + L"\n");
        return true;
    };
    // /T: a folder, then what its listing holds, each subfolder in turn; the listing is read
    // after the folder is processed, as a changed folder may pass new entries down.
    const auto walk = [&](const auto& self, const std::wstring& path) -> bool {
        if (!process(path) || !request.tree) return failed == 0 || request.go_on;
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return true;
        std::wstring folder = path;
        if (!folder.ends_with(L'\\')) folder += L'\\';
        std::vector<std::wstring> below;
        WIN32_FIND_DATAW found{};
        HANDLE search = FindFirstFileW((folder + L"*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND) return true;
            err(folder + L"*: " + error_text(error) + L"\n");
            ++failed;
            last_failure = error;
            return request.go_on;
        }
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") below.push_back(folder + name);
        } while (FindNextFileW(search, &found));
        const DWORD ended = GetLastError();
        FindClose(search);
        if (ended != ERROR_NO_MORE_FILES) {
            err(folder + L"*: " + error_text(ended) + L"\n");
            ++failed;
            last_failure = ended;
            if (!request.go_on) return false;
        }
        for (const std::wstring& child : below)
            if (!self(self, child)) return false;
        return true;
    };
    walk(walk, request.path);
    if (!request.quiet || failed || !request.changes())
        out(L"Successfully processed " + std::to_wstring(processed) + L" files; Failed processing " +
            std::to_wstring(failed) + L" files\n");
    if (!failed) return 0;
    return last_failure < 256 ? static_cast<int>(last_failure) : 1;
}

}  // namespace tool
