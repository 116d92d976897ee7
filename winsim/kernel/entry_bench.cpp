// The cost every exported call pays before its own work: the entry, a handle's lookup, and a
// block of the local heap with its account.
#include "winsim/kernel/objects.h"

#include <windows.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

struct Dummy : winsim::kernel::Object {
    const char* type_name() const override { return "dummy"; }
};

// Closing the pseudo-handle does nothing but enter: what is measured is the entry alone. From
// several threads at once, it shows that counting calls shares no lock.
void BM_ExportedCallEntry(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(CloseHandle(GetCurrentProcess()));
}
BENCHMARK(BM_ExportedCallEntry)->Threads(1)->Threads(8);

// One handle among a program's few dozen.
void BM_HandleLookup(benchmark::State& state) {
    std::vector<HANDLE> handles;
    for (int i = 0; i < 32; ++i) handles.push_back(winsim::kernel::insert(std::make_shared<Dummy>(), 1));
    for (auto _ : state) benchmark::DoNotOptimize(winsim::kernel::lookup_as<Dummy>(handles[17]));
    for (HANDLE h : handles) CloseHandle(h);
}
BENCHMARK(BM_HandleLookup);

// As a conversion function hands back its result and the program frees it, with a few dozen
// other blocks live.
void BM_LocalAllocAndFree(benchmark::State& state) {
    std::vector<HLOCAL> live;
    for (int i = 0; i < 32; ++i) live.push_back(LocalAlloc(LMEM_FIXED, 64));
    for (auto _ : state) {
        HLOCAL block = LocalAlloc(LMEM_FIXED, 64);
        benchmark::DoNotOptimize(block);
        LocalFree(block);
    }
    for (HLOCAL block : live) LocalFree(block);
}
BENCHMARK(BM_LocalAllocAndFree);

}  // namespace
