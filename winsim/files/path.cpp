#include "winsim/files/path.h"

#include "winsim/kernel/utf8.h"
#include "winsim/lsa/names.h"

#include <winsim/api/errors.h>

#include <array>

namespace winsim::files {

namespace {

constexpr std::size_t kMaxName = 255;

bool forbidden(wchar_t c) {
    return c < 0x20 || std::wstring_view(L"<>\"|?*").find(c) != std::wstring_view::npos;
}

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool is_code_point(wchar_t c) {
    const auto code = static_cast<char32_t>(c);
    return code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
}

// CON, NUL and the like name devices in every folder, with or without an extension.
bool is_device_name(std::wstring_view name) {
    std::wstring_view base = name.substr(0, name.find(L'.'));
    while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
    static constexpr std::array<std::wstring_view, 4> kPlain = {L"CON", L"PRN", L"AUX", L"NUL"};
    for (auto device : kPlain)
        if (lsa::equal_names(base, device)) return true;
    if (base.size() == 4 && base[3] >= L'1' && base[3] <= L'9') {
        const std::wstring_view stem = base.substr(0, 3);
        return lsa::equal_names(stem, L"COM") || lsa::equal_names(stem, L"LPT");
    }
    return false;
}

// Windows drops one trailing dot from every name, and all trailing dots and spaces from the
// last one; what still ends in either cannot be a name it keeps.
DWORD trimmed(std::wstring& name, bool last) {
    if (last) {
        while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.pop_back();
    } else if (!name.empty() && name.back() == L'.') {
        name.pop_back();
    }
    if (name.empty() || name.back() == L'.' || name.back() == L' ') return ERROR_INVALID_NAME;
    if (name.size() > kMaxName || is_device_name(name)) return ERROR_INVALID_NAME;
    return ERROR_SUCCESS;
}

// A name as a native call gives it, which nothing trims or resolves.
bool keepable_as_written(std::wstring_view name) {
    if (name.empty() || name == L"." || name == L"..") return false;
    for (wchar_t c : name)
        if (forbidden(c) || c == L'/' || c == L':' || !is_code_point(c)) return false;
    if (name.back() == L'.' || name.back() == L' ') return false;
    return name.size() <= kMaxName && !is_device_name(name);
}

// The names of `rest`, split at each backslash; one trailing backslash marks a folder.
DWORD append_names(std::wstring_view rest, WindowsPath& out) {
    if (!rest.empty() && rest.back() == L'\\') {
        out.trailing_separator = true;
        rest.remove_suffix(1);
        if (rest.empty()) return out.names.empty() ? ERROR_SUCCESS : ERROR_INVALID_NAME;
    }
    while (true) {
        const std::size_t end = rest.find(L'\\');
        const std::wstring_view name = rest.substr(0, end);
        if (!keepable_as_written(name)) return ERROR_INVALID_NAME;
        out.names.emplace_back(name);
        if (end == std::wstring_view::npos) return ERROR_SUCCESS;
        rest.remove_prefix(end + 1);
    }
}

// The next name of `rest` into `part`; true when a backslash followed it.
bool take_name(std::wstring_view& rest, std::wstring_view& part) {
    const std::size_t end = rest.find(L'\\');
    part = rest.substr(0, end);
    rest = end == std::wstring_view::npos ? std::wstring_view{} : rest.substr(end + 1);
    return end != std::wstring_view::npos;
}

}  // namespace

Result<WindowsPath> parse_nt_path(std::wstring_view name, const WindowsPath* root) {
    if (root) {
        if (!name.empty() && name.front() == L'\\') return Refusal{ERROR_INVALID_NAME};
        WindowsPath out = *root;
        out.trailing_separator = false;
        if (!name.empty())
            if (DWORD error = append_names(name, out)) return Refusal{error};
        return out;
    }
    if (name.empty() || name.front() != L'\\') return Refusal{ERROR_BAD_PATHNAME};
    // What the object namespace holds here: its folders of drive links, and the drives in them.
    const auto absent = [](bool on_the_way) {
        return Refusal{on_the_way ? DWORD{ERROR_PATH_NOT_FOUND} : DWORD{ERROR_FILE_NOT_FOUND}};
    };
    std::wstring_view rest = name.substr(1);
    std::wstring_view folder;
    const bool past_folder = take_name(rest, folder);
    if (folder.empty()) return Refusal{ERROR_INVALID_NAME};
    const bool links = lsa::equal_names(folder, L"??") || lsa::equal_names(folder, L"DosDevices") ||
                       lsa::equal_names(folder, L"GLOBAL??");
    if (!links) return absent(past_folder);
    if (!past_folder) return Refusal{ERROR_ACCESS_DENIED};  // the folder of links, no file
    std::wstring_view drive;
    const bool past_drive = take_name(rest, drive);
    if (drive.empty()) return Refusal{ERROR_INVALID_NAME};
    const bool is_drive = drive.size() == 2 && drive[1] == L':' &&
                          ((drive[0] >= L'A' && drive[0] <= L'Z') || (drive[0] >= L'a' && drive[0] <= L'z'));
    if (!is_drive) return absent(past_drive);
    if (!past_drive) return Refusal{ERROR_ACCESS_DENIED};  // the volume itself, which is not modelled
    WindowsPath out;
    out.drive = static_cast<wchar_t>(drive[0] & ~0x20);
    if (rest.empty()) {
        out.trailing_separator = true;  // "\??\C:\", the root
        return out;
    }
    if (DWORD error = append_names(rest, out)) return Refusal{error};
    return out;
}

Result<WindowsPath> parse_path(std::wstring_view path, const WindowsPath& current) {
    if (path.empty()) return Refusal{ERROR_PATH_NOT_FOUND};
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
        // \\?\ and \\.\ reach the object namespace, which is not modelled; the rest is UNC.
        if (path.size() >= 3 && (path[2] == L'?' || path[2] == L'.')) return Refusal{ERROR_INVALID_NAME};
        return Refusal{ERROR_BAD_NETPATH};
    }
    for (wchar_t c : path)
        if (forbidden(c) || !is_code_point(c)) return Refusal{ERROR_INVALID_NAME};

