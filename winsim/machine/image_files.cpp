#include "winsim/machine/image_files.h"

#include "winsim/files/volume.h"

namespace winsim::machine {

namespace {

// The drives as the file functions see them, descriptors from the store included.
class DriveImageFiles : public process::ImageFiles {
public:
    process::ImageFile find(std::wstring_view path) const override {
        // The search hands over absolute paths only; anything else names no image.
        if (path.size() < 3 || path[1] != L':' || path[2] != L'\\') return {ERROR_INVALID_NAME, std::nullopt};
        auto found = files::find_object(path);
        if (!found) return {found.error(), std::nullopt};
        auto& object = *found;
        if (object.is_folder) return {ERROR_ACCESS_DENIED, std::nullopt};  // a folder is no program
        return {ERROR_SUCCESS, std::move(object.descriptor)};
    }
};

}  // namespace

std::shared_ptr<const process::ImageFiles> drive_image_files(const std::filesystem::path&, const Profile&) {
    return std::make_shared<DriveImageFiles>();
}

}  // namespace winsim::machine
