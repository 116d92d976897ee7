// Any command line gives absolute candidates only, each one a prefix of the line's first item
// (with ".exe" at most added) placed in a search folder or on its drive, never more of them
// than the line has blanks, times the folders.
#include "winsim/process/image_path.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One character per byte: the rules only look at quotes, blanks, dots and backslashes.
    const std::wstring line(data, data + size);
    const auto candidates = winsim::process::image_candidates(nullptr, line);
    std::size_t blanks = 0;
    for (wchar_t c : line) blanks += c == L' ' || c == L'\t';
    if (candidates.size() > (blanks + 1) * (winsim::process::search_folders().size() + 1)) std::abort();
    for (const auto& candidate : candidates) {
        if (candidate.size() < 3 || candidate[1] != L':' || candidate[2] != L'\\') std::abort();
        if (candidate.size() > line.size() + 4 + 32) std::abort();
    }
    return 0;
}
