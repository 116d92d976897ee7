// What the generic rights mean for files and folders: the one mapping the access check, the
// inheritance of file descriptors, process creation and SDDL's FA, FR, FW and FX all read.
#pragma once

#include <winsim/api/files.h>

namespace winsim::security {

inline constexpr GENERIC_MAPPING kFileMapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                                              FILE_ALL_ACCESS};

}  // namespace winsim::security
