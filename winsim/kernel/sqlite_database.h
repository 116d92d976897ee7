// One connection to a store's SQLite database, opened as every store of the machine needs it:
// no link followed at its name, WAL with synchronous=NORMAL, a wait for other processes' locks,
// a short log, and each statement's text compiled once.
#pragma once

#include <cstddef>
#include <functional>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace winsim::kernel {

// One thread at a time: its transactions and statements are its connection's.
class SqliteDatabase {
public:
    // Throws the store's own error, which `raise` throws with the message; `what` begins it
    // ("the registry" cannot be opened: …).
    using Raise = void (*)(const std::string& message);
    SqliteDatabase(const std::filesystem::path& database, std::string what, Raise raise);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Rolled back unless committed.
    class Transaction {
    public:
        Transaction(SqliteDatabase& database, bool write);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        void commit();

    private:
        SqliteDatabase& database_;
        bool open_ = true;
    };

    // A cached statement in use; reset when done, so that it holds no read open, keeps no
    // caller's text bound and is ready again.
    class Statement {
    public:
        explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}
        ~Statement();
        Statement(const Statement&) = delete;
        Statement& operator=(const Statement&) = delete;
        sqlite3_stmt* get() const { return statement_; }

    private:
        sqlite3_stmt* statement_;
    };

    // The store's error: "<what> cannot be <doing>: <SQLite's message>".
    [[noreturn]] void refuse(const std::string& doing) const;
    // Compiled once for the connection; throws the store's error.
    sqlite3_stmt* prepare(std::string_view sql);
    // Runs a statement that gives no rows.
    void execute(std::string_view sql);
    // For setting up the schema while other processes may open the same new file.
    void execute_at_open(const char* sql);
    sqlite3* handle() const { return db_; }

    // For tests: how many times the connection has compiled SQL, and a setting's value as
    // `PRAGMA name` reads it.
    std::size_t compilations() const { return compilations_; }
    std::string setting(const std::string& name);

private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    sqlite3* db_ = nullptr;
    std::string what_;
    Raise raise_;
    std::size_t compilations_ = 0;
    std::unordered_map<std::string, sqlite3_stmt*, TextHash, std::equal_to<>> statements_;
};

}  // namespace winsim::kernel
