// The descriptors and attributes of a machine's files and folders: one SQLite database, a row
// per object that has a descriptor of its own (self-relative bytes), and one per object whose
// attributes are not those a new one has, both keyed by drive and path.
#pragma once

#include <winsim/api/types.h>

#include "winsim/kernel/sqlite_database.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace winsim::files {

// The database could not be opened, read or written.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One thread at a time: its transactions and statements are its connection's.
class DescriptorStore {
public:
    // The database is opened (made when missing) by the first call that reads or writes it, so
    // a run that never needs it never reads it; each call then throws StoreError while it
    // cannot be opened, and tries again.
    explicit DescriptorStore(const std::filesystem::path& database);
    ~DescriptorStore();
    DescriptorStore(const DescriptorStore&) = delete;
    DescriptorStore& operator=(const DescriptorStore&) = delete;

    // Opens it now when it is not open yet; throws StoreError.
    void open() { db_.get(); }
    bool is_open() const { return db_.is_open(); }
    // Says why it cannot be opened on standard error, once for the store, at the first open
    // that fails after this; boot lays the drives out without it, and says a failure itself.
    void say_refusal() { db_.say_refusal = true; }

    // Every read and write happens inside one: a reading one sees one state of the whole
    // store, a writing one lands whole or not at all. Rolled back unless committed.
    class Transaction : public kernel::SqliteDatabase::Transaction {
    public:
        Transaction(DescriptorStore& store, bool write) : kernel::SqliteDatabase::Transaction(store.db_.get(), write) {}
    };

    // `path` is the object's names below the drive's root joined by '\' ("" for the root).
    std::optional<std::vector<BYTE>> get(wchar_t drive, const std::string& path);
    // get_each reads this many paths in one statement, which sees one state of the store
    // even outside a transaction.
    static constexpr std::size_t kKeysAQuery = 32;
    // The rows of several paths of one drive, read together, in the order of `paths`.
    std::vector<std::optional<std::vector<BYTE>>> get_each(wchar_t drive,
                                                           const std::vector<std::string>& paths);
    // The rows of everything below the folder at `path` (not its own), keyed by path.
    std::unordered_map<std::string, std::vector<BYTE>> get_below(wchar_t drive, const std::string& path);
    void put(wchar_t drive, const std::string& path, const std::vector<BYTE>& descriptor);
    // Forgets the object's descriptor and attributes.
    void erase(wchar_t drive, const std::string& path);
    // The descriptor and attribute rows of the object at `from` and of everything below it
    // now stand at `to` (a path that names nothing yet: rows left there are dropped first).
    void move_subtree(wchar_t drive, const std::string& from, const std::string& to);

    // FILE_ATTRIBUTE_* bits kept for the object; none when it has the attributes of a new one.
    std::optional<DWORD> get_attributes(wchar_t drive, const std::string& path);
    void put_attributes(wchar_t drive, const std::string& path, std::optional<DWORD> attributes);
    // What the machine's profile gave an entry ("C:\DATA\NOTES.TXT", folded) when the machine
    // last laid it out, so that boot can tell a profile edited since from a run's own change.
    std::optional<std::vector<BYTE>> get_laid_out(const std::string& entry);
    void put_laid_out(const std::string& entry, const std::vector<BYTE>& descriptor);

    // For tests: how many times the connection has compiled SQL, and a setting's value as
    // `PRAGMA name` reads it.
    std::size_t compilations() const { return db_.compilations(); }
    std::string setting(const std::string& name) { return db_.setting(name); }

private:
    // The connection, opened with the schema at its first use; answers as the connection does.
    class Connection {
    public:
        explicit Connection(std::filesystem::path database) : database_(std::move(database)) {}
        kernel::SqliteDatabase& get();
        bool is_open() const { return opened_.has_value(); }
        operator kernel::SqliteDatabase&() { return get(); }
        sqlite3_stmt* prepare(std::string_view sql) { return get().prepare(sql); }
        void execute(std::string_view sql) { get().execute(sql); }
        [[noreturn]] void refuse(const std::string& doing) { get().refuse(doing); }
        sqlite3* handle() { return get().handle(); }
        std::size_t compilations() const { return opened_ ? opened_->compilations() : 0; }
        std::string setting(const std::string& name) { return get().setting(name); }
        bool say_refusal = false;

    private:
        std::filesystem::path database_;
        std::optional<kernel::SqliteDatabase> opened_;
        bool refusal_said_ = false;
    };
    Connection db_;
};

}  // namespace winsim::files
