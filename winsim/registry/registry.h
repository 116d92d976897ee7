// The machine's registry: its hives, keys with descriptors and values, and open keys behind
// handles. Every function answers with a Windows error code (ERROR_SUCCESS when done) and
// changes nothing when it refuses. Any thread may call any of them at once.
#pragma once

#include "winsim/security/descriptor.h"
#include "winsim/token/token.h"

#include <winsim/api/registry.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace winsim::registry {

// The store's file in the machine directory.
inline constexpr std::string_view kStoreFile = "registry.db";

// What the generic rights mean for keys.
inline constexpr GENERIC_MAPPING kKeyMapping{KEY_READ, KEY_WRITE, KEY_EXECUTE, KEY_ALL_ACCESS};

// Opens the machine's registry (creating it where missing) and lays out the hives a Windows
// machine has, with the logon user's own, where they are missing; what is there stays.
// Throws std::runtime_error when the store cannot be used.
void mount(const std::filesystem::path& machine_directory, const security::Sid& logon_user);
void unmount();

// A key's value.
struct Value {
    std::wstring name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// A subkey as enumeration gives it.
struct Subkey {
    std::wstring name;
    std::int64_t written = 0;  // FILETIME ticks of its last change
};

DWORD create_key(HKEY base, std::wstring_view subkey, DWORD options, REGSAM desired,
                 const security::SecurityDescriptor* creator, HKEY& opened, DWORD& disposition);
DWORD open_key(HKEY base, std::wstring_view subkey, DWORD options, REGSAM desired, HKEY& opened);
DWORD close_key(HKEY key);
DWORD delete_key(HKEY base, std::wstring_view subkey);

DWORD set_value(HKEY key, std::wstring_view name, DWORD type, std::vector<BYTE> data);
DWORD query_value(HKEY key, std::wstring_view name, Value& out);
DWORD delete_value(HKEY key, std::wstring_view name);
// ERROR_NO_MORE_ITEMS past the last one.
DWORD enum_key(HKEY key, DWORD index, Subkey& out);
DWORD enum_value(HKEY key, DWORD index, Value& out);

// Through a handle: an open key's is the access it was opened with, a predefined key's the
// caller's on its hive's root now. RegGetKeySecurity and GetSecurityInfo both read here the
// parts `information` names, when the handle holds the access they need.
DWORD key_security(HKEY key, SECURITY_INFORMATION information, security::SecurityDescriptor& out);
// RegSetKeySecurity: the parts `information` names taken from `modification`; subkeys keep
// what they have.
DWORD set_key_security(HKEY key, SECURITY_INFORMATION information,
                       const security::SecurityDescriptor& modification);
// SetSecurityInfo: the same, then as set_named_security, re-inherited from the parent and
// passed on to the subkeys.
DWORD set_security_info(HKEY key, SECURITY_INFORMATION information,
                        const security::SecurityDescriptor& modification);

// The named security functions' side: "MACHINE\SOFTWARE\…", "USERS\…", "CURRENT_USER\…",
// "CLASSES_ROOT\…", for `caller`. Setting re-inherits the key's unprotected ACLs from its
// parent and passes the change on to its subkeys, as those functions do.
DWORD named_security(std::wstring_view name, SECURITY_INFORMATION information, const token::Token& caller,
                     security::SecurityDescriptor& out);
DWORD set_named_security(std::wstring_view name, SECURITY_INFORMATION information,
                         const security::SecurityDescriptor& modification, const token::Token& caller);

}  // namespace winsim::registry
