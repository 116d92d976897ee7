// SDDL's two-letter names (SID aliases, rights, ACE types and flags) as one number each, so
// that every table of them is an array read with one index.
#pragma once

#include <cstdint>

namespace winsim::security::sddl {

// How many numbers letter_pair() can give.
inline constexpr int kLetterPairs = 26 * 26;

// An ASCII letter's place in the alphabet, in either case; -1 for anything else. Setting bit 5
// folds exactly the upper-case letters onto the lower-case ones.
constexpr int letter_index(wchar_t c) {
    const uint32_t index = (static_cast<uint32_t>(c) | 0x20u) - uint32_t{L'a'};
    return index < 26 ? static_cast<int>(index) : -1;
}

// Two letters' places as one number below kLetterPairs; -1 when either is not a letter.
constexpr int letter_pair(int first_index, int second_index) {
    return first_index < 0 || second_index < 0 ? -1 : first_index * 26 + second_index;
}

// Two ASCII letters, in either case, as one number below kLetterPairs; -1 for anything else.
constexpr int letter_pair(wchar_t first, wchar_t second) {
    return letter_pair(letter_index(first), letter_index(second));
}

}  // namespace winsim::security::sddl
