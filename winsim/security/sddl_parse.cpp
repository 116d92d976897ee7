#include "winsim/security/sddl.h"

#include "winsim/security/layout_fields.h"
#include "winsim/security/sddl_tables.h"
#include "winsim/security/sid_text.h"
#include "winsim/security/well_known_sids.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace winsim::security::sddl {

namespace {

// The ASCII white space: space, tab, line feed, vertical tab, form feed, carriage return.
bool is_space(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

std::wstring_view skip_spaces(std::wstring_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    return text;
}

// A SID field or section: an alias may be followed by white space, an S-… form may not.
std::optional<Sid> parse_sid_field(std::wstring_view text) {
    text = skip_spaces(text);
    if (text.size() >= 2 && (text[0] == L'S' || text[0] == L's') && text[1] == L'-')
        return parse_sid_text(text);
    if (text.size() < 2 || !skip_spaces(text.substr(2)).empty()) return std::nullopt;
    return sid_from_alias(text.substr(0, 2));
}

constexpr auto kHexDigits = [] {
    std::array<uint8_t, 128> t{};
    t.fill(99);
    for (int i = 0; i < 10; ++i) t[L'0' + i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 6; ++i) t[L'a' + i] = t[L'A' + i] = static_cast<uint8_t>(10 + i);
    return t;
}();

// A hexadecimal digit's value; 99 for anything else, which no base up to 16 accepts.
int digit_value(wchar_t c) { return c >= 0 && c < 128 ? kHexDigits[c] : 99; }

// A number as wcstoul reads it with base 0 (sign, 0x, leading-zero octal), saturating at
// 32 bits before a minus sign applies; it must fill the whole field.
std::optional<ACCESS_MASK> parse_numeric_mask(std::wstring_view text) {
    text = skip_spaces(text);
    bool negative = false;
    if (!text.empty() && (text[0] == L'-' || text[0] == L'+')) {
        negative = text[0] == L'-';
        text.remove_prefix(1);
    }
    unsigned base = 10;
    if (text.size() >= 3 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X') &&
        digit_value(text[2]) < 16) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.size() >= 2 && text[0] == L'0') {
        base = 8;
    }
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (wchar_t c : text) {
        const int d = digit_value(c);
        if (d >= static_cast<int>(base)) return std::nullopt;
        value = std::min<uint64_t>(value * base + d, 0x1'0000'0000ull);
    }
    auto mask = static_cast<ACCESS_MASK>(std::min<uint64_t>(value, UINT32_MAX));
    return negative ? static_cast<ACCESS_MASK>(0u - mask) : mask;
}

// Rights letters, two at a time; spaces may stand before a pair but not at the end.
std::optional<ACCESS_MASK> parse_rights(std::wstring_view text) {
    const auto first = skip_spaces(text);
    if (!first.empty() && ((first[0] >= L'0' && first[0] <= L'9') || first[0] == L'-' || first[0] == L'+'))
        return parse_numeric_mask(text);
    ACCESS_MASK mask = 0;
    while (!text.empty()) {
        while (!text.empty() && text.front() == L' ') text.remove_prefix(1);
        if (text.size() < 2) return std::nullopt;
        auto bits = mask_letters(text[0], text[1]);
        if (!bits) return std::nullopt;
        mask |= *bits;
        text.remove_prefix(2);
    }
    return mask;
}

std::optional<BYTE> parse_ace_flags(std::wstring_view text) {
    BYTE flags = 0;
    while (true) {
        text = skip_spaces(text);
        if (text.empty()) return flags;
        if (text.size() < 2) return std::nullopt;
        auto bit = ace_flag_letters(text[0], text[1]);
        if (!bit) return std::nullopt;
        flags |= *bit;
        text.remove_prefix(2);
    }
}

// `Count` hexadecimal digits from `chars` into `value`; false at anything else.
template <int Count>
bool read_hex(const wchar_t* chars, uint64_t& value) {
    value = 0;
    for (int i = 0; i < Count; ++i) {
        const int d = digit_value(chars[i]);
        if (d > 15) return false;
        value = value << 4 | static_cast<unsigned>(d);
    }
    return true;
}

// Exactly xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx, in either case.
std::optional<GUID> parse_guid(std::wstring_view text) {
    if (text.size() != 36) return std::nullopt;
    const wchar_t* const c = text.data();
    if (c[8] != L'-' || c[13] != L'-' || c[18] != L'-' || c[23] != L'-') return std::nullopt;
    uint64_t data1, data2, data3, clock, node;
    if (!read_hex<8>(c, data1) || !read_hex<4>(c + 9, data2) || !read_hex<4>(c + 14, data3) ||
        !read_hex<4>(c + 19, clock) || !read_hex<12>(c + 24, node))
        return std::nullopt;
    GUID guid;
    guid.Data1 = static_cast<uint32_t>(data1);
    guid.Data2 = static_cast<uint16_t>(data2);
    guid.Data3 = static_cast<uint16_t>(data3);
    // The last two groups are bytes in the order written.
    guid.Data4[0] = static_cast<uint8_t>(clock >> 8);
    guid.Data4[1] = static_cast<uint8_t>(clock);
    for (int i = 0; i < 6; ++i) guid.Data4[2 + i] = static_cast<uint8_t>(node >> (8 * (5 - i)));
    return guid;
}

wchar_t ascii_upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

// The ACE type SDDL letters name, from the table of ACE types; conditional and
// resource-attribute types are known only to be refused.
constexpr int kUnknownType = -1;
constexpr int kRefusedType = -2;

struct TypeLetters {
    std::array<int8_t, 26> single;
    std::array<int8_t, 26 * 26> pair;
};

constexpr TypeLetters make_type_letters() {
    TypeLetters t{};
    t.single.fill(kUnknownType);
    t.pair.fill(kUnknownType);
    for (const AceType& type : detail::kAceTypes) {
        if (type.sddl.size() == 1) t.single[type.sddl[0] - L'A'] = static_cast<int8_t>(type.type);
        if (type.sddl.size() == 2)
            t.pair[letter_pair(type.sddl[0], type.sddl[1])] = static_cast<int8_t>(type.type);
    }
    for (auto refused : kRefusedAceTypes) t.pair[letter_pair(refused[0], refused[1])] = kRefusedType;
    return t;
}
constexpr TypeLetters kTypeLetters = make_type_letters();

// Leading white space is skipped; the letters must fill the rest, in either case.
int ace_type_of(std::wstring_view field) {
    field = skip_spaces(field);
    if (field.size() == 2) {
        const int pair = letter_pair(field[0], field[1]);
        return pair < 0 ? kUnknownType : kTypeLetters.pair[pair];
    }
    if (field.size() == 1) {
        const wchar_t letter = ascii_upper(field[0]);
        return letter >= L'A' && letter <= L'Z' ? kTypeLetters.single[letter - L'A'] : kUnknownType;
    }
    return kUnknownType;
}

// The flags of an object entry's two GUIDs, in the order they are written.
constexpr DWORD kGuidPresent[2] = {ACE_OBJECT_TYPE_PRESENT, ACE_INHERITED_OBJECT_TYPE_PRESENT};

// One entry as its fields are read, before its bytes are written.
struct Entry {
    const AceType* type = nullptr;
    BYTE flags = 0;
    ACCESS_MASK mask = 0;
    DWORD object_flags = 0;
    GUID guids[2]{};  // the object type, then the inherited object type
    Sid sid;

