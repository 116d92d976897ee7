// The store on its own: what is put is read back, and the connection's costs stay fixed.
#include "winsim/files/descriptor_store.h"
#include "winsim_testing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using winsim::files::DescriptorStore;

class Store : public ::testing::Test {
protected:
    std::filesystem::path database() const { return folder_.path() / "volumes.db"; }

private:
    winsim::testing::TemporaryFolder folder_;
};

// Reused statements must not keep an earlier call's key or value, nor hold a read open.
TEST_F(Store, ManyCallsCompileEachTextOnceAndReadWhatWasWritten) {
    DescriptorStore store(database());
    std::size_t after_first_round = 0;  // once every kind of call has run
    for (int round = 0; round < 50; ++round) {
        {
            DescriptorStore::Transaction write(store, true);
            std::string key = "folder\\file" + std::to_string(round);
            store.put(L'C', key, {static_cast<BYTE>(round), 7});
            key.assign(key.size(), 'x');  // the caller's text changes once the call has returned
            store.put(L'D', "", {});
            if (round > 0) store.erase(L'C', "folder\\file" + std::to_string(round - 1));
            write.commit();
        }
        {
            DescriptorStore::Transaction read(store, false);
            EXPECT_EQ(store.get(L'C', "folder\\file" + std::to_string(round)),
                      (std::vector<BYTE>{static_cast<BYTE>(round), 7}));
            EXPECT_EQ(store.get(L'D', ""), std::vector<BYTE>{});
            EXPECT_EQ(store.get(L'C', "folder\\file" + std::to_string(round - 1)), std::nullopt);
            EXPECT_EQ(store.get(L'C', std::string(300, 'x')), std::nullopt);
            read.commit();
        }
        if (round == 1) after_first_round = store.compilations();
    }
    EXPECT_EQ(store.compilations(), after_first_round);
    EXPECT_LE(after_first_round, 8u);
}

// A path's folders are read together; rows come back in the order asked, across more keys
// than one query takes, and asking again compiles nothing new.
TEST_F(Store, SeveralPathsReadTogetherInTheirOrder) {
    DescriptorStore store(database());
    std::vector<std::string> keys = {""};
    for (int i = 0; i < 150; ++i) keys.push_back(keys.back() + (i ? "\\" : "") + "f" + std::to_string(i));
    {
        DescriptorStore::Transaction write(store, true);
        for (std::size_t i = 0; i < keys.size(); i += 3) store.put(L'C', keys[i], {static_cast<BYTE>(i)});
        store.put(L'D', keys[1], {9});  // another drive's row is not this one's
        write.commit();
    }
    keys.push_back(keys[3]);  // asked twice, answered twice
    DescriptorStore::Transaction read(store, false);
    const auto rows = store.get_each(L'C', keys);
    ASSERT_EQ(rows.size(), keys.size());
    for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
        if (i % 3 == 0)
            EXPECT_EQ(rows[i], std::vector<BYTE>{static_cast<BYTE>(i)}) << i;
        else
            EXPECT_EQ(rows[i], std::nullopt) << i;
    }
    EXPECT_EQ(rows.back(), std::vector<BYTE>{3});
    const std::size_t compiled = store.compilations();
    EXPECT_EQ(store.get_each(L'C', keys), rows);
    EXPECT_EQ(store.compilations(), compiled);
    EXPECT_TRUE(store.get_each(L'C', {}).empty());
}

// A transaction left without committing, after a statement of each kind, changes nothing and
// leaves the store usable.
TEST_F(Store, AnAbandonedTransactionLeavesNothingAndTheStoreGoesOn) {
    DescriptorStore store(database());
    {
        DescriptorStore::Transaction write(store, true);
        store.put(L'C', "kept", {1});
        write.commit();
    }
    {
        DescriptorStore::Transaction write(store, true);
        store.put(L'C', "lost", {2});
        store.erase(L'C', "kept");
        EXPECT_TRUE(store.get(L'C', "lost").has_value());
    }
    DescriptorStore::Transaction read(store, false);
    EXPECT_EQ(store.get(L'C', "kept"), std::vector<BYTE>{1});
    EXPECT_EQ(store.get(L'C', "lost"), std::nullopt);
}

// Readers in other processes go on while one writes; each commit is durable against the
// program's crash, and waits for the disk only at checkpoints.
TEST_F(Store, WritesAheadWithoutSyncingEveryCommit) {
    DescriptorStore store(database());
    EXPECT_EQ(store.setting("journal_mode"), "wal");
    EXPECT_EQ(store.setting("synchronous"), "1");  // NORMAL
}

