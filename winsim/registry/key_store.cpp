#include "winsim/registry/key_store.h"

#include <sqlite3.h>

#include <chrono>
#include <thread>

namespace winsim::registry {

namespace {

// Another process holding the write lock is waited for this long before a call fails.
constexpr int kBusyMilliseconds = 30000;

[[noreturn]] void refuse(sqlite3* db, const std::string& doing) {
    throw StoreError("the registry cannot be " + doing + ": " + (db ? sqlite3_errmsg(db) : "no memory"));
}

// A cached statement in use; reset when done, so that it holds no read open.
class Statement {
public:
    explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}
    ~Statement() {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return statement_; }

private:
    sqlite3_stmt* statement_;
};

// A new database's switch to WAL can answer SQLITE_BUSY at once while other processes open it.
void execute_at_open(sqlite3* db, const char* sql) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyMilliseconds);
    for (;;) {
        const int result = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        if (result == SQLITE_OK) return;
        if ((result & 0xFF) != SQLITE_BUSY || std::chrono::steady_clock::now() >= give_up) refuse(db, "opened");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// SQLITE_OPEN_NOFOLLOW refuses a link anywhere in the path: the folder's own path is resolved
// first, so that only a link at the store's name is refused.
std::filesystem::path resolved(const std::filesystem::path& database) {
    std::error_code error;
    const auto folder = std::filesystem::canonical(std::filesystem::absolute(database).parent_path(), error);
    return error ? database : folder / database.filename();
}

// The texts and blobs outlive the statement's use, which is reset before they go.
void bind(sqlite3* db, sqlite3_stmt* s, int at, const std::string& text) {
    if (sqlite3_bind_text(s, at, text.data(), static_cast<int>(text.size()), SQLITE_STATIC) != SQLITE_OK)
        refuse(db, "read");
}
void bind(sqlite3* db, sqlite3_stmt* s, int at, std::int64_t number) {
    if (sqlite3_bind_int64(s, at, number) != SQLITE_OK) refuse(db, "read");
}
void bind(sqlite3* db, sqlite3_stmt* s, int at, const std::vector<BYTE>& bytes) {
    static const BYTE kNothing = 0;  // a zero-length blob must still be a blob, never NULL
    if (sqlite3_bind_blob(s, at, bytes.empty() ? &kNothing : bytes.data(), static_cast<int>(bytes.size()),
                          SQLITE_STATIC) != SQLITE_OK)
        refuse(db, "written");
}
template <class... Args>
void bind_all(sqlite3* db, sqlite3_stmt* s, const Args&... args) {
    int at = 1;
    (bind(db, s, at++, args), ...);
}

std::string text_column(sqlite3_stmt* s, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s, column))) : std::string();
}
std::vector<BYTE> blob_column(sqlite3_stmt* s, int column) {
    const auto* bytes = static_cast<const BYTE*>(sqlite3_column_blob(s, column));
    return bytes ? std::vector<BYTE>(bytes, bytes + sqlite3_column_bytes(s, column)) : std::vector<BYTE>();
}

KeyRow key_row(sqlite3_stmt* s) {
    return {sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1), text_column(s, 2), blob_column(s, 3),
            sqlite3_column_int64(s, 4)};
}
ValueRow value_row(sqlite3_stmt* s) {
    return {text_column(s, 0), static_cast<DWORD>(sqlite3_column_int64(s, 1)), blob_column(s, 2)};
}

void finish(sqlite3* db, sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE) refuse(db, "written");
}

}  // namespace

KeyStore::KeyStore(const std::filesystem::path& database) {
    const int opened = sqlite3_open_v2(
        resolved(database).c_str(), &db_,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    try {
        if (opened != SQLITE_OK) refuse(db_, "opened");
        sqlite3_busy_timeout(db_, kBusyMilliseconds);
        execute_at_open(db_, "PRAGMA journal_mode=WAL");
        execute_at_open(db_, "PRAGMA synchronous=NORMAL");
        // AUTOINCREMENT: a deleted key's id is never given again, so an old handle cannot
        // reach a new key.
        execute_at_open(db_,
                        "CREATE TABLE IF NOT EXISTS keys ("
                        " id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
                        " name TEXT NOT NULL, folded TEXT NOT NULL, descriptor BLOB NOT NULL,"
                        " written INTEGER NOT NULL, UNIQUE (parent, folded))");
        execute_at_open(db_,
                        "CREATE TABLE IF NOT EXISTS key_values ("
                        " key INTEGER NOT NULL, name TEXT NOT NULL, folded TEXT NOT NULL,"
                        " type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE (key, folded))");
    } catch (...) {
        sqlite3_close(db_);
        throw;
    }
}

KeyStore::~KeyStore() {
    for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
    sqlite3_close(db_);
}

sqlite3_stmt* KeyStore::prepare(std::string_view sql) {
    if (const auto found = statements_.find(sql); found != statements_.end()) return found->second;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement,
                           nullptr) != SQLITE_OK)
        refuse(db_, "read");
    try {
        statements_.emplace(sql, statement);
    } catch (...) {
        sqlite3_finalize(statement);
        throw;
    }
    return statement;
}

void KeyStore::execute(const char* sql) {
    Statement statement(prepare(sql));
    finish(db_, statement.get());
}

KeyStore::Transaction::Transaction(KeyStore& store, bool write) : store_(store) {
    store_.execute(write ? "BEGIN IMMEDIATE" : "BEGIN");
}

