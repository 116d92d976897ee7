#include "winsim/safer/levels.h"

#include "winsim/kernel/resources.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace winsim::safer {

namespace {

struct Named {
    DWORD id;
    std::wstring_view friendly_name;
    std::wstring_view description;
};

constexpr Named kLevels[] = {
    {SAFER_LEVELID_DISALLOWED, L"Disallowed", L"Software will not run, whatever the user's rights."},
    {SAFER_LEVELID_UNTRUSTED, L"Untrusted",
     L"Software reaches only what is granted to well-known groups; administrative groups, "
     L"privileges and rights granted to the user personally are blocked."},
    {SAFER_LEVELID_CONSTRAINED, L"Restricted",
     L"Software cannot reach some resources, such as cryptographic keys and credentials, "
     L"whatever the user's rights."},
    {SAFER_LEVELID_NORMALUSER, L"Basic User",
     L"Software runs as a user without administrative rights and reaches what ordinary users "
     L"reach."},
    {SAFER_LEVELID_FULLYTRUSTED, L"Unrestricted", L"Software has the rights of the user who runs it."},
};

const Named* named(DWORD id) {
    for (const auto& level : kLevels) {
        if (level.id == id) return &level;
    }
    return nullptr;
}

struct Table {
    std::mutex lock;
    std::map<uintptr_t, Level> levels;
    // Never reused, so a closed level stays invalid.
    uintptr_t next = 0x5afe0004;
};

Table& table() {
    static Table t;
    return t;
}

std::string what(const Level& level) {
    char text[48];
    std::snprintf(text, sizeof text, "level 0x%x, scope %u", static_cast<unsigned>(level.id),
                  static_cast<unsigned>(level.scope));
    return text;
}

}  // namespace

bool is_scope(DWORD scope) { return scope == SAFER_SCOPEID_MACHINE || scope == SAFER_SCOPEID_USER; }
bool is_level_id(DWORD id) { return named(id) != nullptr; }

std::wstring_view friendly_name(DWORD id) {
    const Named* level = named(id);
    return level ? level->friendly_name : std::wstring_view();
}

std::wstring_view description(DWORD id) {
    const Named* level = named(id);
    return level ? level->description : std::wstring_view();
}

SAFER_LEVEL_HANDLE open(Level level) {
    auto& t = table();
    std::lock_guard guard(t.lock);
    const uintptr_t value = t.next;
    t.next += 4;
    t.levels[value] = level;
    resources::acquire(resources::Kind::SaferLevel, value, what(level));
    return reinterpret_cast<SAFER_LEVEL_HANDLE>(value);
}

std::optional<Level> find(SAFER_LEVEL_HANDLE handle) {
    const auto value = reinterpret_cast<uintptr_t>(handle);
    auto& t = table();
    std::lock_guard guard(t.lock);
    // The resource account is the authority: a fresh machine forgets every level.
    if (!resources::is_live(resources::Kind::SaferLevel, value)) return std::nullopt;
    const auto it = t.levels.find(value);
    if (it == t.levels.end()) return std::nullopt;
    return it->second;
}

bool close(SAFER_LEVEL_HANDLE handle) {
    const auto value = reinterpret_cast<uintptr_t>(handle);
    auto& t = table();
    std::lock_guard guard(t.lock);
    const auto it = t.levels.find(value);
    if (it == t.levels.end()) return false;
    t.levels.erase(it);
    return resources::release(resources::Kind::SaferLevel, value);
}

}  // namespace winsim::safer
