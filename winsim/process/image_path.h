// Which file CreateProcess runs: the candidates for the image, in the order Windows tries them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace winsim::process {

// The Windows folders a name without a folder is looked for in, after the current directory:
// the system folders and then the Windows folder. The emulated program has no image of its
// own on the drives, so there is no application folder to look in first.
const std::vector<std::wstring>& search_folders();

// The application name alone, when there is one: completed from `current_directory` (an
// absolute folder) and its drive when it is partial, never searched for. Otherwise the first
// item of the command line: the text between its quotes, or, unquoted, each prefix that ends
// before a space or tab and then the whole line, shortest first; each with ".exe" added when
// its file name has no extension. Such a name that is not an absolute path is tried in
// `current_directory` and then in each of `folders` ("\…" is taken on the current drive). A
// "/" in a name is a "\".
std::vector<std::wstring> image_candidates(const wchar_t* application_name, std::wstring_view command_line,
                                           std::wstring_view current_directory = L"C:\\",
                                           const std::vector<std::wstring>& folders = search_folders());

}  // namespace winsim::process
