#include "winsim/registry/key_path.h"

#include <winsim/api/errors.h>

#include <algorithm>
#include <array>
#include <cwctype>

namespace winsim::registry {

namespace {

// Names are kept as UTF-8: a character without a UTF-8 form would be stored as U+FFFD and
// two different names would become one.
bool encodable(std::wstring_view text) {
    return std::all_of(text.begin(), text.end(), [](wchar_t c) {
        const auto v = static_cast<std::uint32_t>(c);
        return v != 0 && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF);
    });
}

bool same_folded(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return std::towupper(static_cast<wint_t>(x)) == std::towupper(static_cast<wint_t>(y));
           });
}

}  // namespace

Result<std::vector<std::wstring>> parse_subkey(std::wstring_view text) {
    std::vector<std::wstring> names;
    if (!text.empty() && text.back() == L'\\') text.remove_suffix(1);
    if (text.empty()) return names;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(text.find(L'\\', start), text.size());
        const std::wstring_view name = text.substr(start, end - start);
        if (name.empty() || !encodable(name)) return Refusal{ERROR_BAD_PATHNAME};
        if (name.size() > kMaxKeyName) return Refusal{ERROR_INVALID_PARAMETER};
        if (names.size() == kMaxDepth) return Refusal{ERROR_BAD_PATHNAME};
        names.emplace_back(name);
        if (end == text.size()) return names;
        start = end + 1;
    }
}

Result<ObjectName> parse_object_name(std::wstring_view text) {
    struct Named {
        std::wstring_view name;
        Root root;
    };
    static constexpr std::array<Named, 4> kRoots{{{L"CLASSES_ROOT", Root::ClassesRoot},
                                                  {L"CURRENT_USER", Root::CurrentUser},
                                                  {L"MACHINE", Root::Machine},
                                                  {L"USERS", Root::Users}}};
    const std::size_t split = std::min(text.find(L'\\'), text.size());
    const std::wstring_view first = text.substr(0, split);
    for (const Named& named : kRoots) {
        if (!same_folded(first, named.name)) continue;
        const std::wstring_view rest = split < text.size() ? text.substr(split + 1) : std::wstring_view{};
        // "MACHINE\" alone names the root, as "MACHINE" does; "MACHINE\\x" has an empty name.
        if (split < text.size() && rest.empty()) return ObjectName{named.root, {}};
        auto names = parse_subkey(rest);
        if (!names) return names.refusal();
        return ObjectName{named.root, std::move(*names)};
    }
    return Refusal{ERROR_INVALID_PARAMETER};
}

bool valid_value_name(std::wstring_view name) { return name.size() <= kMaxValueName && encodable(name); }

}  // namespace winsim::registry
