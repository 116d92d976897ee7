// What each Safer level does to a token (docs/machine.md gives the model level by level).
#pragma once

#include "winsim/token/token.h"

#include <memory>

namespace winsim::safer {

struct LevelToken {
    std::shared_ptr<token::Token> token;  // null for SAFER_LEVELID_DISALLOWED
    DWORD restriction_flags = 0;          // the CreateRestrictedToken flags the level used
};

// The primary token that `level` makes of `source`.
LevelToken compute_level_token(const token::Token& source, DWORD level);

// Whether `result` holds less than `source`: a group, user or privilege taken away or
// weakened, a restricting SID added, or a lower integrity level.
bool is_more_restrictive(const token::Token& result, const token::Token& source);

}  // namespace winsim::safer
