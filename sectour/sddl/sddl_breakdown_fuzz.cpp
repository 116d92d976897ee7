// Any text, however malformed, is broken down without a crash, a hang or a leak; out_of_range
// is how the printer reports ACL text that holds no ACE where one must follow.
#include "sddl/sddl_breakdown.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "tests/support/program_testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One character per byte: the text's structure is all in ASCII, which the fuzzer then
    // reaches at once; the other characters are only ever matched as "any character".
    const std::wstring text(data, data + size);
    static program_testing::DiscardingBuffer sink;
    const program_testing::ConsoleRedirect quiet(&sink);
    try {
        PrintSddlBreakdown(text);
    } catch (const std::out_of_range&) {}
    return 0;
}
