// The host's UTF-8 text and the API's wide strings; the conversions live with the kernel so
// that every area's logs can use them.
#pragma once

#include "winsim/kernel/utf8.h"

namespace winsim::machine {

using kernel::narrow;
using kernel::widen;

}  // namespace winsim::machine
