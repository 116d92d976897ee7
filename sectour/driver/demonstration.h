#pragma once

// The fixed demonstration sequence, each step writing its text to std::wcout. A failure of an
// unguarded step leaves this function and no later step runs.
void RunDemonstration();
