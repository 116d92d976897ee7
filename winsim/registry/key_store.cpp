#include "winsim/registry/key_store.h"

#include <sqlite3.h>

namespace winsim::registry {

namespace {

using Database = kernel::SqliteDatabase;
using Statement = Database::Statement;

[[noreturn]] void throw_store_error(const std::string& message) { throw StoreError(message); }

// The texts and blobs outlive the statement's use, which is reset before they go.
void bind(const Database& db, sqlite3_stmt* s, int at, const std::string& text) {
    if (sqlite3_bind_text(s, at, text.data(), static_cast<int>(text.size()), SQLITE_STATIC) != SQLITE_OK)
        db.refuse("read");
}
void bind(const Database& db, sqlite3_stmt* s, int at, std::int64_t number) {
    if (sqlite3_bind_int64(s, at, number) != SQLITE_OK) db.refuse("read");
}
void bind(const Database& db, sqlite3_stmt* s, int at, const std::vector<BYTE>& bytes) {
    static const BYTE kNothing = 0;  // a zero-length blob must still be a blob, never NULL
    if (sqlite3_bind_blob(s, at, bytes.empty() ? &kNothing : bytes.data(), static_cast<int>(bytes.size()),
                          SQLITE_STATIC) != SQLITE_OK)
        db.refuse("written");
}
template <class... Args>
void bind_all(const Database& db, sqlite3_stmt* s, const Args&... args) {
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

void finish(const Database& db, sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE) db.refuse("written");
}

}  // namespace

KeyStore::KeyStore(const std::filesystem::path& database) : db_(database, "the registry", throw_store_error) {
    // AUTOINCREMENT: a deleted key's id is never given again, so an old handle cannot
    // reach a new key.
    db_.execute_at_open(
        "CREATE TABLE IF NOT EXISTS keys ("
        " id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
        " name TEXT NOT NULL, folded TEXT NOT NULL, descriptor BLOB NOT NULL,"
        " written INTEGER NOT NULL, UNIQUE (parent, folded))");
    db_.execute_at_open(
        "CREATE TABLE IF NOT EXISTS key_values ("
        " key INTEGER NOT NULL, name TEXT NOT NULL, folded TEXT NOT NULL,"
        " type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE (key, folded))");
}

KeyStore::~KeyStore() = default;

std::optional<KeyId> KeyStore::child(KeyId parent, const std::string& folded) {
    Statement s(db_.prepare("SELECT id FROM keys WHERE parent = ?1 AND folded = ?2"));
    bind_all(db_, s.get(), parent, folded);
    const int step = sqlite3_step(s.get());
    if (step == SQLITE_DONE) return std::nullopt;
    if (step != SQLITE_ROW) db_.refuse("read");
    return sqlite3_column_int64(s.get(), 0);
}

std::optional<KeyRow> KeyStore::key(KeyId id) {
    Statement s(db_.prepare("SELECT id, parent, name, descriptor, written FROM keys WHERE id = ?1"));
    bind_all(db_, s.get(), id);
    const int step = sqlite3_step(s.get());
    if (step == SQLITE_DONE) return std::nullopt;
    if (step != SQLITE_ROW) db_.refuse("read");
    return key_row(s.get());
}

KeyId KeyStore::add_key(KeyId parent, const std::string& name, const std::string& folded,
                        const std::vector<BYTE>& descriptor, std::int64_t written) {
    Statement s(db_.prepare("INSERT INTO keys (parent, name, folded, descriptor, written) VALUES (?1, ?2, ?3, ?4, ?5)"));
    bind_all(db_, s.get(), parent, name, folded, descriptor, written);
    finish(db_, s.get());
    return sqlite3_last_insert_rowid(db_.handle());
}

void KeyStore::set_descriptor(KeyId id, const std::vector<BYTE>& descriptor) {
    Statement s(db_.prepare("UPDATE keys SET descriptor = ?2 WHERE id = ?1"));
    bind_all(db_, s.get(), id, descriptor);
    finish(db_, s.get());
}

void KeyStore::touch(KeyId id, std::int64_t written) {
    Statement s(db_.prepare("UPDATE keys SET written = ?2 WHERE id = ?1"));
    bind_all(db_, s.get(), id, written);
    finish(db_, s.get());
}

std::vector<KeyId> KeyStore::children(KeyId id) {
    Statement s(db_.prepare("SELECT id FROM keys WHERE parent = ?1 ORDER BY folded"));
    bind_all(db_, s.get(), id);
    std::vector<KeyId> out;
    int step;
    while ((step = sqlite3_step(s.get())) == SQLITE_ROW) out.push_back(sqlite3_column_int64(s.get(), 0));
    if (step != SQLITE_DONE) db_.refuse("read");
    return out;
}

std::optional<KeyRow> KeyStore::child_at(KeyId id, std::uint64_t index) {
    Statement s(db_.prepare(
        "SELECT id, parent, name, descriptor, written FROM keys WHERE parent = ?1 ORDER BY folded LIMIT 1 OFFSET ?2"));
    bind_all(db_, s.get(), id, static_cast<std::int64_t>(index));
    const int step = sqlite3_step(s.get());
    if (step == SQLITE_DONE) return std::nullopt;
    if (step != SQLITE_ROW) db_.refuse("read");
    return key_row(s.get());
}

void KeyStore::remove_key(KeyId id) {
    {
        Statement s(db_.prepare("DELETE FROM key_values WHERE key = ?1"));
        bind_all(db_, s.get(), id);
        finish(db_, s.get());
    }
    Statement s(db_.prepare("DELETE FROM keys WHERE id = ?1"));
    bind_all(db_, s.get(), id);
    finish(db_, s.get());
}

std::optional<ValueRow> KeyStore::value(KeyId key, const std::string& folded) {
    Statement s(db_.prepare("SELECT name, type, data FROM key_values WHERE key = ?1 AND folded = ?2"));
    bind_all(db_, s.get(), key, folded);
    const int step = sqlite3_step(s.get());
    if (step == SQLITE_DONE) return std::nullopt;
    if (step != SQLITE_ROW) db_.refuse("read");
    return value_row(s.get());
}

void KeyStore::put_value(KeyId key, const std::string& name, const std::string& folded, DWORD type,
                         const std::vector<BYTE>& data) {
    Statement s(db_.prepare(
        "INSERT INTO key_values (key, name, folded, type, data) VALUES (?1, ?2, ?3, ?4, ?5)"
        " ON CONFLICT (key, folded) DO UPDATE SET type = excluded.type, data = excluded.data"));
    bind_all(db_, s.get(), key, name, folded, static_cast<std::int64_t>(type), data);
    finish(db_, s.get());
}

bool KeyStore::remove_value(KeyId key, const std::string& folded) {
    Statement s(db_.prepare("DELETE FROM key_values WHERE key = ?1 AND folded = ?2"));
    bind_all(db_, s.get(), key, folded);
    finish(db_, s.get());
    return sqlite3_changes(db_.handle()) > 0;
}

std::optional<ValueRow> KeyStore::value_at(KeyId key, std::uint64_t index) {
    Statement s(db_.prepare("SELECT name, type, data FROM key_values WHERE key = ?1 ORDER BY rowid LIMIT 1 OFFSET ?2"));
    bind_all(db_, s.get(), key, static_cast<std::int64_t>(index));
    const int step = sqlite3_step(s.get());
    if (step == SQLITE_DONE) return std::nullopt;
    if (step != SQLITE_ROW) db_.refuse("read");
    return value_row(s.get());
}

}  // namespace winsim::registry
