// Which file CreateProcess runs: the candidates for the image, in the order Windows tries them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace winsim::process {

// The folders a name without a folder is looked for in, in Windows' order (the system
// folders and then the Windows folder; the emulated process has no folder or current
// directory of its own to look in first).
const std::vector<std::wstring>& search_folders();

// The application name alone, taken as given, when there is one. Otherwise the first item of
// the command line: the text between its quotes, or, unquoted, each prefix that ends before
// a space or tab and then the whole line, shortest first; each with ".exe" added when its
// file name has no extension. A name that is not an absolute path is tried in each of
// `folders` in turn ("\…" is taken on drive C:).
std::vector<std::wstring> image_candidates(const wchar_t* application_name, std::wstring_view command_line,
                                           const std::vector<std::wstring>& folders = search_folders());

}  // namespace winsim::process
