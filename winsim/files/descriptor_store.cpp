#include "winsim/files/descriptor_store.h"

#include "winsim/kernel/utf8.h"
#include "winsim/security/sddl.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace winsim::files {

namespace {

// Another process holding the write lock is waited for this long before a call fails.
constexpr int kBusyMilliseconds = 30000;

[[noreturn]] void refuse(sqlite3* db, const std::string& doing) {
    throw StoreError("the drives' descriptors cannot be " + doing + ": " +
                     (db ? sqlite3_errmsg(db) : "no memory"));
}

// A cached statement in use; reset when done, so that it holds no read open and is ready again.
class Statement {
public:
    explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}
    ~Statement() { sqlite3_reset(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return statement_; }

private:
    sqlite3_stmt* statement_;
};

// Switching a new database to WAL can answer SQLITE_BUSY at once, without the busy handler,
// while other processes open the same new file; the switch is tried again until the same timeout.
void execute_at_open(sqlite3* db, const char* sql) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyMilliseconds);
    for (;;) {
        const int result = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        if (result == SQLITE_OK) return;
        if ((result & 0xFF) != SQLITE_BUSY || std::chrono::steady_clock::now() >= give_up)
            refuse(db, "opened");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The descriptor as SDDL for a reader of the database (sqlite3 volumes.db); none for bytes
// that are not a descriptor, which the store refuses on reading anyway.
std::optional<std::string> readable_sddl(const std::vector<BYTE>& descriptor) {
    const auto view = security::DescriptorView::read(descriptor.data(), descriptor.size());
    if (!view) return std::nullopt;
    const auto text = security::sddl::format(*view, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                                        DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION |
                                                        LABEL_SECURITY_INFORMATION);
    if (const auto* wide = std::get_if<std::wstring>(&text)) return kernel::narrow(*wide);
    return std::nullopt;
}

void bind_sddl(sqlite3* db, sqlite3_stmt* statement, int at, const std::optional<std::string>& sddl) {
    const int bound = sddl ? sqlite3_bind_text(statement, at, sddl->data(), static_cast<int>(sddl->size()),
                                               SQLITE_TRANSIENT)
                           : sqlite3_bind_null(statement, at);
    if (bound != SQLITE_OK) refuse(db, "written");
}

// A store made before the readable column gains it, its rows filled, in one transaction, so
// that processes opening it at once neither add the column twice nor see it half filled.
bool has_sddl_column(sqlite3* db) {
    bool present = false;
    sqlite3_stmt* columns = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA table_info(descriptors)", -1, &columns, nullptr) != SQLITE_OK)
        refuse(db, "opened");
    while (sqlite3_step(columns) == SQLITE_ROW) {
        const auto* name = sqlite3_column_text(columns, 1);
        if (name && std::string_view(reinterpret_cast<const char*>(name)) == "sddl") present = true;
    }
    sqlite3_finalize(columns);
    return present;
}

void add_sddl_column(sqlite3* db) {
    if (has_sddl_column(db)) return;
    execute_at_open(db, "BEGIN IMMEDIATE");
    try {
        if (!has_sddl_column(db)) {
            execute_at_open(db, "ALTER TABLE descriptors ADD COLUMN sddl TEXT");
            sqlite3_stmt* rows = nullptr;
            sqlite3_stmt* update = nullptr;
            const bool prepared =
                sqlite3_prepare_v2(db, "SELECT drive, path, descriptor FROM descriptors", -1, &rows, nullptr) ==
                    SQLITE_OK &&
                sqlite3_prepare_v2(db, "UPDATE descriptors SET sddl = ?3 WHERE drive = ?1 AND path = ?2", -1,
                                   &update, nullptr) == SQLITE_OK;
            const auto done = [&] {
                sqlite3_finalize(rows);
                sqlite3_finalize(update);
            };
            if (!prepared) {
                done();
                refuse(db, "opened");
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
                    refuse(db, "opened");
                }
            }
            done();
            if (step != SQLITE_DONE) refuse(db, "opened");
        }
        execute_at_open(db, "COMMIT");
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// The log's length, in pages, at which a commit copies it into the database and empties it.
// Each run that opens the store first reads the whole log (about 5,000 instructions a page),
// so it is kept short; every run the store's shared memory is made anew, so a log copied back
// but not emptied would be copied again by the next run's first commit.
constexpr int kLogPages = 32;

int after_commit(void*, sqlite3* db, const char*, int pages) {
    if (pages < kLogPages) return SQLITE_OK;
    // Never waited for: a reader or writer elsewhere leaves it to a later commit.
    sqlite3_busy_timeout(db, 0);
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_busy_timeout(db, kBusyMilliseconds);
    return SQLITE_OK;
}

std::string drive_text(wchar_t drive) { return std::string(1, static_cast<char>(drive)); }

// The key's text outlives the statement's use, which is reset before the caller's key goes.
void bind_key(sqlite3* db, sqlite3_stmt* statement, wchar_t drive, const std::string& path) {
    const std::string letter = drive_text(drive);
    if (sqlite3_bind_text(statement, 1, letter.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK ||
        sqlite3_bind_text(statement, 2, path.data(), static_cast<int>(path.size()), SQLITE_STATIC) !=
            SQLITE_OK) {
        refuse(db, "read");
    }
}

// SQLite refuses, with SQLITE_OPEN_NOFOLLOW, a path with a link anywhere in it; the folder's
// own path, which the user may reach through links, is resolved first, so that only a link at
// the store's name (or its journal's) is refused.
std::filesystem::path resolved(const std::filesystem::path& database) {
    std::error_code error;
    const auto folder = std::filesystem::canonical(std::filesystem::absolute(database).parent_path(), error);
    return error ? database : folder / database.filename();
}

}  // namespace

DescriptorStore::DescriptorStore(const std::filesystem::path& database) {
    // Its users take turns (the header's promise), so the connection needs no lock of its own.
    const int opened = sqlite3_open_v2(
        resolved(database).c_str(), &db_,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    try {
        if (opened != SQLITE_OK) refuse(db_, "opened");
        sqlite3_busy_timeout(db_, kBusyMilliseconds);
        // Readers go on while another process writes, and see its change whole or not at all.
        execute_at_open(db_, "PRAGMA journal_mode=WAL");
        // Each commit stays whole across crashes of the program; only the disk's cache, at a
        // power cut, may lose the last ones (docs/machine.md).
        execute_at_open(db_, "PRAGMA synchronous=NORMAL");
        // A program's run ends without copying the log into the database, which would sync
        // both files and make the next run sync a new log's header: the log stays, and is
        // copied back and emptied once it is this long (docs/machine.md).
        sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_wal_hook(db_, after_commit, nullptr);
        execute_at_open(db_,
                        "CREATE TABLE IF NOT EXISTS descriptors ("
                        " drive TEXT NOT NULL, path TEXT NOT NULL, descriptor BLOB NOT NULL,"
                        " sddl TEXT, PRIMARY KEY (drive, path)) WITHOUT ROWID");
        // The descriptor's SDDL beside it, for people reading the file; never read back.
        add_sddl_column(db_);
        // Machines made before attributes were kept gain the table and keep their descriptors.
        execute_at_open(db_,
                        "CREATE TABLE IF NOT EXISTS attributes ("
                        " drive TEXT NOT NULL, path TEXT NOT NULL, attributes INTEGER NOT NULL,"
                        " PRIMARY KEY (drive, path)) WITHOUT ROWID");
        execute_at_open(db_,
                        "CREATE TABLE IF NOT EXISTS profile_layout ("
                        " entry TEXT PRIMARY KEY NOT NULL, descriptor BLOB NOT NULL) WITHOUT ROWID");
    } catch (...) {
        sqlite3_close(db_);
        throw;
    }
}

DescriptorStore::~DescriptorStore() {
    // A connection with statements left open would stay open.
    for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
    sqlite3_close(db_);
}

sqlite3_stmt* DescriptorStore::prepare(std::string_view sql) {
    if (const auto found = statements_.find(sql); found != statements_.end()) return found->second;
    sqlite3_stmt* statement = nullptr;
    ++compilations_;
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                           &statement, nullptr) != SQLITE_OK) {
        refuse(db_, "read");
    }
    try {
        statements_.emplace(sql, statement);
    } catch (...) {
        sqlite3_finalize(statement);
        throw;
    }
    return statement;
}

void DescriptorStore::execute(const char* sql) {
    Statement statement(prepare(sql));
    if (sqlite3_step(statement.get()) != SQLITE_DONE) refuse(db_, "written");
}

DescriptorStore::Transaction::Transaction(DescriptorStore& store, bool write) : store_(store) {
    // A writer takes the lock at once, so that what it reads is what it overwrites.
    store_.execute(write ? "BEGIN IMMEDIATE" : "BEGIN");
}

DescriptorStore::Transaction::~Transaction() {
    if (!open_) return;
    try {
        store_.execute("ROLLBACK");
    } catch (...) {  // SQLite has rolled back itself when it cannot
    }
}

void DescriptorStore::Transaction::commit() {
    store_.execute("COMMIT");
    open_ = false;
}

std::optional<std::vector<BYTE>> DescriptorStore::get(wchar_t drive, const std::string& path) {
    Statement statement(prepare("SELECT descriptor FROM descriptors WHERE drive = ?1 AND path = ?2"));
    bind_key(db_, statement.get(), drive, path);
    const int step = sqlite3_step(statement.get());
    if (step == SQLITE_DONE) return std::nullopt;
    if (step != SQLITE_ROW) refuse(db_, "read");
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
        Statement statement(prepare(sql));
        if (sqlite3_bind_text(statement.get(), 1, letter.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK)
            refuse(db_, "read");
        for (std::size_t i = 0; i < count; ++i) {
            const std::string& path = paths[first + i];
            if (sqlite3_bind_text(statement.get(), static_cast<int>(i + 2), path.data(),
                                  static_cast<int>(path.size()), SQLITE_STATIC) != SQLITE_OK)
                refuse(db_, "read");
        }
        int step;
        while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
            const auto at = static_cast<std::size_t>(sqlite3_column_int64(statement.get(), 0));
            const auto* bytes = static_cast<const BYTE*>(sqlite3_column_blob(statement.get(), 1));
            const int size = sqlite3_column_bytes(statement.get(), 1);
            if (at < count) rows[first + at] = std::vector<BYTE>(bytes, bytes + size);
        }
        if (step != SQLITE_DONE) refuse(db_, "read");
    }
    return rows;
}

