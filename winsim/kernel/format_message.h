// The insert syntax of message text (%1 … %99, %1!d!, %n, %%, %0): read once into pieces,
// then written with the caller's arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace winsim::kernel {

struct MessageInsert {
    unsigned index = 0;     // 1 … 99
    wchar_t conversion = L's';  // the printf conversion of its !…! part: s, d, i, u, x, X, c
    bool wide_argument = true;  // s and c: a wide string or character (an 'S' or 'C' or 'h' is narrow)
    bool long_long = false;     // I64 or ll: a 64-bit number
};

struct MessagePiece {
    std::wstring text;                  // written as is, when insert is empty
    std::optional<MessageInsert> insert;
};

struct ParsedMessage {
    std::vector<MessagePiece> pieces;
    unsigned highest_insert = 0;  // 0 when the text has none
};

// nullopt for text that cannot be written: an insert number past 99, a !…! part that does not
// close or holds a conversion not modelled. With `ignore_inserts`, each insert (%1, %2!d!)
// stays in the text as written; %n, %% and %0 are read either way. %0 ends the message.
std::optional<ParsedMessage> parse_message(std::wstring_view text, bool ignore_inserts);

// The argument of an insert, as the caller passed it (one pointer-sized slot).
using MessageArgument = std::uintptr_t;

// The insert written with its argument; nullopt when the argument cannot be read (a null string).
std::optional<std::wstring> write_insert(const MessageInsert& insert, MessageArgument argument);

}  // namespace winsim::kernel
