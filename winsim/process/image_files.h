// Where process creation finds an image file: the machine's drives, reached through an
// interface that the machine installs at boot (the process area sits below it).
#pragma once

#include "winsim/kernel/result.h"
#include "winsim/security/descriptor.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace winsim::process {

struct ImageFile {
    // The file's effective descriptor; none when the file has no security to check.
    std::optional<security::SecurityDescriptor> descriptor;
};

class ImageFiles {
public:
    virtual ~ImageFiles() = default;
    // The regular file at an absolute Windows path ("C:\…"), compared case-insensitively, or
    // ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_INVALID_NAME, ERROR_ACCESS_DENIED (a folder).
    virtual Result<ImageFile> find(std::wstring_view path) const = 0;
    // The process's current folder, absolute ("C:\\" at boot).
    virtual std::wstring current_directory() const = 0;
    // Whether `path` names a folder that is there: ERROR_SUCCESS, or ERROR_DIRECTORY.
    virtual DWORD check_folder(std::wstring_view path) const = 0;
};

// Null uninstalls: without files installed, every image is missing.
void install_image_files(std::shared_ptr<const ImageFiles> files);
std::shared_ptr<const ImageFiles> image_files();

}  // namespace winsim::process
