// The readable SDDL the store keeps beside each descriptor, and the column's migration for a
// store made before it.
#include "winsim/files/descriptor_store.h"
#include "winsim/security/sddl.h"
#include "winsim_testing.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

using winsim::files::DescriptorStore;

std::vector<BYTE> bytes_of(const wchar_t* sddl) {
    auto parsed = winsim::security::sddl::parse(sddl);
    return std::get<winsim::security::SecurityDescriptor>(parsed).self_relative();
}

class StoreSddl : public ::testing::Test {
protected:
    std::filesystem::path database() const { return folder_.path() / "volumes.db"; }

    // What a reader of the file sees in the column: nullopt for NULL, "(no row)" without one.
    std::optional<std::string> column(const std::string& path) {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(database().c_str(), &db), SQLITE_OK);
        sqlite3_stmt* query = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT sddl FROM descriptors WHERE path = ?1", -1, &query, nullptr),
                  SQLITE_OK);
        sqlite3_bind_text(query, 1, path.c_str(), -1, SQLITE_TRANSIENT);
        std::optional<std::string> text = "(no row)";
        if (sqlite3_step(query) == SQLITE_ROW) {
            const auto* value = sqlite3_column_text(query, 0);
            text = value ? std::optional<std::string>(reinterpret_cast<const char*>(value)) : std::nullopt;
        }
        sqlite3_finalize(query);
        sqlite3_close(db);
        return text;
    }

    void execute(const char* sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(database().c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }

private:
    winsim::testing::TemporaryFolder folder_;
};

TEST_F(StoreSddl, EachPutWritesTheDescriptorsSddlAndAReplacementRenewsIt) {
    DescriptorStore store(database());
    {
        DescriptorStore::Transaction write(store, true);
        store.put(L'G', "file", bytes_of(L"O:BAG:SYD:PAI(A;;FA;;;BA)S:AI(AU;SAFA;FA;;;WD)"));
        // Bytes that are no descriptor keep no text; reading them is refused anyway.
        store.put(L'G', "broken", {1, 2, 3});
        write.commit();
    }
    EXPECT_EQ(column("file"), "O:BAG:SYD:PAI(A;;FA;;;BA)S:AI(AU;SAFA;FA;;;WD)");
    EXPECT_EQ(column("broken"), std::nullopt);
    {
        DescriptorStore::Transaction write(store, true);
        store.put(L'G', "file", bytes_of(L"O:SYG:SYD:(A;;FR;;;WD)"));
        write.commit();
    }
    EXPECT_EQ(column("file"), "O:SYG:SYD:(A;;FR;;;WD)");
}

TEST_F(StoreSddl, AStoreWithoutTheColumnGainsItWithItsRowsFilled) {
    execute("CREATE TABLE descriptors (drive TEXT NOT NULL, path TEXT NOT NULL, descriptor BLOB NOT NULL,"
            " PRIMARY KEY (drive, path)) WITHOUT ROWID");
    const std::vector<BYTE> kept = bytes_of(L"O:BAG:SYD:(A;;FA;;;BA)");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(database().c_str(), &db), SQLITE_OK);
        sqlite3_stmt* insert = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO descriptors VALUES ('C', ?1, ?2)", -1, &insert, nullptr),
                  SQLITE_OK);
        for (const auto& [path, bytes] : {std::pair<std::string, std::vector<BYTE>>{"kept", kept},
                                          {"broken", {9, 9}}}) {
            sqlite3_bind_text(insert, 1, path.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_blob(insert, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
            ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }
    {
        DescriptorStore store(database());
        DescriptorStore::Transaction read(store, false);
        EXPECT_EQ(store.get(L'C', "kept"), kept);  // the descriptors themselves untouched
    }
    EXPECT_EQ(column("kept"), "O:BAG:SYD:(A;;FA;;;BA)");
    EXPECT_EQ(column("broken"), std::nullopt);
    // A second opening finds the column there and changes nothing.
    DescriptorStore again(database());
    EXPECT_EQ(column("kept"), "O:BAG:SYD:(A;;FA;;;BA)");
}

}  // namespace
