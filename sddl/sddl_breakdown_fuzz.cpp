// Any text, however malformed, is broken down without a crash, a hang or a leak; out_of_range
// is how the printer reports ACL text that holds no ACE where one must follow.
#include "sddl/sddl_breakdown.h"

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <stdexcept>
#include <string>

namespace {

class NullBuffer : public std::wstreambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char_type*, std::streamsize count) override { return count; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One character per byte: the text's structure is all in ASCII, which the fuzzer then
    // reaches at once; the other characters are only ever matched as "any character".
    const std::wstring text(data, data + size);
    static NullBuffer sink;
    std::wstreambuf* const previous = std::wcout.rdbuf(&sink);
    try {
        PrintSddlBreakdown(text);
    } catch (const std::out_of_range&) {
    }
    std::wcout.rdbuf(previous);
    return 0;
}
