#include "winsim/machine/profile_document.h"

#include "winsim/machine/profile.h"
#include "winsim/machine/profile_reader.h"

#include <toml++/toml.h>

#include <algorithm>
#include <utility>

namespace winsim::machine {

ProfileDocument::ProfileDocument() { nodes_.push_back({.kind = ValueKind::Table}); }

const ProfileDocument::Node* ProfileDocument::find(const Node& table, std::string_view key) const {
    for (const Node& entry : children(table))
        if (entry.key == key) return &entry;
    return nullptr;
}

uint32_t ProfileDocument::add(const Node& node) {
    nodes_.push_back(node);
    return static_cast<uint32_t>(nodes_.size() - 1);
}

void ProfileDocument::append(uint32_t parent, uint32_t child) {
    Node& p = nodes_[parent];
    if (p.last == kNone)
        p.first = child;
    else
        nodes_[p.last].next = child;
    p.last = child;
    ++p.size;
}

std::string_view ProfileDocument::keep(std::string text) { return kept_.emplace_back(std::move(text)); }

namespace {

int line_of(const toml::source_region& region) {
    return region.begin.line > 0 ? static_cast<int>(region.begin.line) : 1;
}

uint32_t add_toml(ProfileDocument& doc, const toml::node& node);

// toml++'s entries of a table, in the order of their keys in the text, so that the reader
// meets faults in the order the text gives them.
void add_entries(ProfileDocument& doc, uint32_t at, const toml::table& table) {
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    for (const auto& [key, value] : table) entries.emplace_back(&key, &value);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const auto& x = a.first->source().begin;
        const auto& y = b.first->source().begin;
        return std::pair(x.line, x.column) < std::pair(y.line, y.column);
    });
    for (const auto& [key, value] : entries) {
        const uint32_t child = add_toml(doc, *value);
        doc.at(child).key = doc.keep(std::string(key->str()));
        doc.at(child).key_line = line_of(key->source());
        doc.append(at, child);
    }
}

uint32_t add_toml(ProfileDocument& doc, const toml::node& node) {
    ProfileDocument::Node out{.line = line_of(node.source())};
    if (const auto* table = node.as_table()) {
        out.kind = ValueKind::Table;
        const uint32_t at = doc.add(out);
        add_entries(doc, at, *table);
        return at;
    }
    if (const auto* array = node.as_array()) {
        out.kind = ValueKind::Array;
        const uint32_t at = doc.add(out);
        for (const auto& element : *array) doc.append(at, add_toml(doc, element));
        return at;
    }
    if (const auto* text = node.as_string()) {
        out.kind = ValueKind::String;
        out.text = doc.keep(text->get());
    } else if (const auto* integer = node.as_integer()) {
        out.kind = ValueKind::Integer;
        out.integer = integer->get();
    } else if (const auto* boolean = node.as_boolean()) {
        out.kind = ValueKind::Boolean;
        out.integer = boolean->get() ? 1 : 0;
    }
    return doc.add(out);
}

// The profile without its lines that are only a comment of printable ASCII, each left an
// empty line so that every line keeps its number: such a comment is valid and means nothing,
// and the parser reads comments a character at a time. Text with a multi-line string, where
// a line may begin with '#', is left whole.
std::string without_plain_comment_lines(std::string_view text) {
    if (text.find("\"\"\"") != std::string_view::npos || text.find("'''") != std::string_view::npos)
        return std::string(text);
    std::string kept;
    kept.reserve(text.size());
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        const std::size_t first = line.find_first_not_of(" \t");
        const bool plain_comment = first != std::string_view::npos && line[first] == '#' &&
                                   std::all_of(line.begin(), line.end(),
                                               [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7F); });
        if (!plain_comment) kept += line;
        if (end < text.size()) kept += '\n';
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return kept;
}

}  // namespace

ProfileDocument read_toml_document(std::string_view text) {
    toml::table root;
    try {
        root = toml::parse(without_plain_comment_lines(text), std::string_view("machine.toml"));
    } catch (const toml::parse_error& error) {
        // toml++ quotes what it saw, which may be a line end or another control character.
        const std::string quoted = quote_name(error.description());
        throw ProfileError(line_of(error.source()), quoted.substr(1, quoted.size() - 2));
    }
    ProfileDocument doc;
    add_entries(doc, 0, root);
    return doc;
}

ProfileDocument read_document(std::string_view text) {
    if (auto plain = read_plain_document(text)) return std::move(*plain);
    return read_toml_document(text);
}

namespace {

const char* kind_name(ValueKind kind) {
    static constexpr const char* kNames[] = {"table", "array", "string", "integer", "boolean", "other"};
    return kNames[static_cast<int>(kind)];
}

}  // namespace

std::string describe(const ProfileDocument& document) {
    std::string out;
    const auto write = [&](const auto& self, const ProfileDocument::Node& node, std::size_t depth) -> void {
        out.append(depth * 2, ' ');
        if (!node.key.empty())
            out.append(quote_name(node.key)).append("@").append(std::to_string(node.key_line)).append(" ");
        out.append(kind_name(node.kind)).append("@").append(std::to_string(node.line));
        if (node.kind == ValueKind::String) out.append(" ").append(quote_name(node.text));
        if (node.kind == ValueKind::Integer || node.kind == ValueKind::Boolean)
            out.append(" ").append(std::to_string(node.integer));
        out.append("\n");
        for (const auto& child : document.children(node)) self(self, child, depth + 1);
    };
    write(write, document.root(), 0);
    return out;
}

}  // namespace winsim::machine