std::unordered_map<std::string, std::vector<BYTE>> DescriptorStore::get_below(wchar_t drive,
                                                                            const std::string& path) {
    // Keys below "A\B" are those from "A\B\" up to "A\B]", ']' following '\' in byte order;
    // below a root, every key but its own.
    const bool root = path.empty();
    Statement statement(prepare(root ? "SELECT path, descriptor FROM descriptors WHERE drive = ?1 AND path > ''"
                                     : "SELECT path, descriptor FROM descriptors"
                                       " WHERE drive = ?1 AND path > ?2 AND path < ?3"));
    const std::string letter = drive_text(drive);
    const std::string from = path + '\\', to = path + ']';
    if (sqlite3_bind_text(statement.get(), 1, letter.c_str(), -1, SQLITE_STATIC) != SQLITE_OK ||
        (!root && (sqlite3_bind_text(statement.get(), 2, from.data(), static_cast<int>(from.size()),
                                     SQLITE_STATIC) != SQLITE_OK ||
                   sqlite3_bind_text(statement.get(), 3, to.data(), static_cast<int>(to.size()),
                                     SQLITE_STATIC) != SQLITE_OK)))
        refuse(db_, "read");
    std::unordered_map<std::string, std::vector<BYTE>> rows;
    int step;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
        const auto* key = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
        const int key_size = sqlite3_column_bytes(statement.get(), 0);
        const auto* bytes = static_cast<const BYTE*>(sqlite3_column_blob(statement.get(), 1));
        const int size = sqlite3_column_bytes(statement.get(), 1);
        if (!key) refuse(db_, "read");
        rows.emplace(std::string(key, static_cast<std::size_t>(key_size)), std::vector<BYTE>(bytes, bytes + size));
    }
    if (step != SQLITE_DONE) refuse(db_, "read");
    return rows;
}

