// The process entry point of a program built on winsim: it provides main, the program wmain.
#include "winsim/machine/program_entry.h"

int wmain(int argc, wchar_t** argv);

int main(int argc, char** argv) { return winsim::machine::run_program(argc, argv, wmain); }
