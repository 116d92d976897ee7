#include "winsim/kernel/format_message.h"

#include "winsim/kernel/utf8.h"

#include <cwchar>

namespace winsim::kernel {

namespace {

bool is_digit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// The !…! part after an insert's number; false when it is not one winsim writes.
bool read_format(std::wstring_view spec, MessageInsert& insert) {
    std::size_t i = 0;
    // Flags and width are not modelled; a plain length prefix is.
    if (spec.substr(i, 3) == L"I64" || spec.substr(i, 2) == L"ll") {
        insert.long_long = true;
        i += spec[i] == L'I' ? 3 : 2;
    } else if (i < spec.size() && (spec[i] == L'l' || spec[i] == L'w')) {
        ++i;
    } else if (i < spec.size() && spec[i] == L'h') {
        insert.wide_argument = false;
        ++i;
    }
    if (i + 1 != spec.size()) return false;
    const wchar_t c = spec[i];
    switch (c) {
    case L's': case L'c': insert.conversion = c; return true;
    case L'S': case L'C':
        insert.conversion = static_cast<wchar_t>(c - L'A' + L'a');
        insert.wide_argument = false;
        return true;
    case L'd': case L'i': case L'u': case L'x': case L'X': insert.conversion = c; return insert.wide_argument;
    default: return false;
    }
}

}  // namespace

std::optional<ParsedMessage> parse_message(std::wstring_view text, bool ignore_inserts) {
    ParsedMessage parsed;
    std::wstring literal;
    const auto flush = [&] {
        if (!literal.empty()) parsed.pieces.push_back({std::move(literal), std::nullopt});
        literal.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c != L'%') {
            literal += c;
            continue;
        }
        if (i + 1 == text.size()) {
            literal += c;  // a lone % at the end stays
            break;
        }
        const wchar_t next = text[++i];
        if (next == L'0') break;
        if (next == L'n') {
            literal += L"\r\n";
            continue;
        }
        if (!is_digit(next)) {
            literal += next;  // %% %. %! and the like stand for the character itself
            continue;
        }
        const std::size_t start = i - 1;
        unsigned index = static_cast<unsigned>(next - L'0');
        if (i + 1 < text.size() && is_digit(text[i + 1])) index = index * 10 + static_cast<unsigned>(text[++i] - L'0');
        if (i + 1 < text.size() && is_digit(text[i + 1])) return std::nullopt;  // past %99
        MessageInsert insert;
        insert.index = index;
        if (i + 1 < text.size() && text[i + 1] == L'!') {
            const std::size_t close = text.find(L'!', i + 2);
            if (close == std::wstring_view::npos) return std::nullopt;
            if (!read_format(text.substr(i + 2, close - (i + 2)), insert)) return std::nullopt;
            i = close;
        }
        if (ignore_inserts) {
            literal += text.substr(start, i + 1 - start);
            continue;
        }
        flush();
        parsed.pieces.push_back({L"", insert});
        if (index > parsed.highest_insert) parsed.highest_insert = index;
    }
    flush();
    return parsed;
}

std::optional<std::wstring> write_insert(const MessageInsert& insert, MessageArgument argument) {
    if (insert.conversion == L's') {
        if (argument == 0) return std::nullopt;
        if (insert.wide_argument) return std::wstring(reinterpret_cast<const wchar_t*>(argument));
        return widen(reinterpret_cast<const char*>(argument));
    }
    if (insert.conversion == L'c') {
        if (insert.wide_argument) return std::wstring(1, static_cast<wchar_t>(argument));
        return widen(std::string(1, static_cast<char>(argument)));
    }
    wchar_t out[32];
    const unsigned long long wide = insert.long_long ? static_cast<unsigned long long>(argument)
                                                     : static_cast<unsigned long long>(static_cast<std::uint32_t>(argument));
    switch (insert.conversion) {
    case L'd':
    case L'i':
        if (insert.long_long) std::swprintf(out, 32, L"%lld", static_cast<long long>(wide));
        else std::swprintf(out, 32, L"%d", static_cast<std::int32_t>(static_cast<std::uint32_t>(wide)));
        break;
    case L'u': std::swprintf(out, 32, L"%llu", wide); break;
    case L'x': std::swprintf(out, 32, L"%llx", wide); break;
    default: std::swprintf(out, 32, L"%llX", wide); break;
    }
    return std::wstring(out);
}

}  // namespace winsim::kernel
