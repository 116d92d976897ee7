// Any profile text is either refused with one line naming its place, or read into a profile
// the machine can boot on.
#include "winsim/machine/machine.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        winsim::machine::parse_profile(text);
    } catch (const winsim::machine::ProfileError& error) {
        const std::string what = error.what();
        if (what.rfind("machine.toml:", 0) != 0 || error.line() < 1 || what.find('\n') != std::string::npos) {
            std::fprintf(stderr, "malformed refusal: %s\n", what.c_str());
            std::abort();
        }
    }
    return 0;
}
