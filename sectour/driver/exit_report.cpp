// A failure that wmain cannot catch (one thrown before or after it, or through a noexcept
// boundary) ends the process as a caught one does, with no abort and no core dump.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "driver/failure_report.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

[[noreturn]] void ReportFailureAndExit() {
    std::string message = "terminated";
    if (auto failure = std::current_exception()) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
            message = "unknown failure";
        }
    }
    ReportFailure(message.c_str());
    std::_Exit(kFailureStatus);
}

struct ExitReportInstaller {
    ExitReportInstaller() {
#ifdef _WIN32
        // A wide stream that fails one conversion stays silent for good; UTF-8 mode lets
        // every name through.
        _setmode(_fileno(stdout), _O_U8TEXT);
#endif
        std::set_terminate(ReportFailureAndExit);
    }
};

const ExitReportInstaller installer;

}  // namespace