    std::size_t size() const {
        std::size_t n = 8 + sid.size();
        if (type->object) {
            n += 4;
            for (DWORD present : kGuidPresent)
                if (object_flags & present) n += sizeof(GUID);
        }
        return n;
    }

    void write(BYTE* p, std::size_t size) const {
        p[0] = type->type;
        p[1] = flags;
        layout::write16(p + 2, size);
        layout::write32(p + 4, mask);
        p += 8;
        if (type->object) {
            layout::write32(p, object_flags);
            p += 4;
            for (int i = 0; i < 2; ++i) {
                if (!(object_flags & kGuidPresent[i])) continue;
                std::memcpy(p, &guids[i], sizeof(GUID));
                p += sizeof(GUID);
            }
        }
        sid.write(p);
    }
};

// Most fields are a few characters long, so their first characters are looked at directly
// before the library's search takes over.
std::size_t find_semicolon(std::wstring_view text) {
    const std::size_t near = std::min<std::size_t>(text.size(), 8);
    for (std::size_t i = 0; i < near; ++i)
        if (text[i] == L';') return i;
    return near == text.size() ? std::wstring_view::npos : text.find(L';', near);
}

enum class Section { Dacl, Sacl };

class Parser {
public:
    Parser(std::wstring_view text, DescriptorBuilder& out) : rest_(text), out_(out) {}

