#include "winsim/com/class_registry.h"

#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

namespace winsim::com {

namespace {

struct Less {
    bool operator()(const CLSID& a, const CLSID& b) const { return std::memcmp(&a, &b, sizeof a) < 0; }
};

struct Registry {
    std::mutex lock;
    std::map<CLSID, Factory, Less> classes;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

void register_class(const CLSID& clsid, Factory factory) {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    r.classes[clsid] = factory;
}

void unregister_class(const CLSID& clsid) {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    r.classes.erase(clsid);
}

Factory find_class(const CLSID& clsid) {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    auto it = r.classes.find(clsid);
    return it == r.classes.end() ? nullptr : it->second;
}

}  // namespace winsim::com
