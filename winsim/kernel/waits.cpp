#include "winsim/kernel/waits.h"

#include <winsim/api/kernel.h>
#include <winsim/api/process.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>

#include <unistd.h>

namespace winsim::kernel {

namespace {

// Never destroyed: a thread the program started may still wait or wake while the process
// runs its exit handlers.
std::condition_variable& waiters() {
    static auto* c = new std::condition_variable;
    return *c;
}

}  // namespace

std::mutex& dispatcher_lock() {
    static auto* m = new std::mutex;  // never destroyed, as waiters()
    return *m;
}

void wake_waiters() { waiters().notify_all(); }

const GENERIC_MAPPING& event_mapping() {
    static const GENERIC_MAPPING m{STANDARD_RIGHTS_READ | EVENT_QUERY_STATE,
                                   STANDARD_RIGHTS_WRITE | EVENT_MODIFY_STATE,
                                   STANDARD_RIGHTS_EXECUTE | SYNCHRONIZE, EVENT_ALL_ACCESS};
    return m;
}

const GENERIC_MAPPING& mutex_mapping() {
    static const GENERIC_MAPPING m{STANDARD_RIGHTS_READ | MUTANT_QUERY_STATE, STANDARD_RIGHTS_WRITE,
                                   STANDARD_RIGHTS_EXECUTE | SYNCHRONIZE, MUTEX_ALL_ACCESS};
    return m;
}

const GENERIC_MAPPING& semaphore_mapping() {
    static const GENERIC_MAPPING m{STANDARD_RIGHTS_READ | SEMAPHORE_QUERY_STATE,
                                   STANDARD_RIGHTS_WRITE | SEMAPHORE_MODIFY_STATE,
                                   STANDARD_RIGHTS_EXECUTE | SYNCHRONIZE, SEMAPHORE_ALL_ACCESS};
    return m;
}

const GENERIC_MAPPING& section_mapping() {
    static const GENERIC_MAPPING m{STANDARD_RIGHTS_READ | SECTION_QUERY | SECTION_MAP_READ,
                                   STANDARD_RIGHTS_WRITE | SECTION_MAP_WRITE,
                                   STANDARD_RIGHTS_EXECUTE | SECTION_MAP_EXECUTE, SECTION_ALL_ACCESS};
    return m;
}

bool Event::consume(Thread&) {
    if (!manual_reset) set = false;
    return false;
}

bool Mutex::consume(Thread& waiter) {
    const bool was_abandoned = std::exchange(abandoned, false);
    if (owner != waiter.id) {
        owner = waiter.id;
        count = 0;
        waiter.owned_mutexes.push_back(weak_from_this());
    }
    ++count;
    return was_abandoned;
}

bool Semaphore::consume(Thread&) {
    --count;
    return false;
}

Section::~Section() {
    if (fd >= 0) ::close(fd);
}

DWORD release_mutex(Mutex& mutex, Thread& thread) {
    {
        std::lock_guard guard(dispatcher_lock());
        if (mutex.owner != thread.id || mutex.count == 0) return ERROR_NOT_OWNER;
        if (--mutex.count != 0) return ERROR_SUCCESS;
        mutex.owner = 0;
        std::erase_if(thread.owned_mutexes, [&](const std::weak_ptr<Object>& owned) {
            const auto locked = owned.lock();
            return !locked || locked.get() == &mutex;
        });
    }
    wake_waiters();
    return ERROR_SUCCESS;
}

DWORD release_semaphore(Semaphore& semaphore, LONG count, LONG* previous) {
    {
        std::lock_guard guard(dispatcher_lock());
        // Compared as a difference, so no sum overflows.
        if (count > semaphore.maximum - semaphore.count) return ERROR_TOO_MANY_POSTS;
        if (previous) *previous = semaphore.count;
        semaphore.count += count;
    }
    wake_waiters();
    return ERROR_SUCCESS;
}

void set_event(Event& event, bool set) {
    {
        std::lock_guard guard(dispatcher_lock());
        event.set = set;
    }
    if (set) wake_waiters();
}

void end_thread(Thread& thread, DWORD exit_code) {
    {
        std::lock_guard guard(dispatcher_lock());
        thread.ended = true;
        thread.exit_code = exit_code;
        for (const auto& owned : thread.owned_mutexes) {
            const auto object = owned.lock();
            auto* mutex = static_cast<Mutex*>(object.get());
            if (!mutex || mutex->owner != thread.id) continue;
            mutex->owner = 0;
            mutex->count = 0;
            mutex->abandoned = true;
        }
        thread.owned_mutexes.clear();
    }
    wake_waiters();
}

namespace {

// Counts the machine's stops, under the dispatcher's lock: a thread waiting to start from an
// earlier machine gives up.
std::uint64_t machine_stops = 0;

}  // namespace

DWORD suspend_thread(Thread& thread, const Thread& caller, DWORD& previous) {
    std::unique_lock guard(dispatcher_lock());
    if (thread.ended) return ERROR_ACCESS_DENIED;
    const bool self = &thread == &caller;
    if (thread.hosted && thread.started && !self) return ERROR_NOT_SUPPORTED;
    if (thread.suspend_count >= MAXIMUM_SUSPEND_COUNT) return ERROR_SIGNAL_REFUSED;
    previous = thread.suspend_count++;
    if (self) {
        const std::uint64_t stops = machine_stops;
        waiters().wait(guard, [&] { return thread.suspend_count == 0 || machine_stops != stops; });
    }
    return ERROR_SUCCESS;
}

DWORD resume_thread(Thread& thread, DWORD& previous) {
    {
        std::lock_guard guard(dispatcher_lock());
        previous = thread.suspend_count;
        if (thread.suspend_count == 0 || --thread.suspend_count != 0) return ERROR_SUCCESS;
    }
    wake_waiters();
    return ERROR_SUCCESS;
}

std::uint64_t machine_run() {
    std::lock_guard guard(dispatcher_lock());
    return machine_stops;
}

bool wait_to_start(Thread& thread, std::uint64_t run) {
    std::unique_lock guard(dispatcher_lock());
    const std::uint64_t stops = run;
    waiters().wait(guard, [&] { return thread.suspend_count == 0 || machine_stops != stops; });
    thread.started = machine_stops == stops;
    return thread.started;
}

void release_unstarted_threads() {
    {
        std::lock_guard guard(dispatcher_lock());
        ++machine_stops;
    }
    wake_waiters();
}

DWORD thread_exit_code(const Thread& thread) {
    std::lock_guard guard(dispatcher_lock());
    return thread.exit_code;
}

DWORD wait(std::span<Waitable* const> objects, bool all, DWORD milliseconds, Thread& waiter) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    std::unique_lock guard(dispatcher_lock());
    for (bool timed_out = false;;) {
        if (all) {
            const bool ready = std::all_of(objects.begin(), objects.end(),
                                           [&](const Waitable* object) { return object->signaled(waiter); });
            if (ready) {
                std::size_t abandoned = objects.size();
                for (std::size_t i = 0; i < objects.size(); ++i)
                    if (objects[i]->consume(waiter) && abandoned == objects.size()) abandoned = i;
                return abandoned == objects.size() ? WAIT_OBJECT_0 : WAIT_ABANDONED_0 + DWORD(abandoned);
            }
        } else {
            for (std::size_t i = 0; i < objects.size(); ++i)
                if (objects[i]->signaled(waiter))
                    return (objects[i]->consume(waiter) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + DWORD(i);
        }
        if (timed_out || milliseconds == 0) return WAIT_TIMEOUT;
        if (milliseconds == INFINITE)
            waiters().wait(guard);
        else
            timed_out = waiters().wait_until(guard, deadline) == std::cv_status::timeout;
    }
}

}  // namespace winsim::kernel
