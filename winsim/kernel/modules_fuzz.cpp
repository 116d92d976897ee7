// Any text as a module's name or path: refused with one of the errors find() names and no
// module, or a module whose own path finds it again and whose file the name's last part names.
#include "winsim/kernel/modules.h"

#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <string>

namespace {

std::wstring folded(std::wstring text) {
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

void check(const std::wstring& name, winsim::modules::NameRule rule, bool bare_names) {
    HMODULE module = nullptr;
    const DWORD error = winsim::modules::find(name, rule, bare_names, module);
    if (error) {
        if (module || (error != ERROR_MOD_NOT_FOUND && error != ERROR_FILENAME_EXCED_RANGE)) std::abort();
        return;
    }
    if (!winsim::modules::is_module(module)) std::abort();
    const std::wstring path = winsim::modules::path(module);
    HMODULE again = nullptr;
    if (winsim::modules::find(path, rule, false, again) || again != module) std::abort();
    const std::wstring file = folded(path.substr(path.rfind(L'\\') + 1));
    std::wstring last = folded(name.substr(name.rfind(L'\\') + 1));
    if (!last.empty() && last.back() == L'.') last.pop_back();
    if (last != file && last + L".dll" != file) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One character per byte: the rules only look at backslashes, dots, case and the length.
    std::wstring name(data, data + size);
    name.resize(std::wcslen(name.c_str()));
    for (auto rule : {winsim::modules::NameRule::ModuleHandle, winsim::modules::NameRule::LoadLibrary})
        for (bool bare : {true, false}) check(name, rule, bare);
    return 0;
}
