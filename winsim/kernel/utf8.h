// UTF-8 text of the host (profile, command line, log files) to and from the API's wide strings.
// The one decoder of winsim.
#pragma once

#include <string>
#include <string_view>

namespace winsim::kernel {

// Each ill-formed part becomes one U+FFFD, so a bad name stays visible rather than vanishing:
// overlong forms, surrogates and values past U+10FFFF are refused, and a sequence that breaks
// off counts as one bad part up to the byte that broke it (the maximal subpart of Unicode).
std::wstring widen(std::string_view utf8);
// Unpaired surrogates and values past U+10FFFF become U+FFFD.
std::string narrow(std::wstring_view wide);
// The same, setting `ill_formed` when any part was replaced (and leaving it alone otherwise).
std::wstring widen(std::string_view utf8, bool& ill_formed);
std::string narrow(std::wstring_view wide, bool& ill_formed);

}  // namespace winsim::kernel
