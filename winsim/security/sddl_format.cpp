#include "winsim/security/sddl.h"

#include "winsim/security/sddl_tables.h"
#include "winsim/security/well_known_sids.h"

namespace winsim::security::sddl {

namespace {

// The text is written into one buffer known to be large enough (format_bound); numbers are
// written digit by digit.
class Writer {
public:
    explicit Writer(wchar_t* out) : start_(out), at_(out) {}

    void text(std::wstring_view t) {
        for (wchar_t c : t) *at_++ = c;
    }
    void put(wchar_t c) { *at_++ = c; }

    void decimal(uint64_t value) {
        wchar_t digits[20];
        int n = 0;
        do {
            digits[n++] = static_cast<wchar_t>(L'0' + value % 10);
            value /= 10;
        } while (value);
        while (n) *at_++ = digits[--n];
    }

    // `width` digits at least, zero-padded.
    void hex(uint64_t value, int width, bool upper) {
        const wchar_t* alphabet = upper ? L"0123456789ABCDEF" : L"0123456789abcdef";
        wchar_t digits[16];
        int n = 0;
        do {
            digits[n++] = alphabet[value & 0xF];
            value >>= 4;
        } while (value);
        while (n < width) digits[n++] = L'0';
        while (n) *at_++ = digits[--n];
    }

