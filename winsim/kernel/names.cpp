#include "winsim/kernel/names.h"

#include "winsim/kernel/state_reset.h"

#include <winsim/api/kernel.h>

#include <map>
#include <mutex>

namespace winsim::kernel {

namespace {

struct Namespace {
    std::mutex lock;
    std::map<std::wstring, std::weak_ptr<NamedObject>> objects;
};

Namespace& names() {
    static Namespace n;
    return n;
}

void clear_names() {
    std::map<std::wstring, std::weak_ptr<NamedObject>> old;
    std::lock_guard guard(names().lock);
    old.swap(names().objects);
}

const bool registered = (on_reset(&clear_names), true);

}  // namespace

std::wstring object_key(const wchar_t* name, DWORD& error) {
    error = ERROR_SUCCESS;
    std::wstring_view rest(name);
    if (rest.size() > MAX_PATH) {
        error = ERROR_FILENAME_EXCED_RANGE;
        return {};
    }
    std::wstring folder = L"Local\\";
    for (const wchar_t* prefix : {L"Global\\", L"Local\\"}) {
        const std::wstring_view p(prefix);
        if (rest.substr(0, p.size()) == p) {
            folder = prefix;
            rest.remove_prefix(p.size());
            break;
        }
    }
    // A backslash past the prefix names a folder of objects that does not exist here.
    if (rest.find(L'\\') != std::wstring_view::npos) {
        error = ERROR_PATH_NOT_FOUND;
        return {};
    }
    return folder + std::wstring(rest);
}

Found find_or_add(const std::wstring& key, const std::function<std::shared_ptr<NamedObject>()>& make) {
    auto& n = names();
    std::shared_ptr<NamedObject> made;
    std::lock_guard guard(n.lock);
    auto& slot = n.objects[key];
    if (auto existing = slot.lock()) return {std::move(existing), true};
    made = make();
    if (!made) {
        n.objects.erase(key);
        return {};
    }
    slot = made;
    // Names whose objects are gone are dropped now and then, so the map holds what lives.
    if (n.objects.size() % 64 == 0)
        std::erase_if(n.objects, [](const auto& entry) { return entry.second.expired(); });
    return {std::move(made), false};
}

std::shared_ptr<NamedObject> find_named(const std::wstring& key) {
    auto& n = names();
    std::lock_guard guard(n.lock);
    auto it = n.objects.find(key);
    return it == n.objects.end() ? nullptr : it->second.lock();
}

}  // namespace winsim::kernel
