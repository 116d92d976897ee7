#include "winsim/files/descriptor_store.h"

#include "winsim/kernel/utf8.h"
#include "winsim/security/sddl.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>

namespace winsim::files {

namespace {

using Database = kernel::SqliteDatabase;
using Statement = Database::Statement;

[[noreturn]] void throw_store_error(const std::string& message) { throw StoreError(message); }

// The descriptor as SDDL for a reader of the database (sqlite3 volumes.db); none for bytes
// that are not a descriptor, which the store refuses on reading anyway.
std::optional<std::string> readable_sddl(const std::vector<BYTE>& descriptor) {
    const auto view = security::DescriptorView::read(descriptor.data(), descriptor.size());
    if (!view) return std::nullopt;
    const auto text = security::sddl::format(*view, security::sddl::kEveryPart);
    if (const auto* wide = std::get_if<std::wstring>(&text)) return kernel::narrow(*wide);
    return std::nullopt;
}

void bind_sddl(const Database& db, sqlite3_stmt* statement, int at, const std::optional<std::string>& sddl) {
    const int bound = sddl ? sqlite3_bind_text(statement, at, sddl->data(), static_cast<int>(sddl->size()),
                                               SQLITE_TRANSIENT)
                           : sqlite3_bind_null(statement, at);
    if (bound != SQLITE_OK) db.refuse("written");
}

// A store made before the readable column gains it, its rows filled, in one transaction, so
// that processes opening it at once neither add the column twice nor see it half filled.
bool has_sddl_column(const Database& db) {
    bool present = false;
    sqlite3_stmt* columns = nullptr;
    if (sqlite3_prepare_v2(db.handle(), "PRAGMA table_info(descriptors)", -1, &columns, nullptr) != SQLITE_OK)
        db.refuse("opened");
    while (sqlite3_step(columns) == SQLITE_ROW) {
        const auto* name = sqlite3_column_text(columns, 1);
        if (name && std::string_view(reinterpret_cast<const char*>(name)) == "sddl") present = true;
    }
    sqlite3_finalize(columns);
    return present;
}

void add_sddl_column(Database& db) {
    if (has_sddl_column(db)) return;
    db.execute_at_open("BEGIN IMMEDIATE");
    try {
        if (!has_sddl_column(db)) {
            db.execute_at_open("ALTER TABLE descriptors ADD COLUMN sddl TEXT");
            sqlite3_stmt* rows = nullptr;
            sqlite3_stmt* update = nullptr;
            const bool prepared =
                sqlite3_prepare_v2(db.handle(), "SELECT drive, path, descriptor FROM descriptors", -1, &rows, nullptr) ==
                    SQLITE_OK &&
                sqlite3_prepare_v2(db.handle(), "UPDATE descriptors SET sddl = ?3 WHERE drive = ?1 AND path = ?2", -1,
                                   &update, nullptr) == SQLITE_OK;
            const auto done = [&] {
                sqlite3_finalize(rows);
                sqlite3_finalize(update);
            };
            if (!prepared) {
                done();
                db.refuse("opened");
            }
            int step;
            while ((step = sqlite3_step(rows)) == SQLITE_ROW) {
                const auto* bytes = static_cast<const BYTE*>(sqlite3_column_blob(rows, 2));
                const std::vector<BYTE> descriptor(bytes, bytes + sqlite3_column_bytes(rows, 2));
                const auto sddl = readable_sddl(descriptor);
                const bool written =
                    sqlite3_bind_value(update, 1, sqlite3_column_value(rows, 0)) == SQLITE_OK &&
                    sqlite3_bind_value(update, 2, sqlite3_column_value(rows, 1)) == SQLITE_OK &&
                    (sddl ? sqlite3_bind_text(update, 3, sddl->data(), static_cast<int>(sddl->size()),
                                              SQLITE_TRANSIENT)
                          : sqlite3_bind_null(update, 3)) == SQLITE_OK &&
                    sqlite3_step(update) == SQLITE_DONE;
                sqlite3_reset(update);
                if (!written) {
                    done();
                    db.refuse("opened");
                }
            }
            done();
            if (step != SQLITE_DONE) db.refuse("opened");
        }
        db.execute_at_open("COMMIT");
    } catch (...) {
        sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

std::string drive_text(wchar_t drive) { return std::string(1, static_cast<char>(drive)); }

// The key's text outlives the statement's use, which is reset before the caller's key goes.
void bind_key(const Database& db, sqlite3_stmt* statement, wchar_t drive, const std::string& path) {
    const std::string letter = drive_text(drive);
    if (sqlite3_bind_text(statement, 1, letter.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK ||
        sqlite3_bind_text(statement, 2, path.data(), static_cast<int>(path.size()), SQLITE_STATIC) !=
            SQLITE_OK) {
        db.refuse("read");
    }
}

}  // namespace

DescriptorStore::DescriptorStore(const std::filesystem::path& database) : db_(database) {}

kernel::SqliteDatabase& DescriptorStore::Connection::get() {
    if (opened_) return *opened_;
    try {
        Database& db = opened_.emplace(database_, "the drives' descriptors", throw_store_error);
        db.execute_at_open(
            "CREATE TABLE IF NOT EXISTS descriptors ("
            " drive TEXT NOT NULL, path TEXT NOT NULL, descriptor BLOB NOT NULL,"
            " sddl TEXT, PRIMARY KEY (drive, path)) WITHOUT ROWID");
        // The descriptor's SDDL beside it, for people reading the file; never read back.
        add_sddl_column(db);
        // Machines made before attributes were kept gain the table and keep their descriptors.
        db.execute_at_open(
            "CREATE TABLE IF NOT EXISTS attributes ("
            " drive TEXT NOT NULL, path TEXT NOT NULL, attributes INTEGER NOT NULL,"
            " PRIMARY KEY (drive, path)) WITHOUT ROWID");
        db.execute_at_open(
            "CREATE TABLE IF NOT EXISTS profile_layout ("
            " entry TEXT PRIMARY KEY NOT NULL, descriptor BLOB NOT NULL) WITHOUT ROWID");
        return db;
    } catch (const StoreError& error) {
        opened_.reset();  // tried again by the next call
        if (say_refusal && !refusal_said_) {
            refusal_said_ = true;
            std::fprintf(stderr, "winsim: %s\n", error.what());
            std::fflush(stderr);
        }
        throw;
    }
}

DescriptorStore::~DescriptorStore() = default;

std::optional<std::vector<BYTE>> DescriptorStore::get(wchar_t drive, const std::string& path) {
    Statement statement(db_.prepare("SELECT descriptor FROM descriptors WHERE drive = ?1 AND path = ?2"));
    bind_key(db_, statement.get(), drive, path);
    const int step = sqlite3_step(statement.get());
    if (step == SQLITE_DONE) return std::nullopt;
    if (step != SQLITE_ROW) db_.refuse("read");
    const auto* bytes = static_cast<const BYTE*>(sqlite3_column_blob(statement.get(), 0));
    const int size = sqlite3_column_bytes(statement.get(), 0);
    return std::vector<BYTE>(bytes, bytes + size);
}

std::vector<std::optional<std::vector<BYTE>>> DescriptorStore::get_each(
    wchar_t drive, const std::vector<std::string>& paths) {
    // One point lookup per key, joined: an IN list would build a temporary index each time.
    // Each count of keys is its own text, so the count a query takes is bounded, which also
    // keeps deep paths within SQLite's limit on compound queries.
    std::vector<std::optional<std::vector<BYTE>>> rows(paths.size());
    const std::string letter = drive_text(drive);
    for (std::size_t first = 0; first < paths.size(); first += kKeysAQuery) {
        const std::size_t count = std::min(kKeysAQuery, paths.size() - first);
        std::string sql;
        for (std::size_t i = 0; i < count; ++i) {
            if (i) sql += " UNION ALL ";
            sql += "SELECT " + std::to_string(i) +
                   ", descriptor FROM descriptors WHERE drive = ?1 AND path = ?" + std::to_string(i + 2);
        }
        Statement statement(db_.prepare(sql));
        if (sqlite3_bind_text(statement.get(), 1, letter.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK)
            db_.refuse("read");
        for (std::size_t i = 0; i < count; ++i) {
            const std::string& path = paths[first + i];
            if (sqlite3_bind_text(statement.get(), static_cast<int>(i + 2), path.data(),
                                  static_cast<int>(path.size()), SQLITE_STATIC) != SQLITE_OK)
                db_.refuse("read");
        }
        int step;
        while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
            const auto at = static_cast<std::size_t>(sqlite3_column_int64(statement.get(), 0));
            const auto* bytes = static_cast<const BYTE*>(sqlite3_column_blob(statement.get(), 1));
            const int size = sqlite3_column_bytes(statement.get(), 1);
            if (at < count) rows[first + at] = std::vector<BYTE>(bytes, bytes + size);
        }
        if (step != SQLITE_DONE) db_.refuse("read");
    }
    return rows;
}

std::unordered_map<std::string, std::vector<BYTE>> DescriptorStore::get_below(wchar_t drive,
                                                                            const std::string& path) {
    // Keys below "A\B" are those from "A\B\" up to "A\B]", ']' following '\' in byte order;
    // below a root, every key but its own.
    const bool root = path.empty();
    Statement statement(db_.prepare(root ? "SELECT path, descriptor FROM descriptors WHERE drive = ?1 AND path > ''"
                                     : "SELECT path, descriptor FROM descriptors"
                                       " WHERE drive = ?1 AND path > ?2 AND path < ?3"));
    const std::string letter = drive_text(drive);
    const std::string from = path + '\\', to = path + ']';
    if (sqlite3_bind_text(statement.get(), 1, letter.c_str(), -1, SQLITE_STATIC) != SQLITE_OK ||
        (!root && (sqlite3_bind_text(statement.get(), 2, from.data(), static_cast<int>(from.size()),
                                     SQLITE_STATIC) != SQLITE_OK ||
                   sqlite3_bind_text(statement.get(), 3, to.data(), static_cast<int>(to.size()),
                                     SQLITE_STATIC) != SQLITE_OK)))
        db_.refuse("read");
    std::unordered_map<std::string, std::vector<BYTE>> rows;
    int step;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
        const auto* key = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
        const int key_size = sqlite3_column_bytes(statement.get(), 0);
        const auto* bytes = static_cast<const BYTE*>(sqlite3_column_blob(statement.get(), 1));
        const int size = sqlite3_column_bytes(statement.get(), 1);
        if (!key) db_.refuse("read");
        rows.emplace(std::string(key, static_cast<std::size_t>(key_size)), std::vector<BYTE>(bytes, bytes + size));
    }
    if (step != SQLITE_DONE) db_.refuse("read");
    return rows;
}

void DescriptorStore::put(wchar_t drive, const std::string& path, const std::vector<BYTE>& descriptor) {
    Statement statement(
        db_.prepare("INSERT OR REPLACE INTO descriptors (drive, path, descriptor, sddl) VALUES (?1, ?2, ?3, ?4)"));
    bind_key(db_, statement.get(), drive, path);
    bind_sddl(db_, statement.get(), 4, readable_sddl(descriptor));
    // A zero-length blob must still be a blob, never NULL.
    static const BYTE kNothing = 0;
    const void* data = descriptor.empty() ? &kNothing : descriptor.data();
    if (sqlite3_bind_blob(statement.get(), 3, data, static_cast<int>(descriptor.size()), SQLITE_STATIC) !=
            SQLITE_OK ||
        sqlite3_step(statement.get()) != SQLITE_DONE) {
        db_.refuse("written");
    }
}

std::optional<std::vector<BYTE>> DescriptorStore::get_laid_out(const std::string& entry) {
    Statement statement(db_.prepare("SELECT descriptor FROM profile_layout WHERE entry = ?1"));
    if (sqlite3_bind_text(statement.get(), 1, entry.data(), static_cast<int>(entry.size()), SQLITE_STATIC) !=
        SQLITE_OK)
        db_.refuse("read");
    const int step = sqlite3_step(statement.get());
    if (step == SQLITE_DONE) return std::nullopt;
    if (step != SQLITE_ROW) db_.refuse("read");
    const auto* bytes = static_cast<const BYTE*>(sqlite3_column_blob(statement.get(), 0));
    return std::vector<BYTE>(bytes, bytes + sqlite3_column_bytes(statement.get(), 0));
}

void DescriptorStore::put_laid_out(const std::string& entry, const std::vector<BYTE>& descriptor) {
    Statement statement(db_.prepare("INSERT OR REPLACE INTO profile_layout (entry, descriptor) VALUES (?1, ?2)"));
    static const BYTE kNothing = 0;
    const void* data = descriptor.empty() ? &kNothing : descriptor.data();
    if (sqlite3_bind_text(statement.get(), 1, entry.data(), static_cast<int>(entry.size()), SQLITE_STATIC) !=
            SQLITE_OK ||
        sqlite3_bind_blob(statement.get(), 2, data, static_cast<int>(descriptor.size()), SQLITE_STATIC) !=
            SQLITE_OK ||
        sqlite3_step(statement.get()) != SQLITE_DONE) {
        db_.refuse("written");
    }
}

void DescriptorStore::erase(wchar_t drive, const std::string& path) {
    for (const char* sql : {"DELETE FROM descriptors WHERE drive = ?1 AND path = ?2",
                            "DELETE FROM attributes WHERE drive = ?1 AND path = ?2"}) {
        Statement statement(db_.prepare(sql));
        bind_key(db_, statement.get(), drive, path);
        if (sqlite3_step(statement.get()) != SQLITE_DONE) db_.refuse("written");
    }
}

void DescriptorStore::move_subtree(wchar_t drive, const std::string& from, const std::string& to) {
    // As in get_below, a subtree is its own key and the keys from "A\B\" up to "A\B]". Text
    // lengths count characters, as substr does, so the prefix cut is exact for any UTF-8.
    constexpr const char* kSubtree = "(path = ?2 OR (path > ?2 || '\\' AND path < ?2 || ']'))";
    const std::string letter = drive_text(drive);
    const auto run = [&](const std::string& sql, const std::string& old_root, const std::string* new_root) {
        Statement statement(db_.prepare(sql));
        if (sqlite3_bind_text(statement.get(), 1, letter.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK ||
            sqlite3_bind_text(statement.get(), 2, old_root.data(), static_cast<int>(old_root.size()),
                              SQLITE_STATIC) != SQLITE_OK ||
            (new_root && sqlite3_bind_text(statement.get(), 3, new_root->data(),
                                           static_cast<int>(new_root->size()), SQLITE_STATIC) != SQLITE_OK) ||
            sqlite3_step(statement.get()) != SQLITE_DONE)
            db_.refuse("written");
    };
    for (const char* table : {"descriptors", "attributes"}) {
        const std::string name = table;
        run("DELETE FROM " + name + " WHERE drive = ?1 AND " + kSubtree, to, nullptr);
        run("UPDATE " + name + " SET path = ?3 || substr(path, length(?2) + 1) WHERE drive = ?1 AND " +
                kSubtree,
            from, &to);
    }
}

std::optional<DWORD> DescriptorStore::get_attributes(wchar_t drive, const std::string& path) {
    Statement statement(db_.prepare("SELECT attributes FROM attributes WHERE drive = ?1 AND path = ?2"));
    bind_key(db_, statement.get(), drive, path);
    const int step = sqlite3_step(statement.get());
    if (step == SQLITE_DONE) return std::nullopt;
    if (step != SQLITE_ROW) db_.refuse("read");
    return static_cast<DWORD>(sqlite3_column_int64(statement.get(), 0));
}

void DescriptorStore::put_attributes(wchar_t drive, const std::string& path, std::optional<DWORD> attributes) {
    Statement statement(db_.prepare(attributes ? "INSERT OR REPLACE INTO attributes (drive, path, attributes) VALUES (?1, ?2, ?3)"
                                           : "DELETE FROM attributes WHERE drive = ?1 AND path = ?2"));
    bind_key(db_, statement.get(), drive, path);
    if (attributes && sqlite3_bind_int64(statement.get(), 3, *attributes) != SQLITE_OK) db_.refuse("written");
    if (sqlite3_step(statement.get()) != SQLITE_DONE) db_.refuse("written");
}

}  // namespace winsim::files
