#include <windows.h>

#include "driver/demonstration.h"
#include "driver/failure_report.h"

int wmain(int, wchar_t**) {
    return RunReportingFailure(RunDemonstration);
}
