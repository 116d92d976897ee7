// The records GetTokenInformation returns, one writer per information class.
#pragma once

#include "winsim/token/token.h"

namespace winsim::token {

// Writes the record of `info_class` into the caller's buffer, every SID, array and ACL it
// points to inside the same buffer. *needed is set to the record's full size whenever the
// class is known. Returns ERROR_SUCCESS, ERROR_INSUFFICIENT_BUFFER (buffer too short or null;
// nothing written), ERROR_NOACCESS (a buffer not aligned for DWORDs), or
// ERROR_INVALID_PARAMETER (a class this token cannot answer).
// The right a handle needs to query `info_class`.
ACCESS_MASK query_access(TOKEN_INFORMATION_CLASS info_class);

// TokenLinkedToken is measured here like any other class (ERROR_NO_SUCH_LOGON_SESSION for a
// token without a partner) but the handle it holds is the caller's to make.
DWORD query_information(const Token& token, TOKEN_INFORMATION_CLASS info_class, void* buffer, DWORD length,
                        DWORD* needed);

}  // namespace winsim::token
