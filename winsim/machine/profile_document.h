// machine.toml as a tree of values with their lines, before any of it is checked: what the
// profile reader reads. Profiles in the plain form the machine writes are read by a small
// reader of that form; any other text by toml++, whose answers (and errors) it keeps.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace winsim::machine {

// What TOML values the profile reader tells apart; floats, dates and times are Other.
enum class ValueKind : uint8_t { Table, Array, String, Integer, Boolean, Other };

class ProfileDocument {
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    struct Node {
        ValueKind kind = ValueKind::Other;
        int line = 1;       // where the value begins; a [table]'s header
        int key_line = 1;   // of its key, when it is a table's entry
        uint32_t size = 0;  // a table's entries, an array's elements
        uint32_t first = kNone;
        uint32_t last = kNone;
        uint32_t next = kNone;  // the next entry or element of the same table or array
        std::string_view key;
        std::string_view text;  // a string's value
        int64_t integer = 0;    // an integer's value; a boolean's is 0 or 1
    };

    // A table's entries in the order of their keys in the text, or an array's elements.
    class Children {
    public:
        class iterator {
        public:
            iterator(const ProfileDocument* doc, uint32_t at) : doc_(doc), at_(at) {}
            const Node& operator*() const { return doc_->nodes_[at_]; }
            iterator& operator++() {
                at_ = doc_->nodes_[at_].next;
                return *this;
            }
            bool operator==(const iterator& other) const { return at_ == other.at_; }

        private:
            const ProfileDocument* doc_;
            uint32_t at_;
        };
        iterator begin() const { return {doc_, first_}; }
        iterator end() const { return {doc_, kNone}; }

    private:
        friend class ProfileDocument;
        Children(const ProfileDocument* doc, uint32_t first) : doc_(doc), first_(first) {}
        const ProfileDocument* doc_;
        uint32_t first_;
    };

    ProfileDocument();
    // Nodes refer to each other by position and to their text by view: a copy would point
    // into the original.
    ProfileDocument(const ProfileDocument&) = delete;
    ProfileDocument& operator=(const ProfileDocument&) = delete;
    ProfileDocument(ProfileDocument&&) = default;
    ProfileDocument& operator=(ProfileDocument&&) = default;

    const Node& root() const { return nodes_[0]; }
    Children children(const Node& node) const { return {this, node.first}; }
    // The entry of `table` with this key, or null.
    const Node* find(const Node& table, std::string_view key) const;

    // ---- building ----
    uint32_t add(const Node& node);
    Node& at(uint32_t index) { return nodes_[index]; }
    std::size_t node_count() const { return nodes_.size(); }
    void reserve(std::size_t nodes) { nodes_.reserve(nodes); }
    // Appends node `child` to table or array `parent`.
    void append(uint32_t parent, uint32_t child);
    // Text the document keeps itself, for values not found as such in the source.
    std::string_view keep(std::string text);

private:
    std::vector<Node> nodes_;
    std::deque<std::string> kept_;
};

// The text as toml++ reads it; a text it refuses is a ProfileError with its line and words.
ProfileDocument read_toml_document(std::string_view text);

// The text when it holds only the plain forms a profile needs (bare keys, [table] and
// [[array]] headers, basic strings with the short escapes, literal strings, decimal and hex
// integers, booleans, inline arrays and tables, comments), all in ASCII; otherwise nothing,
// and toml++ answers. Whatever it reads, toml++ reads to the same document.
std::optional<ProfileDocument> read_plain_document(std::string_view text);

// The plain reader's document when it reads the text, else toml++'s. The views point into
// `text`, which must outlive the document.
ProfileDocument read_document(std::string_view text);

// The document written out one node a line, with kinds, lines and values: for tests that
// compare two readings.
std::string describe(const ProfileDocument& document);

}  // namespace winsim::machine
