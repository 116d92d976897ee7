// Reference counts of every COM object winsim hands out. An object whose last reference is
// released keeps its storage for a while, so that a release once too often is recorded
// instead of touching freed memory.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace winsim::com {

class Tracked {
public:
    explicit Tracked(const char* interface_name) : interface_name_(interface_name) {}
    virtual ~Tracked() = default;
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;

    ULONG add_reference();
    ULONG release_reference();
    bool alive() const { return count_.load() > 0; }
    const char* interface_name() const { return interface_name_; }
    std::uintptr_t id() const { return reinterpret_cast<std::uintptr_t>(this); }

protected:
    // Drops what the object holds once its last reference is gone.
    virtual void discard() {}

private:
    friend void track(Tracked* object);
    const char* interface_name_;
    std::atomic<ULONG> count_{1};
};

// Takes ownership of a new object, which starts with one reference.
void track(Tracked* object);

template <class T, class... Args>
T* make_object(Args&&... args) {
    T* object = new T(std::forward<Args>(args)...);
    track(object);
    return object;
}

struct ReleaseEvent {
    std::string interface_name;
    std::uintptr_t object = 0;
    ULONG remaining = 0;  // the count after the release
};

// Every Release the program made, oldest first (the most recent few thousand).
std::vector<ReleaseEvent> release_log();
// Releases and AddRefs made on objects that had no reference left: "ISWbemServices 0x…".
std::vector<std::string> misuses();
std::size_t live_objects();

// Frees every object and forgets the logs (a fresh machine).
void reset_tracker();

}  // namespace winsim::com

namespace winsim::com {
// Records a misuse that Windows would not survive (a freed or foreign BSTR, say).
void record_misuse(std::string what);
}  // namespace winsim::com
