// The report of resources the program was handed and never released.
#pragma once

#include "winsim/kernel/resources.h"

#include <cstdio>
#include <string>
#include <vector>

namespace winsim::machine {

// One "winsim: leaked …" line per resource, in the order given.
std::vector<std::string> leak_report(const std::vector<resources::Resource>& live);

// Whether the environment asks for the report (WINSIM_REPORT_LEAKS=1).
bool leak_report_requested();

// Writes the report of what is live now to `out`, after the program's own output.
void write_leak_report(std::FILE* out);

// Frees the LocalAlloc blocks still live, as the end of a process frees its heap; their
// accounting goes with them.
void discard_local_memory();

}  // namespace winsim::machine
