// Any text as a key's path or a named key: parsing never crashes, and every name it gives is
// one the store can keep: not empty, within Windows' length, without a '\' or a character
// that has no UTF-8 form, and no more of them than keys nest.
#include "winsim/registry/key_path.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void check(const std::vector<std::wstring>& names) {
    if (names.size() > winsim::registry::kMaxDepth) std::abort();
    for (const std::wstring& name : names) {
        if (name.empty() || name.size() > winsim::registry::kMaxKeyName) std::abort();
        for (wchar_t c : name) {
            const auto v = static_cast<std::uint32_t>(c);
            if (c == L'\\' || v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::wstring text;
    for (size_t i = 0; i + 1 < size; i += 2)
        text.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
    if (auto names = winsim::registry::parse_subkey(text)) check(*names);
    if (auto object = winsim::registry::parse_object_name(text)) check(object->names);
    return 0;
}
