// Any text as an object name: the key is refused or lies in one of the two folders, keeps
// the name past its prefix, and holds no further backslash.
#include "winsim/kernel/names.h"

#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One character per byte: the rules only look at backslashes, the prefixes and the length.
    std::wstring name(data, data + size);
    name.resize(std::wcslen(name.c_str()));  // the caller's text ends at its terminator
    DWORD error = 0;
    const std::wstring key = winsim::kernel::object_key(name.c_str(), error);
    if (error) {
        if (!key.empty()) std::abort();
        return 0;
    }
    const bool local = key.rfind(L"Local\\", 0) == 0;
    if (!local && key.rfind(L"Global\\", 0) != 0) std::abort();
    const std::wstring rest = key.substr(local ? 6 : 7);
    if (rest.find(L'\\') != std::wstring::npos || rest.size() > name.size()) std::abort();
    if (name.size() < rest.size() || name.compare(name.size() - rest.size(), rest.size(), rest) != 0)
        std::abort();
    return 0;
}
