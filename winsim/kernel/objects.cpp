#include "winsim/kernel/objects.h"

#include "winsim/kernel/resources.h"
#include "winsim/kernel/waits.h"

#include <winsim/api/process.h>

#include <map>
#include <mutex>

namespace winsim::kernel {

namespace {

HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
HANDLE const kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

constexpr DWORD kProcessId = 0x0F00;

std::shared_ptr<Process> first_process() {
    auto process = std::make_shared<Process>();
    process->id = kProcessId;
    return process;
}

struct Table {
    std::mutex lock;
    std::map<uintptr_t, HandleEntry> entries;
    // Handle values are never reused, so a closed handle stays invalid.
    uintptr_t next = 4;
    std::shared_ptr<Process> process = first_process();
    // Processes and threads share one space of identifiers, as on Windows.
    DWORD next_client_id = 0x1000;
    std::map<DWORD, std::weak_ptr<Process>> processes;
    std::map<DWORD, std::weak_ptr<Thread>> threads;
};

thread_local std::shared_ptr<Thread> t_self;

// Forgets the entries whose object is gone, so the lists stay as long as what lives.
template <class Map>
void prune(Map& map) {
    std::erase_if(map, [](const auto& entry) { return entry.second.expired(); });
}

Table& table() {
    static Table t;
    return t;
}

}  // namespace

DWORD Object::access_for_copy(ACCESS_MASK desired, ACCESS_MASK held, ACCESS_MASK& granted) const {
    // Without a descriptor the most that can be known to be allowed is what is held already.
    const ACCESS_MASK named = desired & ~MAXIMUM_ALLOWED;
    if (named & ~held) return ERROR_ACCESS_DENIED;
    granted = (desired & MAXIMUM_ALLOWED) ? held : named;
    return ERROR_SUCCESS;
}

HANDLE insert(std::shared_ptr<Object> object, ACCESS_MASK access) {
    auto& t = table();
    std::lock_guard guard(t.lock);
    const uintptr_t value = t.next;
    t.next += 4;
    resources::acquire(resources::Kind::Handle, value, object->type_name());
    t.entries[value] = {std::move(object), access};
    return reinterpret_cast<HANDLE>(value);
}

std::optional<HandleEntry> lookup(HANDLE handle) {
    if (handle == kCurrentProcess) return HandleEntry{current_process(), PROCESS_ALL_ACCESS};
    if (handle == kCurrentThread) return HandleEntry{current_thread(), THREAD_ALL_ACCESS};
    auto& t = table();
    std::lock_guard guard(t.lock);
    auto it = t.entries.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.entries.end()) return std::nullopt;
    return it->second;
}

bool close(HANDLE handle) {
    auto& t = table();
    std::shared_ptr<Object> keep;  // destroyed outside the lock
    std::lock_guard guard(t.lock);
    auto it = t.entries.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.entries.end()) return false;
    keep = std::move(it->second.object);
    t.entries.erase(it);
    resources::release(resources::Kind::Handle, reinterpret_cast<uintptr_t>(handle));
    return true;
}

std::size_t handle_count(const Object& object) {
    auto& t = table();
    std::lock_guard guard(t.lock);
    std::size_t count = 0;
    for (const auto& [value, entry] : t.entries) count += entry.object.get() == &object;
    return count;
}

DWORD new_client_id() {
    auto& t = table();
    std::lock_guard guard(t.lock);
    return t.next_client_id += 4;
}

std::shared_ptr<Process> current_process() {
    auto& t = table();
    std::lock_guard guard(t.lock);
    return t.process;
}

std::shared_ptr<Thread> current_thread() {
    if (!t_self) {
        auto thread = std::make_shared<Thread>();
        thread->id = new_client_id();
        register_thread(thread);
        t_self = std::move(thread);
    }
    return t_self;
}

void adopt_current_thread(std::shared_ptr<Thread> thread) { t_self = std::move(thread); }

void register_process(const std::shared_ptr<Process>& process) {
    auto& t = table();
    std::lock_guard guard(t.lock);
    prune(t.processes);
    t.processes[process->id] = process;
}

void register_thread(const std::shared_ptr<Thread>& thread) {
    auto& t = table();
    std::lock_guard guard(t.lock);
    prune(t.threads);
    t.threads[thread->id] = thread;
}

std::shared_ptr<Process> find_process(DWORD id) {
    auto& t = table();
    std::lock_guard guard(t.lock);
    if (t.process && t.process->id == id) return t.process;
    auto it = t.processes.find(id);
    return it == t.processes.end() ? nullptr : it->second.lock();
}

std::shared_ptr<Thread> find_thread(DWORD id) {
    auto& t = table();
    std::lock_guard guard(t.lock);
    auto it = t.threads.find(id);
    return it == t.threads.end() ? nullptr : it->second.lock();
}

void reset() {
    release_unstarted_threads();
    auto& t = table();
    std::map<uintptr_t, HandleEntry> old;
    {
        std::lock_guard guard(t.lock);
        old.swap(t.entries);
        t.process = first_process();
        t.processes.clear();
        std::erase_if(t.threads, [](const auto& entry) { return entry.second.expired(); });
    }
    current_thread()->set_impersonation(nullptr);
    // Made anew from the next machine's logon token.
    auto& slot = current_thread()->security;
    slot.replace(slot.get(), nullptr);
}

}  // namespace winsim::kernel
