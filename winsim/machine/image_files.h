// The image files process creation sees: the machine's drives as the file functions find
// them, each file with its effective descriptor from the drives' store.
#pragma once

#include "winsim/machine/profile.h"
#include "winsim/process/image_files.h"

#include <filesystem>
#include <memory>

namespace winsim::machine {

std::shared_ptr<const process::ImageFiles> drive_image_files(const std::filesystem::path& drives,
                                                             const Profile& profile);

}  // namespace winsim::machine
