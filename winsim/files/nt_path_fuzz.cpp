// Any text as a native call's name, alone and below a root folder: reading never crashes, and
// what it accepts is a path of names that CreateFileW's reading gives back unchanged.
#include "winsim/files/path.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using winsim::files::WindowsPath;

void check(const WindowsPath& path) {
    if (path.drive < L'A' || path.drive > L'Z') std::abort();
    for (const auto& name : path.names) {
        if (name.empty() || name == L"." || name == L".." || name.size() > 255) std::abort();
        if (name.find_first_of(L"\\/:") != std::wstring::npos) std::abort();
    }
    // The names are as Windows keeps them: the Win32 reading neither trims nor resolves them.
    const auto again = winsim::files::parse_path(winsim::files::windows_text(path), WindowsPath{});
    if (!again || again->drive != path.drive || again->names != path.names) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::wstring text;
    for (size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
    if (auto alone = winsim::files::parse_nt_path(text, nullptr)) check(*alone);
    const WindowsPath root{L'D', {L"Folder"}};
    if (auto below = winsim::files::parse_nt_path(text, &root)) {
        if (below->names.empty() || below->names[0] != L"Folder") std::abort();
        check(*below);
    }
    return 0;
}
