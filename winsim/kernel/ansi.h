// The one conversion behind every exported ANSI (`...A`) function: its text arguments become wide
// copies for the wide form, and the wide form's text answers are written back in the ANSI code
// page, which is UTF-8 here. Lengths an A function reports count bytes of that text.
#pragma once

#include "winsim/kernel/api_call.h"
#include "winsim/kernel/local_memory.h"
#include "winsim/kernel/utf8.h"

#include <windows.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace winsim::ansi {

// An ANSI text argument as the wide form takes it. NULL stays NULL; ill-formed UTF-8 is refused
// (the caller fails with the error the wide form gives a bad argument) rather than handed on with
// replacement characters, which would name some other file, key or account.
class Arg {
public:
    explicit Arg(const char* text) {
        if (!text) return;
        bool ill_formed = false;
        wide_ = kernel::widen(std::string_view(text), ill_formed);
        ok_ = !ill_formed;
        present_ = true;
    }
    bool ok() const { return ok_; }
    // For the wide form's LPCWSTR (or LPWSTR it does not write to).
    wchar_t* get() { return present_ ? wide_.data() : nullptr; }
    operator const wchar_t*() { return get(); }

private:
    std::wstring wide_;
    bool present_ = false;
    bool ok_ = true;
};

// The text of a wide answer in the ANSI code page.
inline std::string narrow(const wchar_t* text) { return text ? kernel::narrow(std::wstring_view(text)) : std::string(); }
inline std::string narrow(const wchar_t* text, std::size_t length) {
    return kernel::narrow(std::wstring_view(text, length));
}

// Copies `text` and its terminator into a caller's buffer of `room` bytes; false when it does
// not fit (the buffer is then left alone).
inline bool copy_out(const std::string& text, char* buffer, std::size_t room) {
    if (!buffer || room < text.size() + 1) return false;
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return true;
}

// A wide string the wide form handed out in a local block, as ANSI text in a new local block
// (the wide one freed either way); `bytes` gets its length with the terminator. nullptr when no
// memory is left.
inline char* local_narrow(wchar_t* wide, ULONG* bytes = nullptr) {
    const std::string text = narrow(wide);
    local::free(wide);
    auto* out = static_cast<char*>(local::alloc(text.size() + 1, false));
    if (!out) return nullptr;
    std::memcpy(out, text.c_str(), text.size() + 1);
    if (bytes) *bytes = static_cast<ULONG>(text.size() + 1);
    return out;
}

// The byte count of `text` with its terminator, as a DWORD an A function reports.
inline DWORD bytes_with_terminator(const std::string& text) { return static_cast<DWORD>(text.size() + 1); }

// A wide answer of up to `limit` characters fetched by calling `wide(buffer, room_in_out)`, a
// caller of a function that takes its room in characters in and out and fails with
// ERROR_INSUFFICIENT_BUFFER or ERROR_BUFFER_OVERFLOW (setting the room it needs) when short.
// nullopt when the wide form failed for another reason, its last error then set.
template <class Wide>
std::optional<std::wstring> fetch_wide(Wide&& wide) {
    DWORD room = 64;
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::wstring buffer(room, L'\0');
        DWORD inout = room;
        if (wide(buffer.data(), &inout)) {
            buffer.resize(std::wcslen(buffer.c_str()));
            return buffer;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_INSUFFICIENT_BUFFER && error != ERROR_BUFFER_OVERFLOW) return std::nullopt;
        room = inout > room ? inout : room * 2;
    }
    ::SetLastError(ERROR_INTERNAL_ERROR);
    return std::nullopt;
}

// The answer of a function that returns its text's length (GetWindowsDirectory and its kind),
// given `wide(buffer, room)`, its wide form: the byte length without the terminator when the
// caller's `room` bytes hold it, else the bytes needed with the terminator; 0 when the wide form
// failed.
template <class Length, class Wide>
Length sized_copy(char* buffer, Length room, Wide&& wide) {
    const Length needed = wide(nullptr, Length{0});
    if (needed == 0) return 0;
    std::wstring text(needed, L'\0');
    const Length length = wide(text.data(), needed);
    if (length == 0 || length >= needed) return 0;
    const std::string out = narrow(text.c_str(), length);
    if (!copy_out(out, buffer, room)) return static_cast<Length>(out.size() + 1);
    return static_cast<Length>(out.size());
}

}  // namespace winsim::ansi
