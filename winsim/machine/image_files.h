// The image files process creation sees: the machine's drives as the file functions find
// them, each file with its effective descriptor from the drives' store.
#pragma once

#include "winsim/process/image_files.h"

#include <memory>

namespace winsim::machine {

std::shared_ptr<const process::ImageFiles> drive_image_files();

}  // namespace winsim::machine
