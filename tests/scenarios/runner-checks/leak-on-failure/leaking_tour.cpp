// The tour with one block left unfreed before it starts; its failure at the file step must
// still unwind to wmain so that the leak report shows the block.
#include <windows.h>

#include "driver/demonstration.h"
#include "driver/failure_report.h"

int wmain(int, wchar_t**) {
    static_cast<void>(LocalAlloc(LMEM_FIXED, 16));
    return RunReportingFailure(RunDemonstration);
}
