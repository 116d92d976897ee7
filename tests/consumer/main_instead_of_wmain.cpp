// The mistake winsim_main refuses at link time: a main() where winsim's entry expects wmain.
#include <windows.h>

int main() { return GetCurrentProcessId() == 0; }