KeyStore::Transaction::~Transaction() {
    if (!open_) return;
    try {
        store_.execute("ROLLBACK");
    } catch (...) {  // SQLite has rolled back itself when it cannot
    }
}

void KeyStore::Transaction::commit() {
    store_.execute("COMMIT");
    open_ = false;
}

std::optional<KeyId> KeyStore::child(KeyId parent, const std::string& folded) {
    Statement s(prepare("SELECT id FROM keys WHERE parent = ?1 AND folded = ?2"));
    bind_all(db_, s.get(), parent, folded);
    const int step = sqlite3_step(s.get());
    if (step == SQLITE_DONE) return std::nullopt;
    if (step != SQLITE_ROW) refuse(db_, "read");
    return sqlite3_column_int64(s.get(), 0);
}

std::optional<KeyRow> KeyStore::key(KeyId id) {
    Statement s(prepare("SELECT id, parent, name, descriptor, written FROM keys WHERE id = ?1"));
    bind_all(db_, s.get(), id);
    const int step = sqlite3_step(s.get());
    if (step == SQLITE_DONE) return std::nullopt;
    if (step != SQLITE_ROW) refuse(db_, "read");
    return key_row(s.get());
}

KeyId KeyStore::add_key(KeyId parent, const std::string& name, const std::string& folded,
                        const std::vector<BYTE>& descriptor, std::int64_t written) {
    Statement s(prepare("INSERT INTO keys (parent, name, folded, descriptor, written) VALUES (?1, ?2, ?3, ?4, ?5)"));
    bind_all(db_, s.get(), parent, name, folded, descriptor, written);
    finish(db_, s.get());
    return sqlite3_last_insert_rowid(db_);
}

void KeyStore::set_descriptor(KeyId id, const std::vector<BYTE>& descriptor) {
    Statement s(prepare("UPDATE keys SET descriptor = ?2 WHERE id = ?1"));
    bind_all(db_, s.get(), id, descriptor);
    finish(db_, s.get());
}

void KeyStore::touch(KeyId id, std::int64_t written) {
    Statement s(prepare("UPDATE keys SET written = ?2 WHERE id = ?1"));
    bind_all(db_, s.get(), id, written);
    finish(db_, s.get());
}

std::vector<KeyId> KeyStore::children(KeyId id) {
    Statement s(prepare("SELECT id FROM keys WHERE parent = ?1 ORDER BY folded"));
    bind_all(db_, s.get(), id);
    std::vector<KeyId> out;
    int step;
    while ((step = sqlite3_step(s.get())) == SQLITE_ROW) out.push_back(sqlite3_column_int64(s.get(), 0));
    if (step != SQLITE_DONE) refuse(db_, "read");
    return out;
}

std::optional<KeyRow> KeyStore::child_at(KeyId id, std::uint64_t index) {
    Statement s(prepare(
        "SELECT id, parent, name, descriptor, written FROM keys WHERE parent = ?1 ORDER BY folded LIMIT 1 OFFSET ?2"));
    bind_all(db_, s.get(), id, static_cast<std::int64_t>(index));
    const int step = sqlite3_step(s.get());
    if (step == SQLITE_DONE) return std::nullopt;
    if (step != SQLITE_ROW) refuse(db_, "read");
    return key_row(s.get());
}

void KeyStore::remove_key(KeyId id) {
    {
        Statement s(prepare("DELETE FROM key_values WHERE key = ?1"));
        bind_all(db_, s.get(), id);
        finish(db_, s.get());
    }
    Statement s(prepare("DELETE FROM keys WHERE id = ?1"));
    bind_all(db_, s.get(), id);
    finish(db_, s.get());
}

std::optional<ValueRow> KeyStore::value(KeyId key, const std::string& folded) {
    Statement s(prepare("SELECT name, type, data FROM key_values WHERE key = ?1 AND folded = ?2"));
    bind_all(db_, s.get(), key, folded);
    const int step = sqlite3_step(s.get());
    if (step == SQLITE_DONE) return std::nullopt;
    if (step != SQLITE_ROW) refuse(db_, "read");
    return value_row(s.get());
}

void KeyStore::put_value(KeyId key, const std::string& name, const std::string& folded, DWORD type,
                         const std::vector<BYTE>& data) {
    Statement s(prepare(
        "INSERT INTO key_values (key, name, folded, type, data) VALUES (?1, ?2, ?3, ?4, ?5)"
        " ON CONFLICT (key, folded) DO UPDATE SET type = excluded.type, data = excluded.data"));
    bind_all(db_, s.get(), key, name, folded, static_cast<std::int64_t>(type), data);
    finish(db_, s.get());
}

bool KeyStore::remove_value(KeyId key, const std::string& folded) {
    Statement s(prepare("DELETE FROM key_values WHERE key = ?1 AND folded = ?2"));
    bind_all(db_, s.get(), key, folded);
    finish(db_, s.get());
    return sqlite3_changes(db_) > 0;
}

std::optional<ValueRow> KeyStore::value_at(KeyId key, std::uint64_t index) {
    Statement s(prepare("SELECT name, type, data FROM key_values WHERE key = ?1 ORDER BY rowid LIMIT 1 OFFSET ?2"));
    bind_all(db_, s.get(), key, static_cast<std::int64_t>(index));
    const int step = sqlite3_step(s.get());
    if (step == SQLITE_DONE) return std::nullopt;
    if (step != SQLITE_ROW) refuse(db_, "read");
    return value_row(s.get());
}

}  // namespace winsim::registry
