// The process entry point of a program built on winsim: it provides main, the program wmain.
#include "winsim/machine/program_entry.h"

int wmain(int argc, wchar_t** argv);

// Named undefined by whoever links winsim_main (`--undefined`), so that this file is always
// linked: a program with a main() of its own then fails to link instead of running unbooted.
extern "C" const char winsim_program_entry[] = "wmain under winsim_main";

int main(int argc, char** argv) { return winsim::machine::run_program(argc, argv, wmain); }
