// Booting a machine whose profile holds many accounts or many files: the whole first step of
// every run. Each measure's target_us is per account or per [[file]] entry.
#include "winsim/machine/machine.h"
#include "winsim/machine/profile_reader.h"
#include "winsim_testing.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// `count` users, each in a built-in group and in one of a hundred local groups.
std::string profile_with_accounts(int64_t count) {
    std::string text;
    constexpr int kGroups = 100;
    for (int g = 0; g < kGroups; ++g) {
        text += "[[account]]\nname = \"group" + std::to_string(g) + "\"\nrid = " + std::to_string(2000 + g) +
                "\ntype = \"group\"\n";
    }
    for (int64_t u = 0; u < count; ++u) {
        text += "[[account]]\nname = \"user" + std::to_string(u) + "\"\nrid = " + std::to_string(10000 + u) +
                "\ntype = \"user\"\nmember_of = [\"Users\", \"group" + std::to_string(u % kGroups) + "\"]\n";
    }
    return text + "[logon]\nuser = \"user0\"\n";
}

// `count` entries in folders of a hundred, each folder declared before its files, one file
// with content and a descriptor in every ten.
std::string profile_with_files(int64_t count) {
    std::string text = "[logon]\nuser = \"SYSTEM\"\n";
    for (int64_t f = 0; f < count; ++f) {
        const std::string folder = "C:\\Data\\Folder" + std::to_string(f / 100);
        if (f % 100 == 0) text += "[[file]]\npath = '" + folder + "'\ndirectory = true\n";
        text += "[[file]]\npath = '" + folder + "\\File" + std::to_string(f) + ".txt'\n";
        if (f % 10 == 0) text += "content = \"text\"\nsddl = \"O:SYG:SYD:(A;;FA;;;SY)(A;;FR;;;BU)\"\n";
    }
    return text;
}

// The wall time of one entry, against its target.
void per_entry(benchmark::State& state, double spent_us, double target_us) {
    state.counters["us_per_entry"] =
        spent_us / static_cast<double>(state.iterations()) / static_cast<double>(state.range(0));
    state.counters["target_us"] = target_us;
}

// With `fresh`, each boot lays the profile out on a new machine; else every boot after the
// first finds the files there already, as every run but a machine's first does.
void boot_from(benchmark::State& state, const std::string& profile, double target_per_entry_us,
               bool fresh = false) {
    const fs::path directory =
        fs::temp_directory_path() / ("winsim-boot-bench-" + std::to_string(::getpid()));
    const auto make_new = [&] {
        winsim::machine::shutdown();
        fs::remove_all(directory);
        fs::create_directories(directory);
        std::ofstream(directory / "machine.toml", std::ios::binary) << profile;
    };
    // The machine's first boot, which lays the files out, is not one of those measured.
    make_new();
    if (!fresh) winsim::machine::boot(directory);
    std::chrono::duration<double, std::micro> spent{};
    for (auto _ : state) {
        if (fresh) {
            state.PauseTiming();
            make_new();
            state.ResumeTiming();
        }
        const auto begin = std::chrono::steady_clock::now();
        winsim::machine::boot(directory);
        spent += std::chrono::steady_clock::now() - begin;
    }
    winsim::machine::shutdown();
    fs::remove_all(directory);
    state.SetComplexityN(state.range(0));
    per_entry(state, spent.count(), target_per_entry_us);
}

void BM_BootAccounts(benchmark::State& state) { boot_from(state, profile_with_accounts(state.range(0)), 5); }
BENCHMARK(BM_BootAccounts)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_BootFiles(benchmark::State& state) { boot_from(state, profile_with_files(state.range(0)), 10); }
BENCHMARK(BM_BootFiles)->RangeMultiplier(10)->Range(100, 10000)->Unit(benchmark::kMillisecond)->Complexity();

// The first boot of a machine, which makes every entry.
void BM_BootFilesFresh(benchmark::State& state) { boot_from(state, profile_with_files(state.range(0)), 10, true); }
BENCHMARK(BM_BootFilesFresh)
    ->RangeMultiplier(10)
    ->Range(100, 10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// Only reading and checking the profile's entries, without placing the files on the disk.
void BM_ReadProfileFiles(benchmark::State& state) {
    const std::string profile = profile_with_files(state.range(0));
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(winsim::machine::read_profile(profile));
    const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - begin;
    state.SetComplexityN(state.range(0));
    per_entry(state, spent.count(), 10);
}
BENCHMARK(BM_ReadProfileFiles)
    ->RangeMultiplier(10)
    ->Range(100, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
