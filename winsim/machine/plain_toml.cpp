// A reader of the plain TOML a profile is written in, much faster than a full parser on a
// profile of many accounts. It reads only what it is sure of; on anything else (another
// form, a fault, a key given twice) it gives up and toml++ reads the whole text, so every
// refusal keeps toml++'s words.
#include "winsim/machine/profile_document.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace winsim::machine {

namespace {

using Node = ProfileDocument::Node;

// A table of more entries is left to toml++, whose tables are indexed: each key here is
// checked against the others of its table one by one.
constexpr uint32_t kMostEntries = 64;
// Arrays and inline tables nested deeper are left to toml++ and its own limit.
constexpr int kMostDepth = 8;
constexpr std::size_t kMostReserved = std::size_t{1} << 20;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_bare_key_char(char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
}
int hex_digit(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
// What a string or comment may hold as it is: a tab and printable ASCII.
bool is_plain_char(char c) { return c == '\t' || (c >= 0x20 && c < 0x7F); }

class PlainReader {
public:
    explicit PlainReader(std::string_view text) : text_(text) {
        // About one node for every eight bytes of a profile: reserved, not touched, and no
        // more than a profile of a hundred thousand accounts needs before it grows.
        doc_.reserve(std::min<std::size_t>(text.size() / 8, kMostReserved) + 8);
    }

    std::optional<ProfileDocument> read() {
        // Lines and nodes are counted in 32 bits.
        if (text_.size() >= INT32_MAX) return std::nullopt;
        uint32_t table = 0;
        while (true) {
            skip_blanks();
            if (at_end()) return std::move(doc_);
            const char c = peek();
            const bool ok = c == '\n' || c == '\r' ? newline()
                            : c == '#'             ? line_end()
                            : c == '['             ? header(table)
                                                   : key_value(table, 0) && line_end();
            if (!ok) return std::nullopt;
        }
    }

private:
    bool at_end() const { return pos_ >= text_.size(); }
    char peek(std::size_t ahead = 0) const {
        return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
    }
    void skip_blanks() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
    }
    bool newline() {
        const std::size_t length = peek() == '\n' ? 1 : peek() == '\r' && peek(1) == '\n' ? 2 : 0;
        pos_ += length;
        line_ += length ? 1 : 0;
        return length != 0;
    }
    // From '#' to the line's end, which is left for newline().
    bool comment() {
        for (++pos_; pos_ < text_.size() && text_[pos_] != '\n' && text_[pos_] != '\r'; ++pos_)
            if (!is_plain_char(text_[pos_])) return false;
        return true;
    }
    // Blanks, a comment, then the line's end or the text's.
    bool line_end() {
        skip_blanks();
        if (peek() == '#' && !comment()) return false;
        return at_end() || newline();
    }
    // Blanks, line ends and comments, as an array may hold between its elements.
    bool skip_space() {
        while (true) {
            skip_blanks();
            if (peek() == '#' && !comment()) return false;
            if (peek() != '\n' && peek() != '\r') return true;
            if (!newline()) return false;
        }
    }
    // The end of a value that is a word: true, false, a number.
    bool ends_word() const {
        const char c = peek();
        return at_end() || c == ' ' || c == '\t' || c == ',' || c == ']' || c == '}' || c == '\n' ||
               c == '\r';
    }

    bool key(std::string_view& out) {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && is_bare_key_char(text_[pos_])) ++pos_;
        out = text_.substr(start, pos_ - start);
        return !out.empty() && peek() != '.';
    }

    // [name] or [[name]], of a single bare key, at the top of the document.
    bool header(uint32_t& table) {
        const int line = line_;
        const bool array = peek(1) == '[';
        pos_ += array ? 2 : 1;
        skip_blanks();
        std::string_view name;
        if (!key(name)) return false;
        skip_blanks();
        if (peek() != ']' || (array && peek(1) != ']')) return false;
        pos_ += array ? 2 : 1;
        if (!line_end()) return false;
        const uint32_t existing = find(0, name);
        table = doc_.add({.kind = ValueKind::Table, .line = line});
        if (!array) return existing == ProfileDocument::kNone && insert(0, name, line, table);
        uint32_t list = existing;
        if (list == ProfileDocument::kNone) {
            list = doc_.add({.kind = ValueKind::Array, .line = line});
            if (!insert(0, name, line, list)) return false;
            header_arrays_.push_back(list);
        } else if (std::find(header_arrays_.begin(), header_arrays_.end(), list) == header_arrays_.end()) {
            return false;
        }
        doc_.append(list, table);
        return true;
    }

    bool key_value(uint32_t table, int depth) {
        const int line = line_;
        std::string_view name;
        if (!key(name)) return false;
        skip_blanks();
        if (peek() != '=') return false;
        ++pos_;
        skip_blanks();
        uint32_t value = 0;
        return this->value(value, depth) && insert(table, name, line, value);
    }

    uint32_t find(uint32_t table, std::string_view name) {
        for (uint32_t i = doc_.at(table).first; i != ProfileDocument::kNone; i = doc_.at(i).next)
            if (doc_.at(i).key == name) return i;
        return ProfileDocument::kNone;
    }

