// The connection every store opens: its errors are the store's own, a reused statement keeps
// nothing of its last use, and the log stays short across runs without losing a commit.
#include "winsim/kernel/sqlite_database.h"

#include "winsim_testing.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

using winsim::kernel::SqliteDatabase;

struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};
[[noreturn]] void refused(const std::string& message) { throw Refused(message); }

class Connection : public ::testing::Test {
protected:
    std::filesystem::path file() const { return folder_.path() / "store.db"; }

private:
    winsim::testing::TemporaryFolder folder_;
};

TEST_F(Connection, ErrorsAreTheStoresOwnAndNameIt) {
    std::ofstream(file()) << std::string(8192, 'x');  // not a database
    try {
        SqliteDatabase database(file(), "the test store", refused);
        FAIL() << "opened a file that is not a database";
    } catch (const Refused& error) {
        EXPECT_EQ(std::string(error.what()).rfind("the test store cannot be opened: ", 0), 0u) << error.what();
    }
    std::filesystem::remove(file());
    SqliteDatabase database(file(), "the test store", refused);
    EXPECT_THROW(database.prepare("SELECT FROM nowhere"), Refused);
    EXPECT_THROW(database.execute("COMMIT"), Refused);  // none open
}

TEST_F(Connection, AReusedStatementKeepsNoBindingAndNoReadOpen) {
    SqliteDatabase database(file(), "the test store", refused);
    const char* sql = "SELECT ?1";
    {
        SqliteDatabase::Statement statement(database.prepare(sql));
        ASSERT_EQ(sqlite3_bind_int64(statement.get(), 1, 42), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(statement.get()), SQLITE_ROW);
    }
    SqliteDatabase::Statement statement(database.prepare(sql));
    ASSERT_EQ(sqlite3_step(statement.get()), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_type(statement.get(), 0), SQLITE_NULL);
    EXPECT_EQ(database.compilations(), 1u);
}

TEST_F(Connection, TheLogStaysShortAcrossRunsAndKeepsEveryCommit) {
    const std::string blob(600, 'v');
    for (int run = 0; run < 5; ++run) {
        SqliteDatabase database(file(), "the test store", refused);
        database.execute_at_open("CREATE TABLE IF NOT EXISTS rows (id INTEGER PRIMARY KEY, data BLOB NOT NULL)");
        for (int i = 0; i < 100; ++i) {
            SqliteDatabase::Transaction transaction(database, true);
            SqliteDatabase::Statement insert(database.prepare("INSERT INTO rows (data) VALUES (?1)"));
            ASSERT_EQ(sqlite3_bind_blob(insert.get(), 1, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC),
                      SQLITE_OK);
            ASSERT_EQ(sqlite3_step(insert.get()), SQLITE_DONE);
            transaction.commit();
        }
        {
            // Rolled back unless committed.
            SqliteDatabase::Transaction abandoned(database, true);
            database.execute("DELETE FROM rows");
        }
    }
    const std::filesystem::path log = file().string() + "-wal";
    ASSERT_TRUE(std::filesystem::exists(log));
    EXPECT_LT(std::filesystem::file_size(log), 48u * (4096u + 24u));
    SqliteDatabase database(file(), "the test store", refused);
    EXPECT_EQ(database.setting("journal_mode"), "wal");
    EXPECT_EQ(database.setting("synchronous"), "1");  // NORMAL
    SqliteDatabase::Statement count(database.prepare("SELECT count(*) FROM rows"));
    ASSERT_EQ(sqlite3_step(count.get()), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int64(count.get(), 0), 500);
}

// Within a run the log is not folded back every few commits, each fold waiting for the disk;
// a run that leaves the store open to its exit still leaves only a short log behind.
TEST_F(Connection, ARunFoldsItsLongLogOnceAtItsEndEvenWhenItNeverClosesTheStore) {
    const std::string blob(600, 'v');
    const auto write_rows = [&](SqliteDatabase& database) {
        database.execute_at_open("CREATE TABLE IF NOT EXISTS rows (id INTEGER PRIMARY KEY, data BLOB NOT NULL)");
        for (int i = 0; i < 100; ++i) {
            SqliteDatabase::Transaction transaction(database, true);
            SqliteDatabase::Statement insert(database.prepare("INSERT INTO rows (data) VALUES (?1)"));
            if (sqlite3_bind_blob(insert.get(), 1, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC) !=
                    SQLITE_OK ||
                sqlite3_step(insert.get()) != SQLITE_DONE)
                std::abort();
            transaction.commit();
        }
    };
    const std::filesystem::path log = file().string() + "-wal";
    {
        SqliteDatabase database(file(), "the test store", refused);
        write_rows(database);
        EXPECT_GT(std::filesystem::file_size(log), 48u * (4096u + 24u));  // not folded on the way
    }
    EXPECT_LT(std::filesystem::file_size(log), 48u * (4096u + 24u));  // folded at its close
    EXPECT_EXIT(
        {
            static SqliteDatabase* kept = nullptr;  // open to the end, as the machine's stores are
            kept = new SqliteDatabase(file(), "the test store", refused);
            write_rows(*kept);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_LT(std::filesystem::file_size(log), 48u * (4096u + 24u));
    SqliteDatabase database(file(), "the test store", refused);
    SqliteDatabase::Statement count(database.prepare("SELECT count(*) FROM rows"));
    ASSERT_EQ(sqlite3_step(count.get()), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int64(count.get(), 0), 200);
}

}  // namespace
