// Any text as a path: parsing never crashes, and what it finds always lies inside its drive's
// folder, never behind a link.
#include "winsim/files/host_tree.h"
#include "winsim/files/path.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const fs::path& tree() {
    static const fs::path root = [] {
        std::string pattern = (fs::temp_directory_path() / "winsim-path-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        const fs::path made = pattern;
        fs::create_directories(made / "drives" / "C" / "Windows");
        fs::create_directories(made / "outside");
        std::ofstream(made / "drives" / "C" / "Windows" / "Notepad.exe") << "MZ";
        fs::create_directory_symlink(made / "outside", made / "drives" / "C" / "Out");
        return made;
    }();
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::wstring text;
    for (size_t i = 0; i + 1 < size; i += 2)
        text.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
    const winsim::files::WindowsPath current{L'C', {L"Windows"}};
    auto parsed = winsim::files::parse_path(text, current);
    if (!parsed) return 0;
    const winsim::files::WindowsPath* path = &*parsed;
    auto found = winsim::files::locate(tree() / "drives", *path);
    if (!found) return 0;
    const winsim::files::Located* at = &*found;
    const fs::path drive = tree() / "drives" / std::string(1, static_cast<char>(path->drive));
    const std::string host = at->host.lexically_normal().string();
    if (host.compare(0, drive.string().size(), drive.string()) != 0) std::abort();
    if (at->host.lexically_normal() != at->host) std::abort();  // no . or .. left in it
    for (fs::path p = drive; const auto& name : at->names) {
        p /= name;
        std::error_code ignored;
        if (fs::is_symlink(p, ignored)) std::abort();
    }
    return 0;
}