    DWORD run() {
        bool seen[4] = {};
        while (true) {
            rest_ = skip_spaces(rest_);
            if (rest_.empty()) return ERROR_SUCCESS;
            if (rest_.size() < 2 || rest_[1] != L':') return ERROR_INVALID_PARAMETER;
            const wchar_t letter = rest_[0];
            const int index = letter == L'O'   ? 0
                              : letter == L'G' ? 1
                              : letter == L'D' ? 2
                              : letter == L'S' ? 3
                                               : -1;
            if (index < 0 || seen[index]) return ERROR_INVALID_PARAMETER;
            seen[index] = true;
            rest_.remove_prefix(2);
            DWORD error = ERROR_SUCCESS;
            switch (letter) {
            case L'O': error = read_sid_section(out_.owner); break;
            case L'G': error = read_sid_section(out_.group); break;
            case L'D': error = read_acl_section(Section::Dacl); break;
            case L'S': error = read_acl_section(Section::Sacl); break;
            }
            if (error != ERROR_SUCCESS) return error;
        }
    }

private:
    // An owner or group runs up to the letter before the next colon.
    DWORD read_sid_section(std::optional<Sid>& out) {
        std::size_t end = rest_.find(L':');
        end = end == std::wstring_view::npos ? rest_.size() : (end == 0 ? 0 : end - 1);
        auto sid = parse_sid_field(rest_.substr(0, end));
        if (!sid) return ERROR_INVALID_SID;
        out = *sid;
        rest_.remove_prefix(end);
        return ERROR_SUCCESS;
    }

    // Flags first, in any order and with white space between them; true for a null ACL.
    bool read_acl_flags(Section section) {
        const bool dacl = section == Section::Dacl;
        bool null_acl = false;
        while (true) {
            rest_ = skip_spaces(rest_);
            if (rest_.empty()) return null_acl;
            const wchar_t first = ascii_upper(rest_[0]);
            const wchar_t second = rest_.size() >= 2 ? ascii_upper(rest_[1]) : L'\0';
            std::size_t length = 2;
            if (first == L'P') {
                out_.control |= dacl ? SE_DACL_PROTECTED : SE_SACL_PROTECTED;
                length = 1;
            } else if (first == L'A' && second == L'R') {
                out_.control |= dacl ? SE_DACL_AUTO_INHERIT_REQ : SE_SACL_AUTO_INHERIT_REQ;
            } else if (first == L'A' && second == L'I') {
                out_.control |= dacl ? SE_DACL_AUTO_INHERITED : SE_SACL_AUTO_INHERITED;
            } else if (first == L'N' && rest_.size() >= kNullAcl.size() &&
                       alias_equals(rest_.substr(0, kNullAcl.size()), kNullAcl)) {
                null_acl = true;
                length = kNullAcl.size();
            } else {
                return null_acl;
            }
            rest_.remove_prefix(length);
        }
    }

