#include "winsim/com/tracker.h"

#include "winsim/kernel/resources.h"

#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace winsim::com {

namespace {

// Enough to outlast any reference a program might still misuse, bounded so that a long run
// does not keep every object it ever made.
constexpr std::size_t kKeptReleased = 4096;
constexpr std::size_t kKeptEvents = 4096;

struct State {
    std::mutex lock;
    std::map<std::uintptr_t, std::unique_ptr<Tracked>> live;
    std::deque<std::unique_ptr<Tracked>> released;
    std::deque<ReleaseEvent> events;
    std::vector<std::string> misuses;
};

State& state() {
    static State s;
    return s;
}

// The bookkeeping below runs inside AddRef and Release, which cannot fail: memory too short
// for a note loses the note, never the count.
void note_misuse(State& s, std::string what) noexcept {
    // A program that misuses in a loop gets its first few hundred reported.
    constexpr std::size_t kKeptMisuses = 256;
    if (s.misuses.size() >= kKeptMisuses) return;
    try {
        s.misuses.push_back(std::move(what));
    } catch (...) {}
}

std::string describe_count(const Tracked& object, ULONG count) {
    return std::string(object.interface_name()) + ", " + std::to_string(count) +
           (count == 1 ? " reference" : " references");
}

std::string name_of(const Tracked& object) {
    char id[32];
    std::snprintf(id, sizeof id, " 0x%llx", static_cast<unsigned long long>(object.id()));
    return object.interface_name() + std::string(id);
}

void note_count(const Tracked& object, ULONG count) noexcept {
    try {
        resources::acquire(resources::Kind::ComReference, object.id(), describe_count(object, count));
    } catch (...) {}
}

void note_release(State& s, const Tracked& object, ULONG count) noexcept {
    try {
        s.events.push_back({object.interface_name(), object.id(), count});
        if (s.events.size() > kKeptEvents) s.events.pop_front();
    } catch (...) {}
}

}  // namespace

void track(Tracked* object) {
    std::unique_ptr<Tracked> owned(object);
    auto& s = state();
    std::lock_guard guard(s.lock);
    s.live.emplace(object->id(), std::move(owned));
    note_count(*object, 1);
}

ULONG Tracked::add_reference() {
    auto& s = state();
    std::lock_guard guard(s.lock);
    ULONG count = count_.load();
    if (count == 0) {
        try {
            note_misuse(s, "AddRef on " + name_of(*this) + " after its last release");
        } catch (...) {}
        return 0;
    }
    count_.store(++count);
    note_count(*this, count);
    return count;
}

ULONG Tracked::release_reference() {
    std::unique_ptr<Tracked> finished;
    {
        auto& s = state();
        std::lock_guard guard(s.lock);
        ULONG count = count_.load();
        if (count == 0) {
            try {
                note_misuse(s, "Release on " + name_of(*this) + " once too often");
            } catch (...) {}
            return 0;
        }
        count_.store(--count);
        note_release(s, *this, count);
        if (count > 0) {
            note_count(*this, count);
            return count;
        }
        resources::release(resources::Kind::ComReference, id());
        auto it = s.live.find(id());
        if (it != s.live.end()) {
            try {
                s.released.push_back(std::move(it->second));
                s.live.erase(it);
            } catch (...) {
                // Left among the live ones with no reference: kept until the next reset.
            }
        }
        if (s.released.size() > kKeptReleased) {
            finished = std::move(s.released.front());
            s.released.pop_front();
        }
    }
    discard();
    return 0;  // `finished` is an older object, never this one
}

std::vector<ReleaseEvent> release_log() {
    auto& s = state();
    std::lock_guard guard(s.lock);
    return {s.events.begin(), s.events.end()};
}

std::vector<std::string> misuses() {
    auto& s = state();
    std::lock_guard guard(s.lock);
    return s.misuses;
}

std::size_t live_objects() {
    auto& s = state();
    std::lock_guard guard(s.lock);
    return s.live.size();
}

void reset_tracker() {
    std::map<std::uintptr_t, std::unique_ptr<Tracked>> live;
    std::deque<std::unique_ptr<Tracked>> released;
    {
        auto& s = state();
        std::lock_guard guard(s.lock);
        live.swap(s.live);
        released.swap(s.released);
        s.events.clear();
        s.misuses.clear();
    }
    // Freed outside the lock: an object's destructor may release what it holds.
}

}  // namespace winsim::com

namespace winsim::com {
void record_misuse(std::string what) {
    auto& s = state();
    std::lock_guard guard(s.lock);
    note_misuse(s, std::move(what));
}
}  // namespace winsim::com
