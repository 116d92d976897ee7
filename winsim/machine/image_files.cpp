#include "winsim/machine/image_files.h"

#include "winsim/files/volume.h"

namespace winsim::machine {

namespace {

// The drives as the file functions see them, descriptors from the store included.
class DriveImageFiles : public process::ImageFiles {
public:
    Result<process::ImageFile> find(std::wstring_view path) const override {
        // The search hands over absolute paths only; anything else names no image.
        if (path.size() < 3 || path[1] != L':' || path[2] != L'\\') return Refusal{ERROR_INVALID_NAME};
        auto found = files::find_object(path);
        if (!found) return found.refusal();
        if (found->is_folder) return Refusal{ERROR_ACCESS_DENIED};  // a folder is no program
        return process::ImageFile{std::move(found->descriptor)};
    }

    std::wstring current_directory() const override { return files::current_directory(); }

    DWORD check_folder(std::wstring_view path) const override {
        if (path.empty()) return ERROR_DIRECTORY;
        auto found = files::find_object(path);
        return found && found->is_folder ? DWORD{ERROR_SUCCESS} : DWORD{ERROR_DIRECTORY};
    }
};

}  // namespace

std::shared_ptr<const process::ImageFiles> drive_image_files() {
    return std::make_shared<DriveImageFiles>();
}

}  // namespace winsim::machine
