#include "winsim/machine/image_files.h"

#include "winsim/lsa/text.h"
#include "winsim/machine/utf8.h"
#include "winsim/security/sddl.h"

#include <optional>
#include <system_error>
#include <vector>

namespace winsim::machine {

namespace {

namespace fs = std::filesystem;

// "C:\a\b" as its drive letter and parts; empty for a path that is not absolute or that has
// an empty, "." or ".." part (it could leave its drive).
struct WindowsPath {
    wchar_t drive = 0;
    std::vector<std::wstring> parts;
};

std::optional<WindowsPath> split(std::wstring_view path) {
    if (path.size() < 3 || path[1] != L':' || path[2] != L'\\') return std::nullopt;
    const wchar_t letter = path[0];
    if (!((letter >= L'A' && letter <= L'Z') || (letter >= L'a' && letter <= L'z'))) return std::nullopt;
    WindowsPath out{static_cast<wchar_t>(letter & ~0x20), {}};
    std::wstring_view rest = path.substr(3);
    while (!rest.empty()) {
        const auto end = rest.find(L'\\');
        const auto part = rest.substr(0, end);
        if (part.empty() || part == L"." || part == L"..") return std::nullopt;
        out.parts.emplace_back(part);
        rest = end == std::wstring_view::npos ? std::wstring_view() : rest.substr(end + 1);
    }
    return out;
}

bool same_parts(const WindowsPath& a, const WindowsPath& b, std::size_t count) {
    if (a.drive != b.drive || a.parts.size() < count || b.parts.size() < count) return false;
    for (std::size_t i = 0; i < count; ++i) {
        if (!lsa::equal_names(a.parts[i], b.parts[i])) return false;
    }
    return true;
}

// The host entry in `folder` whose name matches `part` case-insensitively; links are never
// followed.
std::optional<fs::path> match(const fs::path& folder, const std::wstring& part) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (lsa::equal_names(widen(it->path().filename().string()), part)) return it->path();
    }
    return std::nullopt;
}

process::ImageFile missing(bool folder_known) {
    return {static_cast<DWORD>(folder_known ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND), std::nullopt};
}

class DriveImageFiles : public process::ImageFiles {
public:
    DriveImageFiles(fs::path drives, const Profile& profile) : drives_(std::move(drives)) {
        for (const auto& file : profile.files) {
            auto path = split(widen(file.path));
            if (!path) continue;
            std::optional<security::SecurityDescriptor> descriptor;
            if (file.sddl) {
                auto parsed = security::sddl::parse(widen(*file.sddl));
                if (auto* sd = std::get_if<security::SecurityDescriptor>(&parsed))
                    descriptor = std::move(*sd);
            }
            entries_.push_back({std::move(*path), file.directory, std::move(descriptor)});
        }
    }

    process::ImageFile find(std::wstring_view text) const override {
        const auto path = split(text);
        if (!path || path->parts.empty()) return {ERROR_INVALID_NAME, std::nullopt};
        const std::size_t depth = path->parts.size();
        bool folder_known = depth == 1 && drive_known(path->drive);
        for (const auto& entry : entries_) {
            if (entry.path.parts.size() == depth && same_parts(entry.path, *path, depth)) {
                // A folder is no program.
                if (entry.directory) return {ERROR_ACCESS_DENIED, std::nullopt};
                return {ERROR_SUCCESS, entry.descriptor};
            }
            if (same_parts(entry.path, *path, depth - 1)) folder_known = true;
        }
        return find_on_host(*path, folder_known);
    }

private:
    struct Entry {
        WindowsPath path;
        bool directory = false;
        std::optional<security::SecurityDescriptor> descriptor;
    };

    bool drive_known(wchar_t drive) const {
        std::error_code error;
        if (fs::is_directory(drives_ / std::string(1, static_cast<char>(drive)), error)) return true;
        for (const auto& entry : entries_) {
            if (entry.path.drive == drive) return true;
        }
        return false;
    }

    process::ImageFile find_on_host(const WindowsPath& path, bool folder_known) const {
        fs::path here = drives_ / std::string(1, static_cast<char>(path.drive));
        std::error_code error;
        for (std::size_t i = 0; i < path.parts.size(); ++i) {
            const bool last = i + 1 == path.parts.size();
            if (fs::symlink_status(here, error).type() != fs::file_type::directory) {
                return missing(folder_known);
            }
            const auto next = match(here, path.parts[i]);
            if (!next) return missing(last || folder_known);
            here = *next;
        }
        const auto type = fs::symlink_status(here, error).type();
        if (type == fs::file_type::regular) return {ERROR_SUCCESS, std::nullopt};
        if (type == fs::file_type::directory) return {ERROR_ACCESS_DENIED, std::nullopt};
        return missing(true);
    }

    fs::path drives_;
    std::vector<Entry> entries_;
};

}  // namespace

std::shared_ptr<const process::ImageFiles> drive_image_files(const fs::path& drives, const Profile& profile) {
    return std::make_shared<DriveImageFiles>(drives, profile);
}

}  // namespace winsim::machine
