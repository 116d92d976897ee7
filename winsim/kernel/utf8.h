// UTF-8 text of the host (profile, command line, logs) to and from the wide strings of the API.
#pragma once

#include <string>
#include <string_view>

namespace winsim::kernel {

// Ill-formed sequences become U+FFFD, as Windows' own conversions do.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

}  // namespace winsim::kernel
