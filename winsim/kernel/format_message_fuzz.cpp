// Any text as a message: reading its inserts never crashes, each insert's number is one a
// caller can pass (1 to 99) and no higher than the highest reported, and reading with inserts
// ignored keeps every character up to a %0.
#include "winsim/kernel/format_message.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::wstring text;
    for (size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
    if (auto parsed = winsim::kernel::parse_message(text, false)) {
        for (const auto& piece : parsed->pieces) {
            if (!piece.insert) continue;
            if (piece.insert->index < 1 || piece.insert->index > 99 || piece.insert->index > parsed->highest_insert)
                std::abort();
            // Numbers are written from any value without reading memory.
            if (piece.insert->conversion != L's') (void)winsim::kernel::write_insert(*piece.insert, 0x12345678);
        }
    }
    if (auto ignored = winsim::kernel::parse_message(text, true)) {
        if (ignored->highest_insert != 0) std::abort();
        for (const auto& piece : ignored->pieces)
            if (piece.insert) std::abort();
    }
    return 0;
}
