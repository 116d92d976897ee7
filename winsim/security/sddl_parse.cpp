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

// The ASCII white space: space, tab, line feed, vertical tab, form feed, carriage return. Most
// characters are above the space, which one comparison settles.
constexpr uint64_t kSpaces =
    1ull << L' ' | 1ull << L'\t' | 1ull << L'\n' | 1ull << L'\v' | 1ull << L'\f' | 1ull << L'\r';
bool is_space(wchar_t c) { return static_cast<uint32_t>(c) <= L' ' && (kSpaces >> c & 1) != 0; }

std::wstring_view skip_spaces(std::wstring_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    return text;
}

// The text ends in a NUL, which is no space, so the scan stops there at the latest.
const wchar_t* skip_spaces(const wchar_t* p) {
    while (is_space(*p)) ++p;
    return p;
}

// The letter_pair() number of the two characters at `p`; the second is read only after a
// letter, so never past the text's end.
int pair_at(const wchar_t* p) {
    const int first = letter_index(p[0]);
    return first < 0 ? -1 : letter_pair(first, letter_index(p[1]));
}

// A SID field or section: an alias may be followed by white space, an S-… form may not.
std::optional<Sid> parse_sid_field(std::wstring_view text) {
    text = skip_spaces(text);
    if (text.size() >= 2 && (text[0] == L'S' || text[0] == L's') && text[1] == L'-')
        return parse_sid_text(text);
    if (text.size() < 2 || !skip_spaces(text.substr(2)).empty()) return std::nullopt;
    return sid_from_alias(text.substr(0, 2));
}

// A hexadecimal digit's value; above 15 for anything else, which no base up to 16 accepts.
uint32_t digit_value(wchar_t c) {
    const uint32_t decimal = static_cast<uint32_t>(c) - uint32_t{L'0'};
    if (decimal <= 9) return decimal;
    const uint32_t letter = static_cast<uint32_t>(letter_index(c));
    return letter < 6 ? letter + 10 : 99;
}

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
        const uint32_t d = digit_value(c);
        if (d >= base) return std::nullopt;
        value = std::min<uint64_t>(value * base + d, 0x1'0000'0000ull);
    }
    auto mask = static_cast<ACCESS_MASK>(std::min<uint64_t>(value, UINT32_MAX));
    return negative ? static_cast<ACCESS_MASK>(0u - mask) : mask;
}

// Characters narrowed to bytes are tested eight at once: each byte is below 0x80, so adding to it
// sets its top bit by a range and carries into no other byte.
constexpr uint64_t kEachByte = 0x0101'0101'0101'0101ull;
constexpr uint64_t kTopBits = 0x80 * kEachByte;
static_assert(sizeof(wchar_t) == 4);

