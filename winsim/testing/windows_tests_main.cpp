// The main of the API tests (`*_windows_test.cpp`) on winsim. Those files know nothing of
// winsim, so the machine they run on is set up here: a fresh one for each test, and a test that
// leaves a resource live or misuses one fails, as it would leak unseen on Windows.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "winsim_testing.h"

namespace {

constexpr char kProfile[] = "[logon]\nuser = \"SYSTEM\"\n";

std::string lines(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += "\n  " + item;
    return text;
}

class FreshMachine : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { machine_.emplace(kProfile); }

    // GoogleTest ends a test with its listeners in reverse order, so this runs before the
    // result printer's and what it adds is reported with the test.
    void OnTestEnd(const ::testing::TestInfo&) override {
        if (const auto live = winsim::testing::live_resources(); !live.empty())
            ADD_FAILURE() << "the test left resources live:" << lines(live);
        if (const auto misuses = winsim::testing::com_misuses(); !misuses.empty())
            ADD_FAILURE() << "the test misused COM resources:" << lines(misuses);
        machine_.reset();
    }

    std::optional<winsim::testing::Machine> machine_;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshMachine);
    return RUN_ALL_TESTS();
}