    bool insert(uint32_t table, std::string_view name, int line, uint32_t value) {
        if (doc_.at(table).size >= kMostEntries || find(table, name) != ProfileDocument::kNone) return false;
        doc_.at(value).key = name;
        doc_.at(value).key_line = line;
        doc_.append(table, value);
        return true;
    }

    bool value(uint32_t& out, int depth) {
        if (depth > kMostDepth) return false;
        Node node{.line = line_};
        const char c = peek();
        if (c == '[') return array(out, depth + 1);
        if (c == '{') return inline_table(out, depth + 1);
        if (c == '"' || c == '\'') {
            node.kind = ValueKind::String;
            if (!(c == '"' ? basic_string(node.text) : literal_string(node.text))) return false;
        } else if (text_.substr(pos_, 4) == "true" || text_.substr(pos_, 5) == "false") {
            node.kind = ValueKind::Boolean;
            node.integer = c == 't' ? 1 : 0;
            pos_ += c == 't' ? 4 : 5;
            if (!ends_word()) return false;
        } else if (c == '-' || is_digit(c)) {
            node.kind = ValueKind::Integer;
            if (!integer(node.integer)) return false;
        } else {
            return false;
        }
        out = doc_.add(node);
        return true;
    }

    // Decimal without sign or separators, or a negative one, or 0x and hex digits; short
    // enough that none overflows.
    bool integer(int64_t& out) {
        const bool negative = peek() == '-';
        if (negative) ++pos_;
        uint64_t value = 0;
        std::size_t digits = 0;
        if (!negative && peek() == '0' && peek(1) == 'x') {
            pos_ += 2;
            for (int d; (d = hex_digit(peek())) >= 0; ++pos_, ++digits)
                value = value * 16 + static_cast<uint64_t>(d);
            if (digits == 0 || digits > 15) return false;
        } else if (peek() == '0') {
            // A lone zero; "-0" and leading zeros are left to toml++.
            if (negative) return false;
            ++pos_;
        } else {
            for (; is_digit(peek()); ++pos_, ++digits)
                value = value * 10 + static_cast<uint64_t>(peek() - '0');
            if (digits == 0 || digits > 18) return false;
        }
        out = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
        return ends_word();
    }

    // "…" with the short escapes; the view is of the text itself when nothing was escaped.
    bool basic_string(std::string_view& out) {
        if (text_.substr(pos_, 3) == "\"\"\"") return false;
        const std::size_t start = ++pos_;
        std::string decoded;
        bool escaped = false;
        for (; pos_ < text_.size() && text_[pos_] != '"'; ++pos_) {
            char c = text_[pos_];
            if (c == '\\') {
                static constexpr std::string_view kFrom = "btnfr\"\\", kTo = "\b\t\n\f\r\"\\";
                const std::size_t which = kFrom.find(peek(1));
                if (which == std::string_view::npos) return false;
                if (!escaped) decoded.assign(text_.substr(start, pos_ - start));
                escaped = true;
                c = kTo[which];
                ++pos_;
            } else if (!is_plain_char(c)) {
                return false;
            }
            if (escaped) decoded += c;
        }
        if (at_end()) return false;
        out = escaped ? doc_.keep(std::move(decoded)) : text_.substr(start, pos_ - start);
        ++pos_;
        return true;
    }

    // '…', as it stands.
    bool literal_string(std::string_view& out) {
        if (text_.substr(pos_, 3) == "'''") return false;
        const std::size_t start = ++pos_;
        while (pos_ < text_.size() && text_[pos_] != '\'') {
            if (!is_plain_char(text_[pos_])) return false;
            ++pos_;
        }
        if (at_end()) return false;
        out = text_.substr(start, pos_ - start);
        ++pos_;
        return true;
    }

    // [a, b, …], over lines and with comments between elements, a comma after the last.
    bool array(uint32_t& out, int depth) {
        out = doc_.add({.kind = ValueKind::Array, .line = line_});
        ++pos_;
        while (true) {
            if (!skip_space()) return false;
            if (peek() == ']') break;
            uint32_t element = 0;
            if (!value(element, depth)) return false;
            doc_.append(out, element);
            if (!skip_space()) return false;
            if (peek() == ']') break;
            if (peek() != ',') return false;
            ++pos_;
        }
        ++pos_;
        return true;
    }

    // { key = value, … } on one line.
    bool inline_table(uint32_t& out, int depth) {
        const int line = line_;
        out = doc_.add({.kind = ValueKind::Table, .line = line});
        ++pos_;
        skip_blanks();
        if (peek() != '}') {
            while (true) {
                skip_blanks();
                if (!key_value(out, depth)) return false;
                skip_blanks();
                if (peek() == '}') break;
                if (peek() != ',') return false;
                ++pos_;
            }
        }
        ++pos_;
        return line_ == line;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    int line_ = 1;
    ProfileDocument doc_;
    std::vector<uint32_t> header_arrays_;  // the arrays that [[name]] headers make
};

}  // namespace

std::optional<ProfileDocument> read_plain_document(std::string_view text) { return PlainReader(text).read(); }

}  // namespace winsim::machine
