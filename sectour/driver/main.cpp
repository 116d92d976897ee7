#include <windows.h>

#include "driver/demonstration.h"

// A failure that leaves here is reported by the terminate handler of exit_report.cpp.
int wmain(int, wchar_t**) {
    RunDemonstration();
    return 0;
}
