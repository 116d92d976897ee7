#include "winsim/kernel/json_log.h"

#include "winsim_testing.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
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
    JsonLog() { winsim::logs::install(folder); }
    ~JsonLog() override { winsim::logs::uninstall(); }
    winsim::testing::TemporaryFolder scratch;
    const fs::path folder = scratch.path();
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

// Writes that go wrong part of the way, as a full disk makes them.
std::atomic<int> writes_before_failure{0};

ssize_t half_then_fail(int fd, const void* data, std::size_t size) {
    if (writes_before_failure.fetch_sub(1) <= 0) {
        errno = ENOSPC;
        return -1;
    }
    return ::write(fd, data, size > 1 ? size / 2 : size);
}

class FailingWrites : public JsonLog {
protected:
    ~FailingWrites() override { winsim::logs::set_write_for_testing(nullptr); }
};

TEST_F(FailingWrites, ALineLandsWholeOrNotAtAll) {
    struct Case {
        const char* what;
        int good_writes;  // partial writes before the failure
    } cases[] = {
        {"the first write fails", 0},
        {"half of the line is written, then the write fails", 1},
        {"most of the line is written, then the write fails", 3},
    };
    ASSERT_TRUE(winsim::logs::append("test.jsonl", {{"n", 0}}));
    const std::string before = winsim::testing::read_file(folder / "test.jsonl");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writes_before_failure = c.good_writes;
        winsim::logs::set_write_for_testing(half_then_fail);
        EXPECT_FALSE(winsim::logs::append("test.jsonl", {{"n", 1}, {"filler", std::string(200, 'x')}}));
        winsim::logs::set_write_for_testing(nullptr);
        EXPECT_EQ(winsim::testing::read_file(folder / "test.jsonl"), before);
    }
    // Short writes that go on to the end still make one whole line.
    writes_before_failure = 1000;
    winsim::logs::set_write_for_testing(half_then_fail);
    EXPECT_TRUE(winsim::logs::append("test.jsonl", {{"n", 2}}));
    winsim::logs::set_write_for_testing(nullptr);
    EXPECT_EQ(winsim::testing::read_file(folder / "test.jsonl"), before + "{\"n\":2}\n");
}

// A real short write: the host's file size limit stops the write part of the way, as a full
// disk does. Run in a child, whose limit ends with it.
TEST_F(JsonLog, AWriteTheHostCutsShortLeavesNoTornLine) {
    ASSERT_TRUE(winsim::logs::append("processes.jsonl", {{"n", 0}}));
    const std::string before = winsim::testing::read_file(folder / "processes.jsonl");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{static_cast<rlim_t>(before.size() + 100), static_cast<rlim_t>(before.size() + 100)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(3);
        const bool appended =
            winsim::logs::append("processes.jsonl", {{"n", 1}, {"filler", std::string(4000, 'x')}});
        std::_Exit(appended ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: appended anyway, 3: no limit";
    EXPECT_EQ(winsim::testing::read_file(folder / "processes.jsonl"), before);
}

TEST_F(JsonLog, ALineLeftWithoutItsEndIsEndedFirst) {
    std::ofstream(folder / "test.jsonl", std::ios::binary) << "{\"n\":0}\n{\"torn\":";
    ASSERT_TRUE(winsim::logs::append("test.jsonl", {{"n", 1}}));
    ASSERT_TRUE(winsim::logs::append("test.jsonl", {{"n", 2}}));
    EXPECT_EQ(winsim::testing::read_file(folder / "test.jsonl"),
              "{\"n\":0}\n{\"torn\":\n{\"n\":1}\n{\"n\":2}\n");
}

// Processes appending at once while one of them keeps failing part of the way: cutting back
// a failed line never cuts another process's line.
TEST_F(JsonLog, ACutBackNeverTakesAnotherProcesssLine) {
    constexpr int kWriters = 4, kLines = 100;
    std::vector<pid_t> children;
    for (int w = 0; w <= kWriters; ++w) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const bool failing = w == kWriters;
            int appended = 0;
            for (int i = 0; i < kLines; ++i) {
                if (failing) {
                    writes_before_failure = 1;
                    winsim::logs::set_write_for_testing(half_then_fail);
                }
                appended += winsim::logs::append("test.jsonl",
                                                 {{"writer", w}, {"n", i}, {"filler", std::string(3000, 'y')}});
            }
            std::_Exit(failing ? (appended == 0 ? 0 : 1) : (appended == kLines ? 0 : 1));
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::istringstream lines(winsim::testing::read_file(folder / "test.jsonl"));
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        const auto record = nlohmann::json::parse(line);
        EXPECT_LT(record["writer"].get<int>(), kWriters);
    }
    EXPECT_EQ(count, kWriters * kLines);
}

TEST_F(JsonLog, WhatIsNotARegularFileIsNeverWritten) {
    ASSERT_EQ(::mkfifo((folder / "pipe.jsonl").c_str(), 0644), 0);
    fs::create_directory(folder / "folder.jsonl");
    fs::create_symlink(folder / "nowhere", folder / "dangling.jsonl");
    for (const char* log : {"pipe.jsonl", "folder.jsonl", "dangling.jsonl"}) {
        SCOPED_TRACE(log);
        // A pipe would block an open for writing until a reader came.
        EXPECT_FALSE(winsim::logs::append(log, {{"event", "close"}}));
    }
    EXPECT_FALSE(fs::exists(folder / "nowhere"));
}

TEST(JsonLogFolder, IsOpenedOnceAndNeverThroughALink) {
    const winsim::testing::TemporaryFolder temporary;
    const fs::path& scratch = temporary.path();
    fs::create_directories(scratch / "real");
    fs::create_directories(scratch / "elsewhere");
    fs::create_directory_symlink(scratch / "elsewhere", scratch / "linked");
    EXPECT_THROW(winsim::logs::install(scratch / "linked"), std::runtime_error);

    winsim::logs::install(scratch / "real");
    fs::rename(scratch / "real", scratch / "moved");
    fs::create_directory_symlink(scratch / "elsewhere", scratch / "real");
    EXPECT_TRUE(winsim::logs::append("test.jsonl", {{"n", 1}}));
    winsim::logs::uninstall();
    EXPECT_TRUE(fs::is_empty(scratch / "elsewhere"));
    EXPECT_EQ(winsim::testing::read_file(scratch / "moved" / "test.jsonl"), "{\"n\":1}\n");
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
