// Kernel objects and the handle table.
#pragma once

#include <winsim/api/security.h>

#include <memory>
#include <mutex>
#include <optional>
#include <typeinfo>
#include <utility>
#include <vector>

namespace winsim::kernel {

// Locally unique identifiers (token ids, logon sessions, privileges) are the same when both
// halves are; Windows gives the record no comparison of its own.
constexpr bool same_luid(LUID a, LUID b) { return a.LowPart == b.LowPart && a.HighPart == b.HighPart; }

struct Object {
    virtual ~Object() = default;
    virtual const char* type_name() const = 0;
    // The access a copy of a handle that holds `held` gets when `desired` is asked
    // (DuplicateHandle without DUPLICATE_SAME_ACCESS), or the refusal. The same or less needs no
    // check; more must pass the caller's access check against the object's own descriptor. The
    // kernel knows no descriptors nor generic mappings: an object that does not bring its own
    // check is refused more than `held`, so no handle gains a right nobody checked.
    virtual DWORD access_for_copy(ACCESS_MASK desired, ACCESS_MASK held, ACCESS_MASK& granted) const;
};

// An object's own descriptor, kept here for the security functions, which give it its type:
// the kernel knows no descriptors. Any thread may read or replace it through a handle; each
// descriptor is immutable once stored, so a reader keeps a whole one, old or new.
class SecuritySlot {
public:
    std::shared_ptr<const void> get() const {
        std::lock_guard guard(lock_);
        return value_;
    }
    // Stores `fresh` only when the slot is still empty; answers the one that is there after.
    std::shared_ptr<const void> get_or_set(std::shared_ptr<const void> fresh) {
        std::lock_guard guard(lock_);
        if (!value_) value_ = std::move(fresh);
        return value_;
    }
    // Replaces the stored one when it is still `expected`: a change made from a descriptor
    // read earlier never overwrites another thread's change made since.
    bool replace(const std::shared_ptr<const void>& expected, std::shared_ptr<const void> fresh) {
        std::shared_ptr<const void> old;  // released outside the lock
        std::lock_guard guard(lock_);
        if (value_ != expected) return false;
        old = std::exchange(value_, std::move(fresh));
        return true;
    }

private:
    mutable std::mutex lock_;
    std::shared_ptr<const void> value_;
};

struct Thread;

// An object a thread can wait for. Its state is read and changed only under the dispatcher's
// lock (kernel/waits.h), one for all of them, so a wait for several takes them all at once.
struct Waitable {
    virtual ~Waitable() = default;
    virtual bool signaled(const Thread& waiter) const = 0;
    // Takes what a satisfied wait consumes; true when that was an abandoned mutex.
    virtual bool consume(Thread& waiter) {
        (void)waiter;
        return false;
    }
    // False for an object nothing here ever signals, which a wait without end would hang on.
    virtual bool can_be_signaled() const { return true; }
};

// An object that keeps its own descriptor here, for the security functions to give it its
// type, and the generic rights of its handles.
struct SecuredObject : Object {
    SecuritySlot security;
    virtual const GENERIC_MAPPING& mapping() const = 0;
};

// A thread's and a process's tokens are token objects, held here as plain objects: the token
// area, the only one that stores them, reads them back as tokens.
struct Thread : Object, Waitable {
    DWORD id = 0;
    const char* type_name() const override { return "thread"; }
    // Set before the thread's handle exists: whether a host thread runs it (CreateThread), so
    // that its end signals it. Under the dispatcher's lock: whether it has ended, and its code.
    bool hosted = false;
    bool ended = false;
    // Under the dispatcher's lock: how often it is suspended (CREATE_SUSPENDED, SuspendThread),
    // and whether a hosted thread has begun its routine.
    DWORD suspend_count = 0;
    bool started = false;
    DWORD exit_code = 259;  // STILL_ACTIVE
    // The mutexes it may own, abandoned when it ends (under the dispatcher's lock).
    std::vector<std::weak_ptr<Object>> owned_mutexes;
    bool signaled(const Thread&) const override { return ended; }
    bool can_be_signaled() const override { return hosted; }
    SecuritySlot security;  // empty until first read: then made from its process's token

    // Null when the thread runs as its process. Any thread may set or read it through a
    // handle to this one.
    std::shared_ptr<Object> impersonation() const {
        std::lock_guard guard(lock_);
        return impersonation_;
    }
    void set_impersonation(std::shared_ptr<Object> token) {
        std::shared_ptr<Object> old;  // released outside the lock
        std::lock_guard guard(lock_);
        old = std::exchange(impersonation_, std::move(token));
    }

private:
    mutable std::mutex lock_;
    std::shared_ptr<Object> impersonation_;
};

struct Process : Object, Waitable {
    DWORD id = 0;
    // Emulated processes run until the machine stops.
    bool signaled(const Thread&) const override { return false; }
    bool can_be_signaled() const override { return false; }
    // Set before any other thread can reach the process (at boot for the running one, before
    // the handle exists for a new one) and never changed after, so it is read without a lock.
    std::shared_ptr<Object> primary;
    SecuritySlot security;  // empty until set at creation or first read (the running process)
    const char* type_name() const override { return "process"; }
};

struct HandleEntry {
    std::shared_ptr<Object> object;
    ACCESS_MASK access = 0;
};

// A new handle to the object, granting `access`; tracked as a live resource.
HANDLE insert(std::shared_ptr<Object> object, ACCESS_MASK access);
// The entry behind a handle; the pseudo-handles resolve to the current process and thread
// with all access. Empty for a handle that is not open.
std::optional<HandleEntry> lookup(HANDLE handle);
bool close(HANDLE handle);
// How many open handles hold the object.
std::size_t handle_count(const Object& object);

// The handle's object when it is of type T; `error` receives ERROR_INVALID_HANDLE otherwise.
template <class T>
std::shared_ptr<T> lookup_as(HANDLE handle, ACCESS_MASK* access = nullptr) {
    auto entry = lookup(handle);
    if (!entry) return nullptr;
    Object* object = entry->object.get();
    // The exact type is one compare of type names; a dynamic_cast would walk the hierarchy.
    T* typed = typeid(*object) == typeid(T) ? static_cast<T*>(object) : dynamic_cast<T*>(object);
    if (!typed) return nullptr;
    if (access) *access = entry->access;
    return std::shared_ptr<T>(std::move(entry->object), typed);
}

// A new process or thread identifier: non-zero, a multiple of 4, never reused in a run.
DWORD new_client_id();

std::shared_ptr<Process> current_process();
std::shared_ptr<Thread> current_thread();
// Makes `thread` the calling host thread's emulated thread (the start of a CreateThread).
void adopt_current_thread(std::shared_ptr<Thread> thread);

// Processes and threads by identifier, for OpenProcess and OpenThread; each is listed from its
// creation while anything holds it.
void register_process(const std::shared_ptr<Process>& process);
void register_thread(const std::shared_ptr<Thread>& thread);
std::shared_ptr<Process> find_process(DWORD id);
std::shared_ptr<Thread> find_thread(DWORD id);

// Empties the handle table and gives the process a fresh identity (for a new machine).
void reset();

}  // namespace winsim::kernel