    DWORD read_acl_section(Section section) {
        const bool dacl = section == Section::Dacl;
        out_.control |= dacl ? SE_DACL_PRESENT : SE_SACL_PRESENT;
        auto& slot = dacl ? out_.dacl : out_.sacl;
        AclBuilder& acl = slot.emplace();
        const bool null_acl = read_acl_flags(section);
        Entry entry;
        while (true) {
            rest_ = skip_spaces(rest_);
            if (rest_.empty() || rest_[0] != L'(') break;
            if (null_acl) return ERROR_INVALID_ACL;
            if (const DWORD error = read_ace(section, entry); error != ERROR_SUCCESS) return error;
            const std::size_t size = entry.size();
            entry.write(acl.add_entry(size, entry.type->minimum_revision), size);
        }
        if (null_acl) slot.reset();
        return ERROR_SUCCESS;
    }

    DWORD read_ace(Section section, Entry& ace) {
        // The fields lie between the parenthesis, five semicolons and the first closing one.
        const std::size_t close = rest_.find(L')', 1);
        std::wstring_view left = rest_.substr(1, close == std::wstring_view::npos ? close : close - 1);
        std::wstring_view fields[6];
        std::size_t count = 0;
        for (; count < 5; ++count) {
            const std::size_t semicolon = find_semicolon(left);
            if (semicolon == std::wstring_view::npos) break;
            fields[count] = left.substr(0, semicolon);
            left.remove_prefix(semicolon + 1);
        }
        fields[5] = left;
        // Conditional and resource-attribute entries nest parentheses; they are refused whole.
        const int type = count > 0 ? ace_type_of(fields[0]) : kUnknownType;
        if (type == kRefusedType) return ERROR_INVALID_PARAMETER;
        if (close == std::wstring_view::npos || count != 5 || left.find(L';') != std::wstring_view::npos)
            return ERROR_INVALID_ACL;
        rest_.remove_prefix(close + 1);
        if (type == kUnknownType) return ERROR_INVALID_ACL;
        ace.type = &detail::kAceTypes[type];
        if (ace.type->acl != (section == Section::Dacl ? AclKind::Dacl : AclKind::Sacl))
            return ERROR_INVALID_ACL;

        auto flags = parse_ace_flags(fields[1]);
        if (!flags) return ERROR_INVALID_ACL;
        ace.flags = *flags;
        const std::wstring_view rights = fields[2];
        auto mask = rights.empty() ? std::optional<ACCESS_MASK>(0) : parse_rights(rights);
        if (!mask) return ERROR_INVALID_ACL;
        ace.mask = *mask;

        ace.object_flags = 0;
        for (std::size_t i = 0; i < 2; ++i) {
            // A GUID field of white space alone is empty; white space around a GUID is not allowed.
            const std::wstring_view guid_text = fields[3 + i];
            if (skip_spaces(guid_text).empty()) continue;
            if (!ace.type->object) return ERROR_INVALID_ACL;
            auto guid = parse_guid(guid_text);
            if (!guid) return ERROR_INVALID_DATATYPE;
            ace.guids[i] = *guid;
            ace.object_flags |= kGuidPresent[i];
        }

        auto sid = parse_sid_field(fields[5]);
        if (!sid) return ERROR_INVALID_SID;
        ace.sid = *sid;
        return ERROR_SUCCESS;
    }

    std::wstring_view rest_;
    DescriptorBuilder& out_;
};

}  // namespace

DWORD parse_into(std::wstring_view text, DescriptorBuilder& out) { return Parser(text, out).run(); }

std::variant<SecurityDescriptor, DWORD> parse(std::wstring_view text) {
    DescriptorBuilder built;
    if (const DWORD error = parse_into(text, built); error != ERROR_SUCCESS) return error;
    return built.to_model();
}

}  // namespace winsim::security::sddl
