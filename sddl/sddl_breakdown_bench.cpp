// The breakdown of a descriptor's SDDL text must cost time in proportion to its ACE count.
#include "sddl/sddl_breakdown.h"

#include <benchmark/benchmark.h>

#include <iostream>
#include <string>

namespace {

// Swallows everything, so that the measurement is the printer's and not the terminal's.
class NullBuffer : public std::wstreambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char_type*, std::streamsize count) override { return count; }
};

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
    NullBuffer sink;
    std::wstreambuf* const previous = std::wcout.rdbuf(&sink);
    for (auto _ : state) benchmark::DoNotOptimize(PrintSddlBreakdown(text));
    std::wcout.rdbuf(previous);
    state.SetComplexityN(state.range(0));
    state.counters["time_per_ace"] = benchmark::Counter(
        static_cast<double>(state.range(0)),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_PrintSddlBreakdown)
    ->Arg(100)
    ->Arg(400)
    ->Arg(1600)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

}  // namespace
