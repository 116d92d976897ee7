// How the model answers: a function that gives a value gives a Result, the value or the Windows
// error code it refuses with; one that gives nothing answers the code alone (ERROR_SUCCESS when
// done), as the adapters hand it on.
#pragma once

#include <winsim/api/errors.h>
#include <winsim/api/types.h>

#include <stdexcept>
#include <utility>
#include <variant>

namespace winsim {

// A refusal: a Windows error code, never ERROR_SUCCESS.
struct Refusal {
    DWORD error;
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Refusal refusal) : state_(std::in_place_index<1>, refusal.error) {
        // A refusal that says "done" would read as success to a caller that keeps only the code.
        if (refusal.error == ERROR_SUCCESS) throw std::logic_error("a refusal without an error code");
    }

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }
    // ERROR_SUCCESS when it holds a value.
    DWORD error() const { return has_value() ? DWORD{ERROR_SUCCESS} : std::get<1>(state_); }
    // The refusal, to be handed on by a caller that answers a Result of its own.
    Refusal refusal() const { return {error()}; }

    // Reading the value of a refusal is a fault in winsim: std::bad_variant_access.
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

private:
    std::variant<T, DWORD> state_;
};

}  // namespace winsim