void DescriptorStore::put(wchar_t drive, const std::string& path, const std::vector<BYTE>& descriptor) {
    Statement statement(
        prepare("INSERT OR REPLACE INTO descriptors (drive, path, descriptor, sddl) VALUES (?1, ?2, ?3, ?4)"));
    bind_key(db_, statement.get(), drive, path);
    bind_sddl(db_, statement.get(), 4, readable_sddl(descriptor));
    // A zero-length blob must still be a blob, never NULL.
    static const BYTE kNothing = 0;
    const void* data = descriptor.empty() ? &kNothing : descriptor.data();
    if (sqlite3_bind_blob(statement.get(), 3, data, static_cast<int>(descriptor.size()), SQLITE_STATIC) !=
            SQLITE_OK ||
        sqlite3_step(statement.get()) != SQLITE_DONE) {
        refuse(db_, "written");
    }
}

std::optional<std::vector<BYTE>> DescriptorStore::get_laid_out(const std::string& entry) {
    Statement statement(prepare("SELECT descriptor FROM profile_layout WHERE entry = ?1"));
    if (sqlite3_bind_text(statement.get(), 1, entry.data(), static_cast<int>(entry.size()), SQLITE_STATIC) !=
        SQLITE_OK)
        refuse(db_, "read");
    const int step = sqlite3_step(statement.get());
    if (step == SQLITE_DONE) return std::nullopt;
    if (step != SQLITE_ROW) refuse(db_, "read");
    const auto* bytes = static_cast<const BYTE*>(sqlite3_column_blob(statement.get(), 0));
    return std::vector<BYTE>(bytes, bytes + sqlite3_column_bytes(statement.get(), 0));
}

