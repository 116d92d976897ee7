// The registry of a machine: one SQLite database of keys (each with its name, parent,
// self-relative descriptor and last write time) and their values.
#pragma once

#include <winsim/api/types.h>

#include "winsim/kernel/sqlite_database.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace winsim::registry {

// The database could not be opened, read or written.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using KeyId = std::int64_t;
// The parent of the hives' roots (MACHINE, USERS), which no key has.
inline constexpr KeyId kNoKey = 0;

struct KeyRow {
    KeyId id = kNoKey;
    KeyId parent = kNoKey;
    std::string name;  // UTF-8, as created
    std::vector<BYTE> descriptor;
    std::int64_t written = 0;  // FILETIME ticks
};

struct ValueRow {
    std::string name;  // UTF-8, as first set
    DWORD type = 0;
    std::vector<BYTE> data;
};

// One thread at a time: its transactions and statements are its connection's. Names are
// looked up by their folded form, which the caller makes.
class KeyStore {
public:
    explicit KeyStore(const std::filesystem::path& database);  // throws StoreError
    ~KeyStore();
    KeyStore(const KeyStore&) = delete;
    KeyStore& operator=(const KeyStore&) = delete;

    // Every read and write happens inside one; a writing one lands whole or not at all.
    class Transaction : public kernel::SqliteDatabase::Transaction {
    public:
        Transaction(KeyStore& store, bool write) : kernel::SqliteDatabase::Transaction(store.db_, write) {}
    };

    std::optional<KeyId> child(KeyId parent, const std::string& folded);
    std::optional<KeyRow> key(KeyId id);
    KeyId add_key(KeyId parent, const std::string& name, const std::string& folded,
                  const std::vector<BYTE>& descriptor, std::int64_t written);
    void set_descriptor(KeyId id, const std::vector<BYTE>& descriptor);
    void touch(KeyId id, std::int64_t written);
    // Its subkeys in the order enumeration gives them (by folded name).
    std::vector<KeyId> children(KeyId id);
    std::optional<KeyRow> child_at(KeyId id, std::uint64_t index);
    // The key and its values; the caller makes sure it has no subkeys.
    void remove_key(KeyId id);

    std::optional<ValueRow> value(KeyId key, const std::string& folded);
    // Replacing a value keeps its name's case and its place in the enumeration.
    void put_value(KeyId key, const std::string& name, const std::string& folded, DWORD type,
                   const std::vector<BYTE>& data);
    bool remove_value(KeyId key, const std::string& folded);
    // In the order the values were first set.
    std::optional<ValueRow> value_at(KeyId key, std::uint64_t index);

private:
    kernel::SqliteDatabase db_;
};

}  // namespace winsim::registry
