// The image files process creation sees: the profile's [[file]] entries and the host files
// under drives/<letter>/, matched case-insensitively.
#pragma once

#include "winsim/machine/profile.h"
#include "winsim/process/image_files.h"

#include <filesystem>
#include <memory>

namespace winsim::machine {

std::shared_ptr<const process::ImageFiles> drive_image_files(const std::filesystem::path& drives,
                                                             const Profile& profile);

}  // namespace winsim::machine