// Eight hexadecimal digits in either case, the first four at `a` and the last four at `b`, as a
// number; false when one is no digit. The characters are read two to a word; the caller has
// checked that they are there. Inlined, so that the GUID's four calls share the constants.
[[gnu::always_inline]] inline bool read_hex8(const wchar_t* a, const wchar_t* b, uint32_t& value) {
    uint64_t pairs[4];
    std::memcpy(pairs, a, 2 * sizeof(uint64_t));
    std::memcpy(pairs + 2, b, 2 * sizeof(uint64_t));
    if (((pairs[0] | pairs[1] | pairs[2] | pairs[3]) & 0xFFFF'FF80'FFFF'FF80ull) != 0) return false;
    // Bytes 0-3 take the even characters, 4-7 the odd ones.
    const uint64_t bytes = pairs[0] | pairs[1] << 8 | pairs[2] << 16 | pairs[3] << 24;
    const uint64_t folded = bytes | 0x20 * kEachByte;
    const uint64_t digit = (bytes + 0x50 * kEachByte) & ~(bytes + 0x46 * kEachByte);     // '0'-'9'
    const uint64_t letter = (folded + 0x1F * kEachByte) & ~(folded + 0x19 * kEachByte);  // 'a'-'f'
    if (((digit | letter) & kTopBits) != kTopBits) return false;
    const uint64_t nibbles = (bytes & 0x0F * kEachByte) + ((letter & kTopBits) >> 7) * 9;
    // Each even digit beside the odd one after it makes the bytes of the number, lowest first.
    value = __builtin_bswap32(static_cast<uint32_t>(nibbles << 4 | nibbles >> 32));
    return true;
}

// xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx, in either case, at `c`: the character after it, or
// nullptr. A text that ends sooner holds none.
const wchar_t* read_guid(const wchar_t* c, const wchar_t* end, GUID& guid) {
    uint32_t data1, data2_3, clock_node, node;
    if (end - c < 36 || c[8] != L'-' || c[13] != L'-' || c[18] != L'-' || c[23] != L'-' ||
        !read_hex8(c, c + 4, data1) || !read_hex8(c + 9, c + 14, data2_3) ||
        !read_hex8(c + 19, c + 24, clock_node) || !read_hex8(c + 28, c + 32, node))
        return nullptr;
    guid.Data1 = data1;
    guid.Data2 = static_cast<uint16_t>(data2_3 >> 16);
    guid.Data3 = static_cast<uint16_t>(data2_3);
    // The last two groups are bytes in the order written, highest digits first.
    const uint32_t written[2] = {__builtin_bswap32(clock_node), __builtin_bswap32(node)};
    std::memcpy(guid.Data4, written, sizeof written);
    return c + 36;
}

wchar_t ascii_upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

bool starts_number(wchar_t c) { return (c >= L'0' && c <= L'9') || c == L'-' || c == L'+'; }

// The ACE type SDDL letters name, from the table of ACE types; conditional and
// resource-attribute types are known only to be refused.
constexpr int kUnknownType = -1;
constexpr int kRefusedType = -2;

struct TypeLetters {
    std::array<int8_t, 26> single;
    std::array<int8_t, kLetterPairs> pair;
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

// One or two letters after white space, in either case; `p` moves past what was read, and
// the field must end there.
int read_ace_type(const wchar_t*& p) {
    p = skip_spaces(p);
    const int first = letter_index(p[0]);
    if (first < 0) return kUnknownType;
    const int second = letter_index(p[1]);
    if (second < 0) {
        p += 1;
        return kTypeLetters.single[first];
    }
    p += 2;
    return kTypeLetters.pair[letter_pair(first, second)];
}

// Flag letters, two at a time, with white space anywhere between them.
bool read_ace_flags(const wchar_t*& p, BYTE& flags) {
    flags = 0;
    while (*(p = skip_spaces(p)) != L';') {
        auto bit = kAceFlagLetters.at(pair_at(p));
        if (!bit) return false;
        flags |= *bit;
        p += 2;
    }
    return true;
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

enum class Section { Dacl, Sacl };

class Parser {
public:
    Parser(std::wstring_view text, DescriptorBuilder& out, std::optional<Sid> domain = std::nullopt)
        : rest_(text), end_(text.data() + text.size()), out_(out), domain_(std::move(domain)) {}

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
        Sid common;
        if (const wchar_t* after = read_common_sid(rest_.data(), common);
            after && (after == end_ || (*after != L':' && after[1] == L':'))) {
            out = common;
            rest_ = {after, end_};
            return ERROR_SUCCESS;
        }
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

    // The fields are read as they are scanned, each up to its ';' and the last up to ')'. A
    // fault of the entry's shape outranks a bad GUID or SID, so those wait for the shape.
    DWORD read_ace(Section section, Entry& ace) {
        const wchar_t* p = rest_.data() + 1;
        const int type = read_ace_type(p);
        if (*p != L';') return ERROR_INVALID_ACL;
        // Conditional and resource-attribute entries nest parentheses; they are refused whole.
        if (type == kRefusedType) return ERROR_INVALID_PARAMETER;
        if (type == kUnknownType) return ERROR_INVALID_ACL;
        ace.type = &detail::kAceTypes[type];
        if (ace.type->acl != (section == Section::Dacl ? AclKind::Dacl : AclKind::Sacl))
            return ERROR_INVALID_ACL;
        ++p;
        if (!read_ace_flags(p, ace.flags)) return ERROR_INVALID_ACL;
        ++p;
        if (!read_mask(p, ace.mask) || *p != L';') return ERROR_INVALID_ACL;
        ++p;

        ace.object_flags = 0;
        for (int i = 0; i < 2; ++i) {
            // A GUID field of white space alone is empty; white space around a GUID is not allowed.
            if (const wchar_t* blank = skip_spaces(p); *blank == L';') {
                p = blank + 1;
                continue;
            }
            if (!ace.type->object) return ERROR_INVALID_ACL;
            const wchar_t* after = read_guid(p, end_, ace.guids[i]);
            if (!after || *after != L';') return error_if_shaped(p, 2 - i, ERROR_INVALID_DATATYPE);
            ace.object_flags |= kGuidPresent[i];
            p = after + 1;
        }

        if (const wchar_t* after = read_common_sid(p, ace.sid); after && *after == L')') {
            p = after;
        } else {
            const wchar_t* const end = field_end(p);
            if (*end != L')') return ERROR_INVALID_ACL;
            auto sid = parse_sid_field({p, end});
            if (!sid) return ERROR_INVALID_SID;
            ace.sid = *sid;
            p = end;
        }
        rest_ = {p + 1, end_};
        return ERROR_SUCCESS;
    }

    // A number fills the field, as do rights letters two at a time with spaces before a pair.
    bool read_mask(const wchar_t*& p, ACCESS_MASK& mask) const {
        mask = 0;
        if (starts_number(*skip_spaces(p))) {
            const wchar_t* const end = field_end(p);
            auto number = parse_numeric_mask({p, end});
            p = end;
            if (number) mask = *number;
            return number.has_value();
        }
        if (*p == L';') return true;
        do {
            while (*p == L' ') ++p;
            auto bits = kMaskLetters.at(pair_at(p));
            if (!bits) return false;
            mask |= *bits;
            p += 2;
        } while (*p != L';');
        return true;
    }

    // The common forms of a SID field, after white space: S-1- and decimal numbers, or a known
    // alias and white space. Where it ends, or nullptr for any other text, which
    // parse_sid_field then reads.
    const wchar_t* read_common_sid(const wchar_t* p, Sid& out) {
        p = skip_spaces(p);
        if ((p[0] == L'S' || p[0] == L's') && p[1] == L'-') return read_plain_sid(p, out);
        const WellKnownSid* row = alias_row(pair_at(p));
        if (!row) return nullptr;
        if (row->domain_relative)
            out = domain().with_rid(row->sub[0]);
        else
            fixed_sid_of(*row, out);
        return skip_spaces(p + 2);
    }

    // The machine's domain, read once per text rather than once per alias.
    const Sid& domain() {
        if (!domain_) domain_ = domain_sid();
        return *domain_;
    }

    // Where the field at `p` ends: its ';' or ')', or the text's end.
    const wchar_t* field_end(const wchar_t* p) const {
        while (p != end_ && *p != L';' && *p != L')') ++p;
        return p;
    }

    // `error`, for the field at `p`, when that field and `semicolons` - 1 more end in ';' and the
    // next in ')'; otherwise the entry's shape is at fault.
    DWORD error_if_shaped(const wchar_t* p, int semicolons, DWORD error) const {
        for (; semicolons > 0; --semicolons) {
            p = field_end(p);
            if (*p != L';') return ERROR_INVALID_ACL;
            ++p;
        }
        return *field_end(p) == L')' ? error : ERROR_INVALID_ACL;
    }

    std::wstring_view rest_;
    const wchar_t* end_;  // the NUL after the text
    DescriptorBuilder& out_;
    std::optional<Sid> domain_;
};

}  // namespace

DWORD parse_into(std::wstring_view text, DescriptorBuilder& out) { return Parser(text, out).run(); }

namespace {

std::variant<SecurityDescriptor, DWORD> parse_model(std::wstring_view text, std::optional<Sid> domain) {
    // A copy, for the NUL after it that the scans stop at.
    const std::wstring terminated(text);
    DescriptorBuilder built;
    if (const DWORD error = Parser(terminated, built, std::move(domain)).run(); error != ERROR_SUCCESS)
        return error;
    return built.to_model();
}

}  // namespace

std::variant<SecurityDescriptor, DWORD> parse(std::wstring_view text) { return parse_model(text, std::nullopt); }

std::variant<SecurityDescriptor, DWORD> parse(std::wstring_view text, const Sid& domain) {
    return parse_model(text, domain);
}

}  // namespace winsim::security::sddl
