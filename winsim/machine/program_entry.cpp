#include "winsim/machine/program_entry.h"

#include "winsim/machine/leak_report.h"
#include "winsim/machine/machine.h"
#include "winsim/kernel/faults.h"
#include "winsim/kernel/utf8.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace winsim::machine {

// Only the character set is chosen: the streams, synchronised with stdio as C++ starts them,
// convert through the C library, and every other category stays "C", so numbers and messages
// read the same on every host. Loading the other categories cost more than the program's boot.
std::string select_utf8_locale() {
    for (const char* name : {"C.UTF-8", "en_US.UTF-8", ""}) {
        if (const char* chosen = std::setlocale(LC_CTYPE, name)) return chosen;
    }
    return "C";
}

std::vector<std::wstring> widen_arguments(int argc, char** argv) {
    std::vector<std::wstring> arguments;
    for (int i = 0; i < argc && argv && argv[i]; ++i) arguments.push_back(kernel::widen(argv[i]));
    return arguments;
}

int run_program(int argc, char** argv, WideMain wide_main) {
    select_utf8_locale();
    // Whoever runs a profile with faults learns which ones tested nothing.
    if (const char* file = std::getenv("WINSIM_UNFIRED_FAULTS")) faults::report_unfired_to(file);
    try {
        boot(default_directory());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "winsim: %s\n", error.what());
        return 2;
    }
    std::vector<std::wstring> arguments = widen_arguments(argc, argv);
    std::vector<wchar_t*> pointers;
    for (auto& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    const int status = wide_main(static_cast<int>(arguments.size()), pointers.data());
    if (leak_report_requested()) write_leak_report(stderr);
    // What the program leaked has been reported; the heap ends with the process.
    discard_local_memory();
    return status;
}

}  // namespace winsim::machine
