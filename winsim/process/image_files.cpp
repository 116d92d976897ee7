#include "winsim/process/image_files.h"

#include <mutex>

namespace winsim::process {

namespace {

struct Installed {
    std::mutex lock;
    std::shared_ptr<const ImageFiles> files;
};

Installed& installed() {
    static Installed i;
    return i;
}

}  // namespace

void install_image_files(std::shared_ptr<const ImageFiles> files) {
    auto& i = installed();
    std::lock_guard guard(i.lock);
    i.files = std::move(files);
}

std::shared_ptr<const ImageFiles> image_files() {
    auto& i = installed();
    std::lock_guard guard(i.lock);
    return i.files;
}

}  // namespace winsim::process
