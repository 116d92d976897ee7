// The current-token rule and the sized token query that every security operation shares.
#pragma once

#include <windows.h>

#include "token/owned_buffer.h"

// The thread's impersonation token if the thread has one (opened as self), otherwise the
// process token, both with `access`. Returns NULL when neither opens; otherwise the caller
// owns the handle and closes it with CloseHandle.
HANDLE OpenCurrentToken(HANDLE thread, DWORD access);

// One token information record read with the two-call sizing: `buffer` holds exactly the
// length the system asked for, `filled` says whether the filling call succeeded. When it did
// not, the buffer may hold no record at all (a failed sizing leaves it empty).
class TokenInformation {
public:
    TokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass);

    const ByteBuffer& buffer() const { return buffer_; }
    bool filled() const { return filled_; }

    // The record at the start of the buffer, or nullptr unless the filling call succeeded
    // and the buffer is large enough to hold it.
    template <typename Record>
    const Record* record() const {
        if (!filled_ || buffer_.count() < sizeof(Record)) return nullptr;
        return reinterpret_cast<const Record*>(buffer_.storage());
    }

private:
    ByteBuffer buffer_;
    bool filled_ = false;
};

// Reads `informationClass` of `token` (borrowed) by the two-call sizing.
TokenInformation QueryTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass);
