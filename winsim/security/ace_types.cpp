#include "winsim/security/ace_types.h"

namespace winsim::security {

namespace {

wchar_t ascii_upper(wchar_t c) {
    return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

}  // namespace

const AceType* ace_type_from_sddl(std::wstring_view letters) {
    if (letters.empty() || letters.size() > 2) return nullptr;
    const wchar_t first = ascii_upper(letters[0]);
    const wchar_t second = letters.size() == 2 ? ascii_upper(letters[1]) : L'\0';
    for (const AceType& t : detail::kAceTypes) {
        if (t.sddl.size() != letters.size() || t.sddl[0] != first) continue;
        if (letters.size() == 1 || t.sddl[1] == second) return &t;
    }
    return nullptr;
}

}  // namespace winsim::security
