// Events, mutexes, semaphores and sections, and waiting for objects.
#pragma once

#include "winsim/kernel/objects.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

namespace winsim::kernel {

// The lock over every waitable object's state.
std::mutex& dispatcher_lock();
// Wakes the waiters after a change made under the dispatcher's lock.
void wake_waiters();

// The rights of these objects and what their generic rights mean.
const GENERIC_MAPPING& event_mapping();
const GENERIC_MAPPING& mutex_mapping();
const GENERIC_MAPPING& semaphore_mapping();
const GENERIC_MAPPING& section_mapping();

// A named object keeps its name for NtQueryObject and the namespace; empty when unnamed.
struct NamedObject : SecuredObject {
    std::wstring name;
};

struct Event : NamedObject, Waitable {
    bool manual_reset = false;
    bool set = false;  // under the dispatcher's lock
    const char* type_name() const override { return "event"; }
    const GENERIC_MAPPING& mapping() const override { return event_mapping(); }
    bool signaled(const Thread&) const override { return set; }
    bool consume(Thread&) override;
};

struct Mutex : NamedObject, Waitable, std::enable_shared_from_this<Mutex> {
    // Under the dispatcher's lock: the owning thread (0 for none), how often it holds it, and
    // whether its last owner ended holding it.
    DWORD owner = 0;
    DWORD count = 0;
    bool abandoned = false;
    const char* type_name() const override { return "mutex"; }
    const GENERIC_MAPPING& mapping() const override { return mutex_mapping(); }
    bool signaled(const Thread& waiter) const override { return owner == 0 || owner == waiter.id; }
    bool consume(Thread& waiter) override;
};

struct Semaphore : NamedObject, Waitable {
    LONG maximum = 1;
    LONG count = 0;  // under the dispatcher's lock
    const char* type_name() const override { return "semaphore"; }
    const GENERIC_MAPPING& mapping() const override { return semaphore_mapping(); }
    bool signaled(const Thread&) const override { return count > 0; }
    bool consume(Thread&) override;
};

// Memory backed by the paging file, shared by every view of it.
struct Section : NamedObject {
    ~Section() override;
    int fd = -1;  // an anonymous host file of `size` bytes, or the file the section is made of
    ULONGLONG size = 0;
    DWORD protection = 0;
    std::shared_ptr<const void> file_mark;  // a file's section: marks the file mapped while it lives
    const char* type_name() const override { return "section"; }
    const GENERIC_MAPPING& mapping() const override { return section_mapping(); }
};

// Releases the mutex the thread owns: ERROR_NOT_OWNER when it does not.
DWORD release_mutex(Mutex& mutex, Thread& thread);
// ERROR_TOO_MANY_POSTS (and no change) past the maximum.
DWORD release_semaphore(Semaphore& semaphore, LONG count, LONG* previous);
void set_event(Event& event, bool set);

// The end of a hosted thread: it is signaled, and the mutexes it holds are abandoned.
void end_thread(Thread& thread, DWORD exit_code);
// Under the dispatcher's lock: STILL_ACTIVE until the thread ends.
DWORD thread_exit_code(const Thread& thread);

// SuspendThread and ResumeThread: ERROR_SUCCESS and the count before, or the error, changing
// nothing: ERROR_SIGNAL_REFUSED at MAXIMUM_SUSPEND_COUNT, ERROR_ACCESS_DENIED for an ended
// thread, ERROR_NOT_SUPPORTED for another hosted thread already running its routine (a host
// thread cannot be stopped mid-way). A thread that suspends itself waits here until resumed.
DWORD suspend_thread(Thread& thread, const Thread& caller, DWORD& previous);
DWORD resume_thread(Thread& thread, DWORD& previous);
// Which run of the machine this is, taken when a hosted thread is made. Its start waits until
// its suspend count is 0 (true) or that run ends (false, release_unstarted_threads), in which
// case its routine must not run.
std::uint64_t machine_run();
bool wait_to_start(Thread& thread, std::uint64_t run);
// Lets every hosted thread still suspended before its start end without running.
void release_unstarted_threads();

// Waits for one (`all` false) or all of the objects: WAIT_OBJECT_0 or WAIT_ABANDONED_0 plus an
// index, or WAIT_TIMEOUT. `milliseconds` may be INFINITE.
DWORD wait(std::span<Waitable* const> objects, bool all, DWORD milliseconds, Thread& waiter);

}  // namespace winsim::kernel
