#include "winsim/process/image_path.h"

namespace winsim::process {

namespace {

bool is_blank(wchar_t c) { return c == L' ' || c == L'\t'; }

bool is_absolute(std::wstring_view path) {
    return path.size() >= 3 && path[1] == L':' && path[2] == L'\\' &&
           ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
}

// ".exe" for a file name without an extension; a name ending in a dot asks for none.
std::wstring with_default_extension(std::wstring name) {
    if (name.empty()) return name;
    const auto file_start = name.find_last_of(L"\\/:");
    const std::wstring_view file =
        std::wstring_view(name).substr(file_start == std::wstring::npos ? 0 : file_start + 1);
    if (!file.empty() && file.back() == L'.') {
        name.pop_back();
        return name;
    }
    if (file.find(L'.') == std::wstring_view::npos) name += L".exe";
    return name;
}

void add_once(std::vector<std::wstring>& out, std::wstring path) {
    for (const auto& seen : out) {
        if (seen == path) return;
    }
    out.push_back(std::move(path));
}

std::wstring with_backslashes(std::wstring name) {
    for (wchar_t& c : name)
        if (c == L'/') c = L'\\';
    return name;
}

wchar_t upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

// `name` made absolute against the folder `current`, as Windows completes a partial path.
std::wstring completed(const std::wstring& name, std::wstring_view current) {
    if (is_absolute(name)) return name;
    std::wstring folder(current);
    if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    if (name.front() == L'\\') return folder.substr(0, 2) + name;
    if (name.size() >= 2 && name[1] == L':') {
        // "D:name" is relative to the current folder only when that is on D:.
        if (!folder.empty() && upper(name[0]) == upper(folder[0])) return folder + L"\\" + name.substr(2);
        return name.substr(0, 2) + L"\\" + name.substr(2);
    }
    return folder + L"\\" + name;
}

void add_located(std::vector<std::wstring>& out, const std::wstring& given, std::wstring_view current,
                 const std::vector<std::wstring>& folders) {
    if (given.empty()) return;
    const std::wstring name = with_backslashes(given);
    add_once(out, completed(name, current));
    const bool names_its_folder = name.front() == L'\\' || (name.size() >= 2 && name[1] == L':');
    if (!names_its_folder)
        for (const auto& folder : folders) add_once(out, folder + L"\\" + name);
}

}  // namespace

const std::vector<std::wstring>& search_folders() {
    static const std::vector<std::wstring> folders = {L"C:\\Windows\\System32", L"C:\\Windows\\System",
                                                      L"C:\\Windows"};
    return folders;
}

std::vector<std::wstring> image_candidates(const wchar_t* application_name, std::wstring_view command_line,
                                           std::wstring_view current_directory,
                                           const std::vector<std::wstring>& folders) {
    std::vector<std::wstring> out;
    if (application_name) {
        // A partial application name is completed, never searched for.
        if (*application_name) out.push_back(completed(with_backslashes(application_name), current_directory));
        return out;
    }
    std::size_t start = 0;
    while (start < command_line.size() && is_blank(command_line[start])) ++start;
    const std::wstring_view line = command_line.substr(start);
    if (!line.empty() && line.front() == L'"') {
        const auto close = line.find(L'"', 1);
        const auto quoted =
            line.substr(1, close == std::wstring_view::npos ? std::wstring_view::npos : close - 1);
        add_located(out, with_default_extension(std::wstring(quoted)), current_directory, folders);
        return out;
    }
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (is_blank(line[i]) && i > 0 && !is_blank(line[i - 1]))
            add_located(out, with_default_extension(std::wstring(line.substr(0, i))), current_directory, folders);
    }
    std::size_t end = line.size();
    while (end > 0 && is_blank(line[end - 1])) --end;
    if (end > 0)
        add_located(out, with_default_extension(std::wstring(line.substr(0, end))), current_directory, folders);
    return out;
}

}  // namespace winsim::process
