// Whole processes, started and waited for, as a user runs them: a program built on winsim
// that returns at once, and the whole tour, each against a plain C++ program that prints a
// line. Their target_us is the plain program's time, measured first, times what they may take.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

namespace {

// Runs `program` once, its output dropped; false when it could not start or failed.
bool run(const char* program) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char* const arguments[] = {const_cast<char*>(program), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program, &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The plain program's mean time over many runs, in microseconds, measured once.
double plain_us() {
    static const double mean = [] {
        constexpr int kRuns = 300;
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < kRuns; ++i) run(WINSIM_STARTUP_PLAIN);
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count() / kRuns;
    }();
    return mean;
}

void spawn_each(benchmark::State& state, const char* program, double times_plain) {
    const double plain = plain_us();
    if (!run(program)) {  // also the warm-up: the machine is booted once before timing
        state.SkipWithError("the program could not be run");
        return;
    }
    for (auto _ : state)
        if (!run(program)) {
            state.SkipWithError("the program failed");
            break;
        }
    state.counters["plain_us"] = plain;
    state.counters["target_us"] = times_plain * plain;
}

void BM_PlainProgramPrintingALine(benchmark::State& state) { spawn_each(state, WINSIM_STARTUP_PLAIN, 1); }
BENCHMARK(BM_PlainProgramPrintingALine)->Unit(benchmark::kMicrosecond)->MinTime(1)->UseRealTime();

void BM_ProgramThatReturnsAtOnce(benchmark::State& state) { spawn_each(state, WINSIM_STARTUP_RETURNS, 1.5); }
BENCHMARK(BM_ProgramThatReturnsAtOnce)->Unit(benchmark::kMicrosecond)->MinTime(1)->UseRealTime();

#ifdef WINSIM_STARTUP_TOUR
void BM_WholeTourOnAWarmMachine(benchmark::State& state) { spawn_each(state, WINSIM_STARTUP_TOUR, 3); }
BENCHMARK(BM_WholeTourOnAWarmMachine)->Unit(benchmark::kMicrosecond)->MinTime(1)->UseRealTime();
#endif

}  // namespace