void DescriptorStore::put_laid_out(const std::string& entry, const std::vector<BYTE>& descriptor) {
    Statement statement(prepare("INSERT OR REPLACE INTO profile_layout (entry, descriptor) VALUES (?1, ?2)"));
    static const BYTE kNothing = 0;
    const void* data = descriptor.empty() ? &kNothing : descriptor.data();
    if (sqlite3_bind_text(statement.get(), 1, entry.data(), static_cast<int>(entry.size()), SQLITE_STATIC) !=
            SQLITE_OK ||
        sqlite3_bind_blob(statement.get(), 2, data, static_cast<int>(descriptor.size()), SQLITE_STATIC) !=
            SQLITE_OK ||
        sqlite3_step(statement.get()) != SQLITE_DONE) {
        refuse(db_, "written");
    }
}

std::string DescriptorStore::setting(const std::string& name) {
    Statement statement(prepare("PRAGMA " + name));
    if (sqlite3_step(statement.get()) != SQLITE_ROW) refuse(db_, "read");
    const auto* text = sqlite3_column_text(statement.get(), 0);
    return text ? reinterpret_cast<const char*>(text) : "";
}

void DescriptorStore::erase(wchar_t drive, const std::string& path) {
    for (const char* sql : {"DELETE FROM descriptors WHERE drive = ?1 AND path = ?2",
                            "DELETE FROM attributes WHERE drive = ?1 AND path = ?2"}) {
        Statement statement(prepare(sql));
        bind_key(db_, statement.get(), drive, path);
        if (sqlite3_step(statement.get()) != SQLITE_DONE) refuse(db_, "written");
    }
}

std::optional<DWORD> DescriptorStore::get_attributes(wchar_t drive, const std::string& path) {
    Statement statement(prepare("SELECT attributes FROM attributes WHERE drive = ?1 AND path = ?2"));
    bind_key(db_, statement.get(), drive, path);
    const int step = sqlite3_step(statement.get());
    if (step == SQLITE_DONE) return std::nullopt;
    if (step != SQLITE_ROW) refuse(db_, "read");
    return static_cast<DWORD>(sqlite3_column_int64(statement.get(), 0));
}

void DescriptorStore::put_attributes(wchar_t drive, const std::string& path, std::optional<DWORD> attributes) {
    Statement statement(prepare(attributes ? "INSERT OR REPLACE INTO attributes (drive, path, attributes) VALUES (?1, ?2, ?3)"
                                           : "DELETE FROM attributes WHERE drive = ?1 AND path = ?2"));
    bind_key(db_, statement.get(), drive, path);
    if (attributes && sqlite3_bind_int64(statement.get(), 3, *attributes) != SQLITE_OK) refuse(db_, "written");
    if (sqlite3_step(statement.get()) != SQLITE_DONE) refuse(db_, "written");
}

}  // namespace winsim::files
