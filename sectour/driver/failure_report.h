#pragma once

// How a failure that leaves the tour ends the program: one line `sectour: WHAT` on standard
// error after all standard output, and exit status 1.
constexpr int kFailureStatus = 1;

// Writes the failure's line, after flushing what the tour wrote.
void ReportFailure(const char* message);

// Runs the tour and returns the process's exit status. A failure that leaves it unwinds to
// here, so every destructor runs, no later step does, and what follows wmain (winsim's leak
// report) still runs.
int RunReportingFailure(void (&tour)());
