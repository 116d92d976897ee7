// How a failure that leaves wmain ends the process: one line on standard error, exit status 1,
// no abort and no core dump, after all standard output has been flushed.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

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
    std::wcout.flush();
    std::fflush(stdout);
    std::fprintf(stderr, "sectour: %s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(1);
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
