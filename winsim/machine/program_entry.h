// What the program's entry does around its wmain: the locale, the arguments, the boot and the
// leak report.
#pragma once

#include <string>
#include <vector>

namespace winsim::machine {

using WideMain = int (*)(int, wchar_t**);

// Selects a UTF-8 character set for the C library, and so for the C++ streams; the name chosen.
std::string select_utf8_locale();

// The command line as wide strings (from UTF-8).
std::vector<std::wstring> widen_arguments(int argc, char** argv);

// Boots the machine of default_directory(), calls `wide_main` with the arguments and, when
// asked, reports leaks. A machine that cannot boot ends the process's run here: one line on
// standard error and status 2.
int run_program(int argc, char** argv, WideMain wide_main);

}  // namespace winsim::machine