    WindowsPath out;
    std::wstring_view rest = path;
    const bool has_drive = path.size() >= 2 && path[1] == L':' &&
                           ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
    if (has_drive) {
        out.drive = static_cast<wchar_t>(path[0] & ~0x20);
        rest = path.substr(2);
        // "D:name" is relative to the current folder only when that is on D:.
        if ((rest.empty() || !is_separator(rest[0])) && out.drive == current.drive) out.names = current.names;
    } else {
        out.drive = current.drive;
        if (!is_separator(rest[0])) out.names = current.names;
    }
    // Any other colon opens an alternate data stream.
    if (rest.find(L':') != std::wstring_view::npos) return Refusal{ERROR_INVALID_NAME};

    std::vector<std::wstring> parts;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = start;
        while (end < rest.size() && !is_separator(rest[end])) ++end;
        if (end > start) parts.emplace_back(rest.substr(start, end - start));
        start = end + 1;
    }
    out.trailing_separator = !rest.empty() && is_separator(rest.back());

    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::wstring& name = parts[i];
        if (name == L".") continue;
        if (name == L"..") {
            if (!out.names.empty()) out.names.pop_back();  // Windows stops ".." at the root
            continue;
        }
        const bool last = i + 1 == parts.size() && !out.trailing_separator;
        if (DWORD error = trimmed(name, last)) return Refusal{error};
        out.names.push_back(std::move(name));
    }
    return out;
}

std::wstring windows_text(const WindowsPath& path) {
    std::wstring text{path.drive, L':', L'\\'};
    for (std::size_t i = 0; i < path.names.size(); ++i) text += (i ? L"\\" : L"") + path.names[i];
    return text;
}

std::string host_name(std::wstring_view name) { return kernel::narrow(name); }

}  // namespace winsim::files
