#include "winsim/kernel/resources.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace winsim::resources {

namespace {

// What a resource is; a block's text is left to whoever reads the account, as blocks come and
// go by the million.
struct Entry {
    std::string what;
    std::size_t bytes = 0;
    bool sized = false;

    std::string text() const { return sized ? std::to_string(bytes) + " bytes" : what; }
};

struct State {
    std::mutex lock;
    std::map<std::pair<Kind, Id>, Entry> live;
};

State& state() {
    static State s;
    return s;
}

const char* kind_name(Kind kind) {
    switch (kind) {
    case Kind::Handle: return "handle";
    case Kind::LocalMemory: return "local memory";
    case Kind::Bstr: return "BSTR";
    case Kind::ComReference: return "COM reference";
    case Kind::ComInitialization: return "COM initialization";
    case Kind::SaferLevel: return "Safer level";
    case Kind::PrivateDescriptor: return "private security descriptor";
    case Kind::Impersonation: return "impersonation";
    case Kind::Sid: return "SID";
    }
    return "resource";
}

}  // namespace

void acquire(Kind kind, Id id, std::string what) {
    auto& s = state();
    std::lock_guard guard(s.lock);
    s.live[{kind, id}] = Entry{std::move(what)};
}

void acquire_bytes(Kind kind, Id id, std::size_t bytes) {
    auto& s = state();
    std::lock_guard guard(s.lock);
    s.live[{kind, id}] = Entry{{}, bytes, true};
}

bool release(Kind kind, Id id) {
    auto& s = state();
    std::lock_guard guard(s.lock);
    return s.live.erase({kind, id}) == 1;
}

bool is_live(Kind kind, Id id) {
    auto& s = state();
    std::lock_guard guard(s.lock);
    return s.live.count({kind, id}) == 1;
}

std::vector<Resource> live() {
    auto& s = state();
    std::lock_guard guard(s.lock);
    std::vector<Resource> out;
    for (const auto& [key, entry] : s.live) out.push_back({key.first, key.second, entry.text()});
    return out;
}

std::size_t count(Kind kind) {
    std::size_t n = 0;
    for (const auto& r : live()) n += r.kind == kind;
    return n;
}

void reset() {
    auto& s = state();
    std::lock_guard guard(s.lock);
    s.live.clear();
}

std::string describe(const Resource& r) {
    char id[32];
    std::snprintf(id, sizeof id, "0x%llx", static_cast<unsigned long long>(r.id));
    std::string text = std::string(kind_name(r.kind)) + " " + id;
    if (!r.what.empty()) text += " (" + r.what + ")";
    return text;
}

}  // namespace winsim::resources
