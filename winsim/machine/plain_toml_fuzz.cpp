// Whatever text the plain reader reads, toml++ reads too, to the same document: the same
// values, kinds, keys and lines in the same order. The profile reader then gives both the
// same profile or the same refusal, since it sees only the document.
#include "winsim/machine/profile.h"
#include "winsim/machine/profile_document.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto plain = winsim::machine::read_plain_document(text);
    if (!plain) return 0;
    const std::string read = winsim::machine::describe(*plain);
    std::string full;
    try {
        full = winsim::machine::describe(winsim::machine::read_toml_document(text));
    } catch (const winsim::machine::ProfileError& error) {
        std::fprintf(stderr, "the plain reader read what toml++ refuses (%s):\n%s", error.what(),
                     read.c_str());
        std::abort();
    }
    if (read != full) {
        std::fprintf(stderr, "the readings differ\n--- plain\n%s--- toml++\n%s", read.c_str(), full.c_str());
        std::abort();
    }
    return 0;
}
