// The memory of sections and the views mapped of it.
#pragma once

#include "winsim/kernel/waits.h"

#include <sys/types.h>

#include <memory>

namespace winsim::kernel {

// Gives a new section `size` bytes of zeroed memory, taken from the host only as it is written.
DWORD make_section_memory(Section& section, ULONGLONG size);

// A file a section can be made of. The files area's open files are one; the kernel reaches
// them through this alone.
struct MappableFile {
    virtual ~MappableFile() = default;
    // The host descriptor of the file's data; -1 for a folder.
    virtual int mapped_descriptor() const = 0;
};

// Gives a new section the bytes of the host file `fd`, of which it keeps its own descriptor:
// `size` of them, 0 meaning the file's size (ERROR_FILE_INVALID for an empty file). A shorter
// file is extended to `size` when `may_extend`, else refused with ERROR_NOT_ENOUGH_MEMORY.
DWORD make_file_section_memory(Section& section, int fd, ULONGLONG size, bool may_extend);

// Whether a section of this process is made of the host file (device, inode): such a file is
// not truncated under its views (ERROR_USER_MAPPED_FILE).
bool maps_file(dev_t device, ino_t inode);

struct ViewRequest {
    ULONGLONG offset = 0;
    SIZE_T bytes = 0;  // 0: to the end of the section
    bool write = false;
    bool copy = false;  // copy-on-write: changes stay in this view
    bool execute = false;
};

// A view of the section, accounted until unmap_view; ERROR_MAPPED_ALIGNMENT for an offset
// that is not a multiple of the allocation granularity, ERROR_ACCESS_DENIED for one past the end.
DWORD map_view(const std::shared_ptr<Section>& section, const ViewRequest& request, void*& address);
// False when `address` is in no view.
bool unmap_view(const void* address);
// Writes the changes of the view holding `address` to its file, from `address` for `bytes`
// (0: to the view's end); ERROR_INVALID_ADDRESS when it is in no view. A copy-on-write view's
// changes are its own and never reach the file.
DWORD flush_view(const void* address, SIZE_T bytes);

// Windows' allocation granularity: views begin at multiples of it.
inline constexpr ULONGLONG kAllocationGranularity = 0x10000;

}  // namespace winsim::kernel
