// The namespace of named kernel objects (events, mutexes, semaphores, sections): one for the
// machine's session, emptied with the machine. A name lives while a handle holds its object.
#pragma once

#include "winsim/kernel/waits.h"

#include <functional>
#include <memory>
#include <string>

namespace winsim::kernel {

// The key of an object name as the namespace compares it (case-sensitively): "Local\" and
// "Global\" name the session's and the machine's folders, no prefix the session's. Empty
// with `error` set for a name Windows refuses: too long, or naming a folder of its own.
std::wstring object_key(const wchar_t* name, DWORD& error);

struct Found {
    std::shared_ptr<NamedObject> object;
    bool existed = false;
};

// The object under `key`, made by `make` when there is none; an empty answer when `make`
// answers null (it could not make one), and the name stays free.
Found find_or_add(const std::wstring& key, const std::function<std::shared_ptr<NamedObject>()>& make);
// Null when no object has the name.
std::shared_ptr<NamedObject> find_named(const std::wstring& key);

}  // namespace winsim::kernel
