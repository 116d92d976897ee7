#include "winsim/kernel/sqlite_database.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <unistd.h>

namespace winsim::kernel {

namespace {

// Another process holding the write lock is waited for this long before a call fails.
constexpr int kBusyMilliseconds = 30000;

// The log's length, in pages, that a run leaves behind it at most: each run that opens the
// store first reads the whole log (about 5,000 instructions a page), so a run that has made it
// longer folds it back into the database and empties it when it closes the store or exits.
// Every run makes the store's shared memory anew, so a log folded back but not emptied would be
// folded again by the next run.
constexpr int kLogPagesLeft = 32;
// Within a run a commit folds the log back only at SQLite's own default length: each fold waits
// for the disk twice, which every 32 pages cost a run of many writes more than the writes.
constexpr int kLogPagesInRun = 1000;

// Folds the log back and empties it; never waited for: a reader or writer elsewhere leaves it
// to a later fold.
void fold_log(sqlite3* db) {
    sqlite3_busy_timeout(db, 0);
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_busy_timeout(db, kBusyMilliseconds);
}

// The open connections whose log is past kLogPagesLeft, folded at exit if still open then (the
// machine's stores stay open to the end of a run), each with the process that opened it: a
// forked child must never use its parent's connection. Never destroyed: exit handlers use it.
struct LongLogs {
    std::mutex lock;
    std::map<sqlite3*, pid_t> connections;
};
LongLogs& long_logs() {
    static auto* logs = new LongLogs;
    return *logs;
}

void fold_long_logs_at_exit() {
    LongLogs& logs = long_logs();
    const std::lock_guard guard(logs.lock);
    for (const auto& [db, opener] : logs.connections)
        if (opener == ::getpid()) fold_log(db);
    logs.connections.clear();
}

int after_commit(void*, sqlite3* db, const char*, int pages) {
    LongLogs& logs = long_logs();
    if (pages >= kLogPagesInRun) {
        fold_log(db);
        const std::lock_guard guard(logs.lock);
        logs.connections.erase(db);
    } else if (pages >= kLogPagesLeft) {
        static std::once_flag registered;
        std::call_once(registered, [] { std::atexit(fold_long_logs_at_exit); });
        const std::lock_guard guard(logs.lock);
        logs.connections.emplace(db, ::getpid());
    }
    return SQLITE_OK;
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

SqliteDatabase::SqliteDatabase(const std::filesystem::path& database, std::string what, Raise raise)
    : what_(std::move(what)), raise_(raise) {
    // Its users take turns (the header's promise), so the connection needs no lock of its own.
    const int opened = sqlite3_open_v2(
        resolved(database).c_str(), &db_,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    try {
        if (opened != SQLITE_OK) refuse("opened");
        sqlite3_busy_timeout(db_, kBusyMilliseconds);
        // Readers go on while another process writes, and see its change whole or not at all.
        execute_at_open("PRAGMA journal_mode=WAL");
        // Each commit stays whole across crashes of the program; only the disk's cache, at a
        // power cut, may lose the last ones (docs/machine.md).
        execute_at_open("PRAGMA synchronous=NORMAL");
        // A program's run ends without copying a short log into the database, which would
        // sync both files and make the next run sync a new log's header: the log stays, and is
        // folded back only once it is long (docs/machine.md).
        sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_wal_hook(db_, after_commit, nullptr);
    } catch (...) {
        sqlite3_close(db_);
        throw;
    }
}

SqliteDatabase::~SqliteDatabase() {
    // A connection with statements left open would stay open.
    for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
    bool long_log = false;
    {
        LongLogs& logs = long_logs();
        const std::lock_guard guard(logs.lock);
        const auto found = logs.connections.find(db_);
        if (found != logs.connections.end()) {
            long_log = found->second == ::getpid();
            logs.connections.erase(found);
        }
    }
    if (long_log) fold_log(db_);
    sqlite3_close(db_);
}

void SqliteDatabase::refuse(const std::string& doing) const {
    raise_(what_ + " cannot be " + doing + ": " + (db_ ? sqlite3_errmsg(db_) : "no memory"));
    std::abort();  // a Raise that returns breaks its promise
}

SqliteDatabase::Statement::~Statement() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

// Switching a new database to WAL can answer SQLITE_BUSY at once, without the busy handler,
// while other processes open the same new file; the switch is tried again until the same timeout.
void SqliteDatabase::execute_at_open(const char* sql) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyMilliseconds);
    for (;;) {
        const int result = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
        if (result == SQLITE_OK) return;
        if ((result & 0xFF) != SQLITE_BUSY || std::chrono::steady_clock::now() >= give_up) refuse("opened");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

sqlite3_stmt* SqliteDatabase::prepare(std::string_view sql) {
    if (const auto found = statements_.find(sql); found != statements_.end()) return found->second;
    sqlite3_stmt* statement = nullptr;
    ++compilations_;
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement,
                           nullptr) != SQLITE_OK)
        refuse("read");
    try {
        statements_.emplace(sql, statement);
    } catch (...) {
        sqlite3_finalize(statement);
        throw;
    }
    return statement;
}

void SqliteDatabase::execute(std::string_view sql) {
    Statement statement(prepare(sql));
    if (sqlite3_step(statement.get()) != SQLITE_DONE) refuse("written");
}

std::string SqliteDatabase::setting(const std::string& name) {
    Statement statement(prepare("PRAGMA " + name));
    if (sqlite3_step(statement.get()) != SQLITE_ROW) refuse("read");
    const auto* text = sqlite3_column_text(statement.get(), 0);
    return text ? reinterpret_cast<const char*>(text) : "";
}

SqliteDatabase::Transaction::Transaction(SqliteDatabase& database, bool write) : database_(database) {
    // A writer takes the lock at once, so that what it reads is what it overwrites.
    database_.execute(write ? "BEGIN IMMEDIATE" : "BEGIN");
}

SqliteDatabase::Transaction::~Transaction() {
    if (!open_) return;
    try {
        database_.execute("ROLLBACK");
    } catch (...) {  // SQLite has rolled back itself when it cannot
    }
}

void SqliteDatabase::Transaction::commit() {
    database_.execute("COMMIT");
    open_ = false;
}

}  // namespace winsim::kernel
