// Booting a machine whose profile holds many accounts: the whole first step of every run.
#include "winsim/machine/machine.h"
#include "winsim_testing.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// `count` users, each in a built-in group and in one of a hundred local groups.
std::string profile_with_accounts(int count) {
    std::string text;
    constexpr int kGroups = 100;
    for (int g = 0; g < kGroups; ++g) {
        text += "[[account]]\nname = \"group" + std::to_string(g) + "\"\nrid = " + std::to_string(2000 + g) +
                "\ntype = \"group\"\n";
    }
    for (int u = 0; u < count; ++u) {
        text += "[[account]]\nname = \"user" + std::to_string(u) + "\"\nrid = " + std::to_string(10000 + u) +
                "\ntype = \"user\"\nmember_of = [\"Users\", \"group" + std::to_string(u % kGroups) + "\"]\n";
    }
    return text + "[logon]\nuser = \"user0\"\n";
}

void BM_BootAccounts(benchmark::State& state) {
    const fs::path directory =
        fs::temp_directory_path() / ("winsim-boot-bench-" + std::to_string(::getpid()));
    fs::create_directories(directory);
    std::ofstream(directory / "machine.toml", std::ios::binary) << profile_with_accounts(state.range(0));
    for (auto _ : state) winsim::machine::boot(directory);
    winsim::machine::shutdown();
    fs::remove_all(directory);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BootAccounts)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
