// The breakdown of a descriptor's SDDL text must cost time in proportion to its ACE count.
#include "sddl/sddl_breakdown.h"

#include <benchmark/benchmark.h>

#include <string>

#include "tests/support/program_testing.h"

namespace {

using program_testing::ConsoleRedirect;
using program_testing::DiscardingBuffer;

// A descriptor as a file might carry it: owner, group, a protected DACL of `aceCount` entries
// of every kind naming domain accounts, and a short SACL. 1,600 such entries come near the
// 64 KiB that an ACL can hold.
std::wstring DescriptorText(int aceCount) {
    static const wchar_t* const kEntries[] = {L"(A;OICI;FA;;;", L"(D;ID;WD;;;", L"(A;CIID;GRGX;;;",
                                              L"(OA;CI;RP;;;"};
    std::wstring text = L"O:BAG:SYD:PAI";
    for (int i = 0; i < aceCount; ++i) {
        text += kEntries[i % 4];
        text += L"S-1-5-21-1111111111-2222222222-3333333333-" + std::to_wstring(1000 + i) + L")";
    }
    text += L"S:AI(AU;SAFA;FA;;;WD)";
    return text;
}

void BM_PrintSddlBreakdown(benchmark::State& state) {
    const std::wstring text = DescriptorText(static_cast<int>(state.range(0)));
    DiscardingBuffer sink;
    {
        const ConsoleRedirect quiet(&sink);
        for (auto _ : state) benchmark::DoNotOptimize(PrintSddlBreakdown(text));
    }
    state.SetComplexityN(state.range(0));
    state.counters["time_per_ace"] =
        benchmark::Counter(static_cast<double>(state.range(0)),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_PrintSddlBreakdown)
    ->Arg(100)
    ->Arg(400)
    ->Arg(1600)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

}  // namespace
