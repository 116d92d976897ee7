#include "winsim/process/image_files.h"

#include "winsim/kernel/installed.h"

namespace winsim::process {

namespace {

kernel::Installed<const ImageFiles>& installed() {
    static kernel::Installed<const ImageFiles> i;
    return i;
}

}  // namespace

void install_image_files(std::shared_ptr<const ImageFiles> files) { (void)installed().exchange(std::move(files)); }

std::shared_ptr<const ImageFiles> image_files() { return installed().get(); }

}  // namespace winsim::process