// Closing leaves the log for the next run, which reads every commit from it; the log is
// emptied into the database as it grows, so a run never reads a long one.
TEST_F(Store, ClosingKeepsTheLogShortAndEveryCommit) {
    const std::vector<BYTE> value(600, 7);
    for (int run = 0; run < 5; ++run) {
        DescriptorStore store(database());
        for (int i = 0; i < 100; ++i) {
            DescriptorStore::Transaction transaction(store, true);
            store.put(L'C', "Run" + std::to_string(run) + "\\File" + std::to_string(i), value);
            transaction.commit();
        }
    }
    const std::filesystem::path log = database().string() + "-wal";
    ASSERT_TRUE(std::filesystem::exists(log));
    // 500 commits would leave a log of 500 pages or more; emptied at 32, it stays below 48.
    EXPECT_LT(std::filesystem::file_size(log), 48u * (4096u + 24u));
    DescriptorStore store(database());
    DescriptorStore::Transaction transaction(store, false);
    for (int run = 0; run < 5; ++run)
        for (int i = 0; i < 100; i += 33)
            EXPECT_EQ(store.get(L'C', "Run" + std::to_string(run) + "\\File" + std::to_string(i)), value);
}

}  // namespace

namespace {

// Opened by its first call, not when made: a file that is no database is refused at each call,
// said on standard error once when asked to, and left as it was; a store that is fine opens then.
TEST_F(Store, OpensAtItsFirstCallAndRefusesEachCallWhileItCannot) {
    const std::string garbage(4096, 'x');
    {
        std::FILE* file = std::fopen(database().c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(garbage.data(), 1, garbage.size(), file);
        std::fclose(file);
    }
    DescriptorStore store(database());
    EXPECT_FALSE(store.is_open());
    store.say_refusal();
    ::testing::internal::CaptureStderr();
    for (int call = 0; call < 2; ++call) {
        try {
            (void)store.get(L'C', "");
            ADD_FAILURE() << "read a file that is no database";
        } catch (const winsim::files::StoreError& error) {
            EXPECT_EQ(std::string(error.what()).rfind("the drives' descriptors cannot be opened: ", 0), 0u)
                << error.what();
        }
    }
    EXPECT_THROW(DescriptorStore::Transaction(store, true), winsim::files::StoreError);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.rfind("winsim: the drives' descriptors cannot be opened: ", 0), 0u) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
    EXPECT_FALSE(store.is_open());
    std::string kept(garbage.size() + 1, '\0');
    std::FILE* file = std::fopen(database().c_str(), "rb");
    ASSERT_NE(file, nullptr);
    kept.resize(std::fread(kept.data(), 1, kept.size(), file));
    std::fclose(file);
    EXPECT_EQ(kept, garbage);
    std::filesystem::remove(database());
    store.put(L'C', "", {1});
    EXPECT_TRUE(store.is_open());
    EXPECT_EQ(store.get(L'C', ""), std::vector<BYTE>{1});
}

// A subtree's rows move whole: the object's own and those below it, descriptors and attributes,
// never a neighbour whose name only begins the same, and rows left at the target go first.
TEST_F(Store, MovingASubtreeTakesItsRowsAndNoNeighboursAlong) {
    DescriptorStore store(database());
    {
        DescriptorStore::Transaction write(store, true);
        for (const char* key : {"A", "A\\B", "A\\B\\\xc3\xa9t\xc3\xa9", "AB", "A!", "A]", "Y\\Old"})
            store.put(L'C', key, {1});
        store.put(L'D', "A\\B", {4});
        store.put_attributes(L'C', "A\\B", DWORD{2});
        store.put_attributes(L'C', "AB", DWORD{3});
        store.move_subtree(L'C', "A", "X\\\xc3\xa9");
        store.move_subtree(L'C', "A!", "Y");  // rows left below Y go first
        write.commit();
    }
    DescriptorStore::Transaction read(store, false);
    const struct {
        const char* key;
        bool there;
    } rows[] = {
        {"A", false},
        {"A\\B", false},
        {"X\\\xc3\xa9", true},
        {"X\\\xc3\xa9\\B", true},
        {"X\\\xc3\xa9\\B\\\xc3\xa9t\xc3\xa9", true},
        {"Y", true},
        {"Y\\Old", false},
        {"A!", false},
        {"AB", true},
        {"A]", true},
    };
    for (const auto& row : rows) EXPECT_EQ(store.get(L'C', row.key).has_value(), row.there) << row.key;
    EXPECT_EQ(store.get(L'D', "A\\B"), std::vector<BYTE>{4});  // another drive's rows stay
    EXPECT_EQ(store.get_attributes(L'C', "X\\\xc3\xa9\\B"), DWORD{2});
    EXPECT_EQ(store.get_attributes(L'C', "A\\B"), std::nullopt);
    EXPECT_EQ(store.get_attributes(L'C', "AB"), DWORD{3});
}

}  // namespace
