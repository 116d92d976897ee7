// SDDL text to descriptor and back, over the recorded corpus: every accepted text of the .txt
// files and every key of the binary files. Reported per conversion.
#include "winsim/security/well_known_sids.h"
#include "winsim_testing.h"

#include <sddl.h>
#include <windows.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// WINSIM_CONFORMANCE_DIR overrides where the corpus is; it lies beside the project.
fs::path corpus_dir() {
    if (const char* dir = std::getenv("WINSIM_CONFORMANCE_DIR")) return dir;
    return fs::path(__FILE__).parent_path() / "../../../shared/conformance";
}

using winsim::testing::read_file;

// The texts only matter as input here, so bytes map to characters one to one.
std::wstring widen(std::string_view text) { return std::wstring(text.begin(), text.end()); }

// The quoted keys of the binary files: every string that is followed by a colon.
void add_json_keys(const std::string& json, std::vector<std::wstring>& out) {
    for (std::size_t at = 0; (at = json.find('"', at)) != std::string::npos;) {
        std::string key;
        std::size_t i = at + 1;
        for (; i < json.size() && json[i] != '"'; ++i) {
            if (json[i] == '\\' && i + 1 < json.size()) ++i;
            key.push_back(json[i]);
        }
        std::size_t after = i + 1;
        while (after < json.size() && json[after] == ' ') ++after;
        if (after < json.size() && json[after] == ':') out.push_back(widen(key));
        at = i + 1;
    }
}

const std::vector<std::wstring>& corpus() {
    static const std::vector<std::wstring> texts = [] {
        std::vector<std::wstring> out;
        const fs::path dir = corpus_dir();
        for (const char* file :
             {"sddl-canonical.txt", "sddl-non-canonical.txt", "sddl-lenient.txt", "sddl-quirks.txt"}) {
            std::istringstream lines(read_file(dir / file));
            for (std::string line; std::getline(lines, line);) {
                const auto arrow = line.find(" -> ");
                if (arrow != std::string::npos) out.push_back(widen(line.substr(0, arrow)));
            }
        }
        for (const char* file : {"sddl-binary.json", "sddl-binary-2.json", "sddl-binary-large.json"})
            add_json_keys(read_file(dir / file), out);
        return out;
    }();
    return texts;
}

// Skips a run without the corpus; otherwise sets the account domain its texts were recorded with.
bool ready(benchmark::State& state, const std::vector<std::wstring>& texts) {
    if (texts.empty()) {
        state.SkipWithError("no conformance corpus (set WINSIM_CONFORMANCE_DIR)");
        return false;
    }
    winsim::security::set_domain_sid(winsim::security::Sid(5, {21, 2457507606u, 2709100691u, 398136650u}));
    return true;
}

// One text to a descriptor and back; false when the text is refused.
bool round_trip(const std::wstring& text) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &sd, nullptr))
        return false;
    LPWSTR back = nullptr;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, 0xFFFEFFFF, &back,
                                                             nullptr)) {
        benchmark::DoNotOptimize(back[0]);
        LocalFree(back);
    }
    LocalFree(sd);
    return true;
}

void BM_SddlRoundTrip(benchmark::State& state) {
    const auto& texts = corpus();
    if (!ready(state, texts)) return;
    std::size_t conversions = 0;
    for (auto _ : state) {
        for (const auto& text : texts) conversions += round_trip(text);
    }
    // One item is one text converted to a descriptor and written back.
    state.SetItemsProcessed(static_cast<int64_t>(conversions));
    state.counters["texts"] = static_cast<double>(texts.size());
    state.counters["target_us"] = 1.5;
}
BENCHMARK(BM_SddlRoundTrip)->Unit(benchmark::kMillisecond);

const std::vector<std::wstring>& binary_json_texts() {
    static const std::vector<std::wstring> texts = [] {
        std::vector<std::wstring> out;
        add_json_keys(read_file(corpus_dir() / "sddl-binary.json"), out);
        return out;
    }();
    return texts;
}

// One round trip per iteration, cycling through the keys of sddl-binary.json: the mean cost of
// one text to a descriptor and back.
void BM_SddlRoundTrip_MeanOverSddlBinaryJson(benchmark::State& state) {
    const auto& texts = binary_json_texts();
    if (!ready(state, texts)) return;
    std::size_t i = 0;
    for (auto _ : state) {
        if (!round_trip(texts[i++ % texts.size()])) {
            state.SkipWithError("a recorded text was refused");
            break;
        }
    }
    state.counters["texts"] = static_cast<double>(texts.size());
    state.counters["target_us"] = 1.5;
}
BENCHMARK(BM_SddlRoundTrip_MeanOverSddlBinaryJson);

// Text to descriptor alone, every key of sddl-binary.json once per iteration, so that an
// instruction count divided by the calls is the exact mean over the file. Reported per text.
void BM_SddlToDescriptor_OverSddlBinaryJson(benchmark::State& state) {
    const auto& texts = binary_json_texts();
    if (!ready(state, texts)) return;
    for (auto _ : state) {
        for (const auto& text : texts) {
            PSECURITY_DESCRIPTOR sd = nullptr;
            if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &sd,
                                                                      nullptr)) {
                state.SkipWithError("a recorded text was refused");
                return;
            }
            LocalFree(sd);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
    state.counters["per_text"] =
        benchmark::Counter(static_cast<double>(state.iterations() * texts.size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["target_us"] = 1.5;
}
BENCHMARK(BM_SddlToDescriptor_OverSddlBinaryJson)->Unit(benchmark::kMillisecond);

// Descriptor to text alone, the same way: every key of sddl-binary.json, converted beforehand,
// written back once per iteration. Reported per text.
void BM_SddlToString_OverSddlBinaryJson(benchmark::State& state) {
    const auto& texts = binary_json_texts();
    if (!ready(state, texts)) return;
    std::vector<PSECURITY_DESCRIPTOR> descriptors;
    for (const auto& text : texts) {
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &sd,
                                                                  nullptr)) {
            state.SkipWithError("a recorded text was refused");
            for (PSECURITY_DESCRIPTOR d : descriptors) LocalFree(d);
            return;
        }
        descriptors.push_back(sd);
    }
    for (auto _ : state) {
        for (PSECURITY_DESCRIPTOR sd : descriptors) {
            LPWSTR back = nullptr;
            if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, 0xFFFEFFFF, &back,
                                                                     nullptr)) {
                benchmark::DoNotOptimize(back[0]);
                LocalFree(back);
            }
        }
    }
    for (PSECURITY_DESCRIPTOR sd : descriptors) LocalFree(sd);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * descriptors.size()));
    state.counters["per_text"] =
        benchmark::Counter(static_cast<double>(state.iterations() * descriptors.size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["target_us"] = 1.5;
}
BENCHMARK(BM_SddlToString_OverSddlBinaryJson)->Unit(benchmark::kMillisecond);

}  // namespace
