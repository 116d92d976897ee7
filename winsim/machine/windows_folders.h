// The folders a Windows 10/11 installation has, which every machine has whatever its profile
// lists, with the owners and DACLs the installation gives them.
#pragma once

#include "winsim/files/volume.h"
#include "winsim/lsa/accounts.h"
#include "winsim/machine/profile.h"

#include <optional>
#include <string>
#include <vector>

namespace winsim::machine {

// The logon user's profile folder is made for this account; none for SYSTEM.
struct ProfileOwner {
    std::wstring name;  // the account's name, as the folder is named
    security::Sid sid;
};

// The account whose folder the profile's logon gets, of `accounts`: none for SYSTEM.
std::optional<ProfileOwner> logon_profile_owner(const Profile& profile, const lsa::AccountDatabase& accounts);

// Windows' folders followed by `profile_files`, parents before children. A profile entry for
// one of Windows' folders takes its place: its sddl (when it gives one), kind and content.
// An entry that makes such a folder a file drops Windows' folders below it.
std::vector<files::PlacedFile> with_windows_folders(std::vector<files::PlacedFile> profile_files,
                                                    const std::optional<ProfileOwner>& logon_user);

}  // namespace winsim::machine