    std::size_t length() const { return static_cast<std::size_t>(at_ - start_); }

private:
    wchar_t* start_;
    wchar_t* at_;
};

// The longest text of each piece.
constexpr std::size_t kLongestSid = 4 + 14 + SID_MAX_SUB_AUTHORITIES * 11;  // S-1-0x…, then -4294967295
constexpr std::size_t kLongestMask = 17 * 2;                                // every rights letter
constexpr std::size_t kLongestAce =
    1 + 2 + 1 + 8 * 2 + 1 + kLongestMask + 1 + 36 + 1 + 36 + 1 + kLongestSid + 1;
constexpr std::size_t kLongestParts = 2 * (2 + kLongestSid) + 2 * (2 + 5 + 17);

void write_sid(Writer& w, const Sid& sid) {
    if (auto alias = sid_alias(sid)) return w.text(*alias);
    w.text(L"S-1-");
    // Windows writes authorities of 2^32 and above in hexadecimal, unpadded.
    if (sid.authority() >> 32) {
        w.text(L"0x");
        w.hex(sid.authority(), 1, true);
    } else {
        w.decimal(sid.authority());
    }
    for (uint32_t s : sid.sub_authorities()) {
        w.put(L'-');
        w.decimal(s);
    }
}

void write_guid(Writer& w, const GUID& g) {
    w.hex(g.Data1, 8, false);
    w.put(L'-');
    w.hex(g.Data2, 4, false);
    w.put(L'-');
    w.hex(g.Data3, 4, false);
    w.put(L'-');
    for (int i = 0; i < 8; ++i) {
        if (i == 2) w.put(L'-');
        w.hex(g.Data4[i], 2, false);
    }
}

void write_mask(Writer& w, ACCESS_MASK mask, BYTE ace_type) {
    if (mask == 0) return;
    if (ace_type == SYSTEM_MANDATORY_LABEL_ACE_TYPE && (mask & ~SYSTEM_MANDATORY_LABEL_VALID_MASK) == 0) {
        for (const auto& letter : label_policy_letters())
            if (mask & letter.value) w.text(letter.text);
        return;
    }
    for (const auto& alias : full_mask_aliases())
        if (alias.value == mask) return w.text(alias.text);
    static const ACCESS_MASK lettered = [] {
        ACCESS_MASK bits = 0;
        for (const auto& letter : rights_letters()) bits |= letter.value;
        return bits;
    }();
    // A bit without a letter: the whole mask goes in hexadecimal instead.
    if (mask & ~lettered) {
        w.text(L"0x");
        w.hex(mask, 1, false);
        return;
    }
    for (const auto& letter : rights_letters())
        if (mask & letter.value) w.text(letter.text);
}

void write_ace(Writer& w, const AceView& ace) {
    w.put(L'(');
    w.text(ace.info().sddl);
    w.put(L';');
    const auto flags = ace_flags().first(kWrittenAceFlags);
    for (const auto& flag : flags)
        if (ace.flags() & flag.value) w.text(flag.text);
    w.put(L';');
    write_mask(w, ace.mask(), ace.type());
    w.put(L';');
    if (auto guid = ace.object_type()) write_guid(w, *guid);
    w.put(L';');
    if (auto guid = ace.inherited_object_type()) write_guid(w, *guid);
    w.put(L';');
    write_sid(w, ace.sid().to_sid());
    w.put(L')');
}

enum class Wanted { Any, Label, Scope, LabelOrScope };

bool wanted_type(Wanted wanted, const AceType& type) {
    switch (wanted) {
    case Wanted::Any: return true;
    case Wanted::Label: return type.kind == AceKind::Label;
    case Wanted::Scope: return type.kind == AceKind::Scope;
    case Wanted::LabelOrScope: return type.kind == AceKind::Label || type.kind == AceKind::Scope;
    }
    return false;
}

// An ACL holding an entry that SDDL cannot write (callback, attribute or unknown types).
bool has_unwritable_ace(const std::optional<AclView>& acl) {
    if (!acl) return false;
    for (AceView ace : *acl)
        if (ace.info().sddl.empty()) return true;
    return false;
}

void write_acl_section(Writer& w, const DescriptorView& sd, bool dacl, Wanted wanted) {
    w.text(dacl ? L"D:" : L"S:");
    for (const auto& flag : acl_flags())
        if (sd.control() & (dacl ? flag.dacl_bit : flag.sacl_bit)) w.text(flag.text);
    const auto& acl = dacl ? sd.dacl() : sd.sacl();
    if (!acl) return w.text(kNullAcl);
    for (AceView ace : *acl)
        if (wanted_type(wanted, ace.info())) write_ace(w, ace);
}

}  // namespace

template <std::size_t Length, typename Write>
std::wstring piece(Write write) {
    wchar_t buffer[Length];
    Writer w(buffer);
    write(w);
    return std::wstring(buffer, w.length());
}

std::wstring format_mask(ACCESS_MASK mask, BYTE ace_type) {
    return piece<kLongestMask>([&](Writer& w) { write_mask(w, mask, ace_type); });
}

std::wstring format_sid(const Sid& sid) {
    return piece<kLongestSid>([&](Writer& w) { write_sid(w, sid); });
}

std::wstring format_guid(const GUID& guid) {
    return piece<36>([&](Writer& w) { write_guid(w, guid); });
}

std::size_t format_bound(const DescriptorView& sd) {
    std::size_t n = kLongestParts;
    for (const auto* acl : {&sd.dacl(), &sd.sacl()})
        if (*acl) n += kLongestAce * (*acl)->count();
    return n;
}

std::variant<std::size_t, DWORD> format_to(const DescriptorView& sd, SECURITY_INFORMATION information,
                                           wchar_t* out) {
    Writer w(out);
    if ((information & OWNER_SECURITY_INFORMATION) && sd.owner()) {
        w.text(L"O:");
        write_sid(w, sd.owner()->to_sid());
    }
    if ((information & GROUP_SECURITY_INFORMATION) && sd.group()) {
        w.text(L"G:");
        write_sid(w, sd.group()->to_sid());
    }
    if ((information & DACL_SECURITY_INFORMATION) && sd.dacl_present()) {
        if (has_unwritable_ace(sd.dacl())) return DWORD{ERROR_INVALID_ACL};
        write_acl_section(w, sd, true, Wanted::Any);
    }
    // Without SACL access, the label and scope entries may still be asked for on their own.
    std::optional<Wanted> wanted;
    if (information & SACL_SECURITY_INFORMATION)
        wanted = Wanted::Any;
    else if ((information & LABEL_SECURITY_INFORMATION) && (information & SCOPE_SECURITY_INFORMATION))
        wanted = Wanted::LabelOrScope;
    else if (information & LABEL_SECURITY_INFORMATION)
        wanted = Wanted::Label;
    else if (information & SCOPE_SECURITY_INFORMATION)
        wanted = Wanted::Scope;
    if (wanted && sd.sacl_present()) {
        if (has_unwritable_ace(sd.sacl())) return DWORD{ERROR_INVALID_ACL};
        write_acl_section(w, sd, false, *wanted);
    }
    return w.length();
}

std::variant<std::wstring, DWORD> format(const DescriptorView& sd, SECURITY_INFORMATION information) {
    std::wstring text(format_bound(sd), L'\0');
    auto length = format_to(sd, information, text.data());
    if (auto* error = std::get_if<DWORD>(&length)) return *error;
    text.resize(std::get<std::size_t>(length));
    return text;
}

std::variant<std::wstring, DWORD> format(const SecurityDescriptor& sd, SECURITY_INFORMATION information) {
    const std::vector<BYTE> bytes = viewable_bytes(sd);
    const auto view = DescriptorView::read(bytes.data(), bytes.size());
    if (!view) return DWORD{ERROR_INVALID_SECURITY_DESCR};
    return format(*view, information);
}

}  // namespace winsim::security::sddl
