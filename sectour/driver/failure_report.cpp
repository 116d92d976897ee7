#include "driver/failure_report.h"

#include <cstdio>
#include <exception>
#include <iostream>

void ReportFailure(const char* message) {
    std::wcout.flush();
    std::fflush(stdout);
    std::fprintf(stderr, "sectour: %s\n", message);
    std::fflush(stderr);
}

int RunReportingFailure(void (&tour)()) {
    // Reporting must not fail in turn: what() and fprintf throw nothing.
    try {
        tour();
        return 0;
    } catch (const std::exception& failure) {
        ReportFailure(failure.what());
    } catch (...) {
        ReportFailure("unknown failure");
    }
    return kFailureStatus;
}
