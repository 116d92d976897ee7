#include "winsim/kernel/resources.h"

#include "winsim/kernel/block_table.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace winsim::resources {

namespace {

struct State {
    std::mutex lock;
    std::map<std::pair<Kind, Id>, std::string> live;
    // Blocks apart: they come and go by the million, and their text is left to whoever reads
    // the account.
    BlockTable blocks;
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
    case Kind::HeapBlock: return "heap block";
    case Kind::MappedView: return "mapped view";
    case Kind::SafeArray: return "safe array";
    case Kind::ModuleReference: return "module reference";
    }
    return "resource";
}

}  // namespace

void acquire(Kind kind, Id id, std::string what) {
    auto& s = state();
    std::lock_guard guard(s.lock);
    s.live[{kind, id}] = std::move(what);
}

void acquire_bytes(Kind kind, Id id, std::size_t bytes) {
    auto& s = state();
    std::lock_guard guard(s.lock);
    s.blocks.insert({kind, id, bytes});
}

bool release(Kind kind, Id id) {
    auto& s = state();
    std::lock_guard guard(s.lock);
    return s.blocks.erase(kind, id) || s.live.erase({kind, id}) == 1;
}

bool is_live(Kind kind, Id id) {
    auto& s = state();
    std::lock_guard guard(s.lock);
    return s.blocks.contains(kind, id) || s.live.count({kind, id}) == 1;
}

std::vector<Resource> live() {
    auto& s = state();
    std::vector<Resource> out;
    {
        std::lock_guard guard(s.lock);
        out.reserve(s.live.size() + s.blocks.size());
        for (const auto& [key, what] : s.live) out.push_back({key.first, key.second, what});
        s.blocks.for_each([&](const BlockTable::Block& block) {
            out.push_back({block.kind, block.id, std::to_string(block.bytes) + " bytes"});
        });
    }
    std::sort(out.begin(), out.end(), [](const Resource& a, const Resource& b) {
        return std::pair(a.kind, a.id) < std::pair(b.kind, b.id);
    });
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
    s.blocks.clear();
}

std::string describe(const Resource& r) {
    char id[32];
    std::snprintf(id, sizeof id, "0x%llx", static_cast<unsigned long long>(r.id));
    std::string text = std::string(kind_name(r.kind)) + " " + id;
    if (!r.what.empty()) text += " (" + r.what + ")";
    return text;
}

}  // namespace winsim::resources
