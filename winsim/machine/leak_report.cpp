#include "winsim/machine/leak_report.h"

#include "winsim/com/tracker.h"
#include "winsim/kernel/local_memory.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iostream>

namespace winsim::machine {

std::vector<std::string> leak_report(const std::vector<resources::Resource>& live) {
    std::vector<std::string> lines;
    lines.reserve(live.size());
    for (const auto& resource : live) lines.push_back("winsim: leaked " + resources::describe(resource));
    return lines;
}

bool leak_report_requested() {
    const char* value = std::getenv("WINSIM_REPORT_LEAKS");
    return value && std::strcmp(value, "1") == 0;
}

void write_leak_report(std::FILE* out) {
    // The program's output goes first, even where both streams end up in one file.
    std::wcout.flush();
    std::cout.flush();
    std::fflush(stdout);
    for (const auto& line : leak_report(resources::live())) std::fprintf(out, "%s\n", line.c_str());
    // Misuses that Windows would not have survived are as much the program's fault.
    for (const auto& misuse : com::misuses()) std::fprintf(out, "winsim: misused %s\n", misuse.c_str());
    std::fflush(out);
}

void discard_local_memory() {
    for (const auto& resource : resources::live()) {
        if (resource.kind == resources::Kind::LocalMemory) local::free(reinterpret_cast<void*>(resource.id));
    }
}

}  // namespace winsim::machine
