#include "winsim/kernel/json_log.h"

#include "winsim_testing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

class JsonLog : public ::testing::Test {
protected:
    JsonLog() {
        std::string pattern = (fs::temp_directory_path() / "winsim-log-XXXXXX").string();
        folder = mkdtemp(pattern.data());
        winsim::logs::install(folder);
    }
    ~JsonLog() override {
        winsim::logs::uninstall();
        fs::remove_all(folder);
    }
    fs::path folder;
};

TEST_F(JsonLog, ConcurrentWritersNeverTearOrInterleaveLines) {
    // Lines far longer than a pipe's atomic size, from many threads at once.
    const std::string filler(8000, 'x');
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                winsim::logs::Record record;
                record["writer"] = t;
                record["n"] = i;
                record["filler"] = filler;
                EXPECT_TRUE(winsim::logs::append("test.jsonl", record));
            }
        });
    }
    for (auto& writer : writers) writer.join();
    std::istringstream lines(winsim::testing::read_file(folder / "test.jsonl"));
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        const auto record = nlohmann::json::parse(line);
        EXPECT_EQ(record["filler"], filler);
    }
    EXPECT_EQ(count, 400);
}

TEST_F(JsonLog, LinkAtTheLogsNameIsNotWrittenThrough) {
    const fs::path victim = folder / "victim";
    std::ofstream(victim) << "precious";
    fs::create_symlink(victim, folder / "audit.jsonl");
    EXPECT_FALSE(winsim::logs::append("audit.jsonl", {{"event", "close"}}));
    EXPECT_EQ(winsim::testing::read_file(victim), "precious");
}

TEST_F(JsonLog, KeepsMemberOrderAndReplacesBadText) {
    winsim::logs::Record record;
    record["z"] = 1;
    record["a"] = winsim::logs::text(std::wstring(L"caf\u00e9 ") + static_cast<wchar_t>(0xD800));
    record["bytes"] = std::string("\xff");
    EXPECT_EQ(winsim::logs::line(record),
              "{\"z\":1,\"a\":\"caf\xc3\xa9 \xef\xbf\xbd\",\"bytes\":\"\xef\xbf\xbd\"}");
}

TEST(JsonLogWithoutFolder, WritesNothing) {
    winsim::logs::uninstall();
    EXPECT_TRUE(winsim::logs::append("test.jsonl", winsim::logs::Record::object()));
}

}  // namespace
