#include "winsim/machine/windows_folders.h"

#include "winsim/files/path.h"
#include "winsim/kernel/utf8.h"
#include "winsim/lsa/accounts.h"
#include "winsim/lsa/names.h"
#include "winsim/security/sddl.h"

#include <algorithm>
#include <cwctype>
#include <variant>

namespace winsim::machine {

namespace {

#define WINSIM_TRUSTED_INSTALLER L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"

// The system drive's root as setup leaves it: anyone signed in may make a folder there and
// modify what they make below, but not add files to the root itself.
constexpr wchar_t kRootSddl[] =
    L"O:" WINSIM_TRUSTED_INSTALLER L"G:" WINSIM_TRUSTED_INSTALLER
    L"D:PAI(A;OICIIO;SDGXGWGR;;;AU)(A;;LC;;;AU)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

// Windows' and the programs' folders belong to TrustedInstaller; SYSTEM and the administrators
// may modify the folder itself but not change its descriptor, and own what they make below.
constexpr wchar_t kSystemFolderSddl[] =
    L"O:" WINSIM_TRUSTED_INSTALLER L"G:" WINSIM_TRUSTED_INSTALLER
    L"D:PAI(A;;FA;;;" WINSIM_TRUSTED_INSTALLER L")(A;CIIO;GA;;;" WINSIM_TRUSTED_INSTALLER L")"
    L"(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)(A;OICIIO;GA;;;BA)"
    L"(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)"
    L"(A;;0x1200a9;;;AC)(A;OICIIO;GXGR;;;AC)(A;;0x1200a9;;;S-1-15-2-2)(A;OICIIO;GXGR;;;S-1-15-2-2)";

constexpr wchar_t kUsersSddl[] =
    L"O:SYG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)"
    L"(A;;0x1200a9;;;WD)(A;OICIIO;GXGR;;;WD)";

#undef WINSIM_TRUSTED_INSTALLER

struct Folder {
    const wchar_t* path;
    const wchar_t* sddl;
};

// Parents before children, as the drives lay them.
constexpr Folder kFolders[] = {
    {L"C:\\", kRootSddl},
    {L"C:\\Windows", kSystemFolderSddl},
    {L"C:\\Windows\\System32", kSystemFolderSddl},
    {L"C:\\Program Files", kSystemFolderSddl},
    {L"C:\\Users", kUsersSddl},
};

// A path as NTFS compares it.
files::WindowsPath folded(files::WindowsPath path) {
    path.trailing_separator = false;
    for (auto& name : path.names) name = lsa::folded_name(std::move(name));
    return path;
}

bool is_below(const files::WindowsPath& path, const files::WindowsPath& folder) {
    return path.drive == folder.drive && path.names.size() > folder.names.size() &&
           std::equal(folder.names.begin(), folder.names.end(), path.names.begin());
}

security::SecurityDescriptor descriptor_of(const std::wstring& sddl) {
    return std::get<security::SecurityDescriptor>(security::sddl::parse(sddl));
}

std::vector<files::PlacedFile> windows_folders(const std::optional<ProfileOwner>& logon_user) {
    // The table's texts are constants that parse, read once.
    static const std::vector<files::PlacedFile> fixed = [] {
        std::vector<files::PlacedFile> folders;
        for (const Folder& folder : kFolders) {
            folders.push_back({*files::parse_path(folder.path, files::WindowsPath{}),
                               descriptor_of(folder.sddl), true, {}});
        }
        return folders;
    }();
    std::vector<files::PlacedFile> folders = fixed;
    if (logon_user) {
        auto path = files::parse_path(L"C:\\Users\\" + logon_user->name, files::WindowsPath{});
        // A name the drives cannot hold as a folder (a device name) gets none.
        if (path) {
            const std::wstring sid = logon_user->sid.str();
            folders.push_back({std::move(*path),
                               descriptor_of(L"O:" + sid + L"G:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" +
                                             sid + L")"),
                               true,
                               {}});
        }
    }
    return folders;
}

}  // namespace

std::optional<ProfileOwner> logon_profile_owner(const Profile& profile, const lsa::AccountDatabase& accounts) {
    const auto user = accounts.lookup_name(kernel::widen(profile.logon.user));
    // SYSTEM's own profile lives below System32 and is no user's folder.
    if (!user || user->use != SidTypeUser) return std::nullopt;
    return ProfileOwner{user->name, user->sid};
}

std::vector<files::PlacedFile> with_windows_folders(std::vector<files::PlacedFile> profile_files,
                                                    const std::optional<ProfileOwner>& logon_user) {
    std::vector<files::PlacedFile> folders = windows_folders(logon_user);
    std::vector<files::WindowsPath> keys;
    for (const auto& folder : folders) keys.push_back(folded(folder.path));
    std::vector<files::PlacedFile> others;
    others.reserve(profile_files.size());
    for (auto& file : profile_files) {
        const auto key = folded(file.path);
        const auto same = std::find(keys.begin(), keys.end(), key);
        if (same == keys.end()) {
            others.push_back(std::move(file));
            continue;
        }
        files::PlacedFile& folder = folders[static_cast<std::size_t>(same - keys.begin())];
        if (file.descriptor) folder.descriptor = std::move(file.descriptor);
        folder.directory = file.directory;
        folder.content = std::move(file.content);
        if (folder.directory) continue;
        // A file holds no folders: Windows' ones below it go.
        for (std::size_t i = keys.size(); i-- > 0;) {
            if (is_below(keys[i], key)) {
                folders.erase(folders.begin() + static_cast<std::ptrdiff_t>(i));
                keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
    folders.reserve(folders.size() + others.size());
    for (auto& file : others) folders.push_back(std::move(file));
    return folders;
}

}  // namespace winsim::machine
