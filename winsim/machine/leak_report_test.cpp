#include "winsim/machine/leak_report.h"

#include "winsim/kernel/local_memory.h"
#include "winsim/kernel/objects.h"

#include <objbase.h>
#include <oleauto.h>
#include "winsim_testing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

namespace {

using winsim::resources::Kind;

TEST(LeakReportTest, OneLinePerResourceInTheGivenOrder) {
    const std::vector<winsim::resources::Resource> live = {
        {Kind::Handle, 0x8, "token"},
        {Kind::LocalMemory, 0x1000, "32 bytes"},
        {Kind::Impersonation, 0x1004, ""},
    };
    EXPECT_EQ(winsim::machine::leak_report(live), (std::vector<std::string>{
                                                      "winsim: leaked handle 0x8 (token)",
                                                      "winsim: leaked local memory 0x1000 (32 bytes)",
                                                      "winsim: leaked impersonation 0x1004",
                                                  }));
    EXPECT_TRUE(winsim::machine::leak_report({}).empty());
}

std::string report_now() {
    std::FILE* out = std::tmpfile();
    winsim::machine::write_leak_report(out);
    std::rewind(out);
    std::string text;
    for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
    std::fclose(out);
    return text;
}

struct Token : winsim::kernel::Object {
    const char* type_name() const override { return "token"; }
};

TEST(LeakReportTest, ReportsWhatIsLiveAndNothingOnceReleased) {
    winsim::testing::Machine machine("[logon]\nuser = \"SYSTEM\"\n");
    EXPECT_EQ(report_now(), "");  // the machine's own token is not a resource handed out

    HANDLE handle = winsim::kernel::insert(std::make_shared<Token>(), 0);
    void* block = winsim::local::alloc(16, true);
    const std::string report = report_now();
    EXPECT_NE(report.find("winsim: leaked handle 0x"), std::string::npos) << report;
    EXPECT_NE(report.find(" (token)\n"), std::string::npos) << report;
    EXPECT_NE(report.find("winsim: leaked local memory 0x"), std::string::npos) << report;
    EXPECT_NE(report.find(" (16 bytes)\n"), std::string::npos) << report;
    // Handles sort before memory, whatever their values.
    EXPECT_LT(report.find("handle"), report.find("local memory"));

    winsim::kernel::close(handle);
    winsim::local::free(block);
    EXPECT_EQ(report_now(), "");
}

TEST(LeakReportTest, AskedForOnlyByExactlyOne) {
    winsim::testing::TemporaryFolder scratch;
    for (const auto& [value, expected] : std::initializer_list<std::pair<std::optional<std::string>, bool>>{
             {"1", true}, {"0", false}, {"", false}, {"yes", false}, {"11", false}, {std::nullopt, false}}) {
        scratch.set_environment("WINSIM_REPORT_LEAKS", value);
        EXPECT_EQ(winsim::machine::leak_report_requested(), expected) << value.value_or("(unset)");
    }
}

}  // namespace

namespace {

TEST(LeakReportTest, ReportsComLeftoversAndMisuse) {
    winsim::testing::Machine machine("[logon]\nuser = \"SYSTEM\"\n");
    CoInitialize(nullptr);
    BSTR kept = SysAllocString(L"abc");
    BSTR freed = SysAllocString(L"x");
    SysFreeString(freed);
    SysFreeString(freed);
    const std::string report = report_now();
    EXPECT_NE(report.find("winsim: leaked BSTR 0x"), std::string::npos);
    EXPECT_NE(report.find(" (3 characters)\n"), std::string::npos);
    EXPECT_NE(report.find("winsim: leaked COM initialization 0x"), std::string::npos);
    EXPECT_NE(report.find(" (single-threaded apartment)\n"), std::string::npos);
    EXPECT_NE(report.find("winsim: misused SysFreeString on 0x"), std::string::npos);
    SysFreeString(kept);
    CoUninitialize();
    EXPECT_EQ(report_now().find("leaked"), std::string::npos);
}

}  // namespace
