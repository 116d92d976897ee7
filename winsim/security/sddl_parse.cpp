#include "winsim/security/sddl.h"

#include "winsim/security/sddl_tables.h"
#include "winsim/security/sid_text.h"
#include "winsim/security/well_known_sids.h"

#include <algorithm>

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

int digit_value(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'z') return c - L'a' + 10;
    if (c >= L'A' && c <= L'Z') return c - L'A' + 10;
    return 99;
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

// Exactly xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx, in either case.
std::optional<GUID> parse_guid(std::wstring_view text) {
    if (text.size() != 36) return std::nullopt;
    uint8_t bytes[16];
    std::size_t n = 0;
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != L'-') return std::nullopt;
            ++i;
            continue;
        }
        const int hi = digit_value(text[i]), lo = digit_value(text[i + 1]);
        if (hi > 15 || lo > 15) return std::nullopt;
        bytes[n++] = static_cast<uint8_t>(hi * 16 + lo);
        i += 2;
    }
    GUID guid{};
    guid.Data1 =
        (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
    guid.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    guid.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) guid.Data4[i] = bytes[8 + i];
    return guid;
}

enum class Section { Dacl, Sacl };

class Parser {
public:
    explicit Parser(std::wstring_view text) : rest_(text) {}

    std::variant<SecurityDescriptor, DWORD> run() {
        SecurityDescriptor sd;
        bool seen[4] = {};
        while (true) {
            rest_ = skip_spaces(rest_);
            if (rest_.empty()) return sd;
            if (rest_.size() < 2 || rest_[1] != L':') return DWORD{ERROR_INVALID_PARAMETER};
            const wchar_t letter = rest_[0];
            const int index = letter == L'O'   ? 0
                              : letter == L'G' ? 1
                              : letter == L'D' ? 2
                              : letter == L'S' ? 3
                                               : -1;
            if (index < 0 || seen[index]) return DWORD{ERROR_INVALID_PARAMETER};
            seen[index] = true;
            rest_.remove_prefix(2);
            DWORD error = ERROR_SUCCESS;
            switch (letter) {
            case L'O': error = read_sid_section(sd.owner); break;
            case L'G': error = read_sid_section(sd.group); break;
            case L'D': error = read_acl_section(sd, Section::Dacl); break;
            case L'S': error = read_acl_section(sd, Section::Sacl); break;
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
        out = std::move(*sid);
        rest_.remove_prefix(end);
        return ERROR_SUCCESS;
    }

    DWORD read_acl_section(SecurityDescriptor& sd, Section section) {
        const bool dacl = section == Section::Dacl;
        SECURITY_DESCRIPTOR_CONTROL control = dacl ? SE_DACL_PRESENT : SE_SACL_PRESENT;
        bool null_acl = false;
        // Flags first, in any order and with white space between them.
        for (bool more = true; more;) {
            rest_ = skip_spaces(rest_);
            more = false;
            for (const auto& flag : acl_flags()) {
                if (rest_.size() >= flag.text.size() &&
                    alias_equals(rest_.substr(0, flag.text.size()), flag.text)) {
                    control |= dacl ? flag.dacl_bit : flag.sacl_bit;
                    rest_.remove_prefix(flag.text.size());
                    more = true;
                    break;
                }
            }
            if (!more && rest_.size() >= kNullAcl.size() &&
                alias_equals(rest_.substr(0, kNullAcl.size()), kNullAcl)) {
                null_acl = true;
                rest_.remove_prefix(kNullAcl.size());
                more = true;
            }
        }
        Acl acl;
        acl.aces.reserve(8);
        while (true) {
            rest_ = skip_spaces(rest_);
            if (rest_.empty() || rest_[0] != L'(') break;
            if (null_acl) return ERROR_INVALID_ACL;
            // Read in its place in the list; a refused text leaves the whole descriptor unmade.
            Ace& entry = acl.aces.emplace_back();
            if (const DWORD error = read_ace(section, entry); error != ERROR_SUCCESS) return error;
            acl.revision = std::max(acl.revision, ace_type(entry.type)->minimum_revision);
        }
        sd.control |= control;
        auto& slot = dacl ? sd.dacl : sd.sacl;
        if (null_acl)
            slot.reset();
        else
            slot = std::move(acl);
        return ERROR_SUCCESS;
    }

    DWORD read_ace(Section section, Ace& ace) {
        // One pass to the closing parenthesis finds the six fields.
        std::size_t semicolons[5];
        std::size_t count = 0, at = 1;
        const wchar_t* const chars = rest_.data();
        const std::size_t size = rest_.size();
        for (; at < size && chars[at] != L')'; ++at) {
            if (chars[at] != L';') continue;
            if (count < 5) semicolons[count] = at;
            ++count;
        }
        // Conditional and resource-attribute entries nest parentheses; they are refused whole.
        if (count > 0 && is_refused_ace_type(skip_spaces(rest_.substr(1, semicolons[0] - 1))))
            return ERROR_INVALID_PARAMETER;
        if (at == rest_.size() || count != 5) {
            if (at < rest_.size()) rest_.remove_prefix(at + 1);
            return ERROR_INVALID_ACL;
        }
        std::wstring_view fields[6];
        std::size_t start = 1;
        for (std::size_t i = 0; i < 5; ++i) {
            fields[i] = rest_.substr(start, semicolons[i] - start);
            start = semicolons[i] + 1;
        }
        fields[5] = rest_.substr(start, at - start);
        rest_.remove_prefix(at + 1);

        const AceType* type = ace_type_from_sddl(skip_spaces(fields[0]));
        if (!type) return ERROR_INVALID_ACL;
        if (type->acl != (section == Section::Dacl ? AclKind::Dacl : AclKind::Sacl)) return ERROR_INVALID_ACL;

        ace.type = type->type;
        auto flags = parse_ace_flags(fields[1]);
        if (!flags) return ERROR_INVALID_ACL;
        ace.flags = *flags;
        auto mask = fields[2].empty() ? std::optional<ACCESS_MASK>(0) : parse_rights(fields[2]);
        if (!mask) return ERROR_INVALID_ACL;
        ace.mask = *mask;

        const std::pair<DWORD, GUID*> guids[] = {
            {ACE_OBJECT_TYPE_PRESENT, &ace.object_type},
            {ACE_INHERITED_OBJECT_TYPE_PRESENT, &ace.inherited_object_type}};
        for (int i = 0; i < 2; ++i) {
            // A GUID field of white space alone is empty; white space around a GUID is not allowed.
            const auto text = skip_spaces(fields[3 + i]).empty() ? std::wstring_view() : fields[3 + i];
            if (text.empty()) continue;
            if (!is_object_ace_type(ace.type)) return ERROR_INVALID_ACL;
            auto guid = parse_guid(text);
            if (!guid) return ERROR_INVALID_DATATYPE;
            *guids[i].second = *guid;
            ace.object_flags |= guids[i].first;
        }

        auto sid = parse_sid_field(fields[5]);
        if (!sid) return ERROR_INVALID_SID;
        ace.sid = *sid;
        return ERROR_SUCCESS;
    }

    std::wstring_view rest_;
};

}  // namespace

std::variant<SecurityDescriptor, DWORD> parse(std::wstring_view text) { return Parser(text).run(); }

}  // namespace winsim::security::sddl
