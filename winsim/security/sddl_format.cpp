#include "winsim/security/sddl.h"

#include "winsim/security/sddl_tables.h"
#include "winsim/security/well_known_sids.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>
#include <vector>

namespace winsim::security::sddl {

namespace {

using namespace std::string_view_literals;

constexpr auto kDigitPairs = [] {
    std::array<std::array<wchar_t, 2>, 100> pairs{};
    for (int i = 0; i < 100; ++i)
        pairs[i] = {static_cast<wchar_t>(L'0' + i / 10), static_cast<wchar_t>(L'0' + i % 10)};
    return pairs;
}();
using HexPairs = std::array<std::array<wchar_t, 2>, 256>;
constexpr HexPairs hex_pairs(const wchar_t* digits) {
    HexPairs pairs{};
    for (int i = 0; i < 256; ++i) pairs[i] = {digits[i >> 4], digits[i & 0xF]};
    return pairs;
}
constexpr HexPairs kLowerHex = hex_pairs(L"0123456789abcdef");
constexpr HexPairs kUpperHex = hex_pairs(L"0123456789ABCDEF");

// The digits of a number: an estimate from its bit length (1233 / 4096 is close to
// log10 2), corrected by one comparison.
int digit_count(uint32_t value) {
    static constexpr uint32_t kPowers[] = {1,      10,      100,      1000,      10000,
                                           100000, 1000000, 10000000, 100000000, 1000000000};
    const uint32_t v = value | 1;  // zero has the one digit that one has
    const int estimate = (static_cast<int>(std::bit_width(v)) * 1233) >> 12;
    return estimate + 1 - (v < kPowers[estimate]);
}

// Every alias the writer puts down for a SID, a mask, a bit or a flag is two letters.
using Letters = std::array<wchar_t, 2>;
Letters letters_of(std::wstring_view alias) { return {alias[0], alias[1]}; }

// Pieces of text are copied at their table's fixed width, whatever their length, at most this
// width; the buffer keeps that much room past the longest text, so that such a copy never
// leaves it.
constexpr std::size_t kPieceWidth = 16;
template <std::size_t Width = kPieceWidth>
struct Piece {
    static_assert(Width <= kPieceWidth);
    std::array<wchar_t, Width> text{};
    uint8_t length = 0;
};
// An entry's opening is four characters at most, an ACL's letter and flags seven ("D:PARAI").
using Opening = Piece<4>;
using AclHead = Piece<8>;

// The letters of single bits, written from the lowest bit up as Windows does (the order of
// every such table): the text of each byte of a value's bits at once, by byte and value.
template <typename Value>
struct BitLetters {
    std::array<std::array<Piece<>, 256>, sizeof(Value)> bytes{};
    Value covered = 0;

    explicit BitLetters(std::span<const Alias<Value>> table) {
        std::array<Letters, 8 * sizeof(Value)> letters{};
        for (const auto& alias : table) {
            letters[std::countr_zero(alias.value)] = letters_of(alias.text);
            covered = static_cast<Value>(covered | alias.value);
        }
        for (std::size_t byte = 0; byte < sizeof(Value); ++byte) {
            for (unsigned value = 0; value < 256; ++value) {
                Piece<>& piece = bytes[byte][value];
                for (unsigned bit = 0; bit < 8; ++bit) {
                    const std::size_t at = 8 * byte + bit;
                    if (!(value >> bit & 1) || !(covered >> at & 1)) continue;
                    piece.text[piece.length++] = letters[at][0];
                    piece.text[piece.length++] = letters[at][1];
                }
            }
        }
    }
};

// A few dozen entries found by a key with open addressing: each slot holds an entry's place
// plus one, zero when empty. Entries of one key lie along its probe sequence in the order they
// were added, so a search meets the first added of those that match. Never more than half
// full, so every search ends at an empty slot.
class Slots {
public:
    void add(uint32_t key, std::size_t entry) {
        if (entry + 1 >= kSlots / 2) return;  // the tables are far smaller
        std::size_t i = start(key);
        while (slot_[i] != 0) i = (i + 1) % kSlots;
        slot_[i] = static_cast<uint8_t>(entry + 1);
    }

    template <typename Matches>
    std::optional<std::size_t> find(uint32_t key, Matches matches) const {
        for (std::size_t i = start(key);; i = (i + 1) % kSlots) {
            if (slot_[i] == 0) return std::nullopt;
            if (matches(slot_[i] - 1u)) return slot_[i] - 1u;
        }
    }

private:
    static constexpr std::size_t kSlots = 256;
    static std::size_t start(uint32_t key) { return (key * 0x9E3779B97F4A7C15ull) >> 56; }
    std::array<uint8_t, kSlots> slot_{};
};

// A checked SID's 48-bit authority, big-endian after its revision and count; read here, in
// line, as every SID written needs it.
uint64_t authority_of(const BYTE* sid) {
    uint64_t value = 0;
    for (int i = 2; i < 8; ++i) value = value << 8 | sid[i];
    return value;
}

// The machine's account domain, read at most once for a text.
class DomainOnce {
public:
    const DomainLayout& get() {
        if (!layout_) layout_ = domain_layout();
        return *layout_;
    }

private:
    std::optional<DomainLayout> layout_;
};

// The SDDL aliases of the well-known SIDs by their last sub-authority: a fixed SID is then
// compared whole, one of the account domain's against the domain.
class AliasIndex {
public:
    AliasIndex() {
        for (const WellKnownSid& row : well_known_sids()) {
            if (row.alias.empty()) continue;
            Entry entry{row.domain_relative, {}, 0, row.sub[row.count - 1], letters_of(row.alias)};
            if (!row.domain_relative) {
                const Sid sid = sid_of(row);
                entry.size = sid.size();
                sid.write(entry.bytes.data());
            }
            entries_.push_back(entry);
            slots_.add(entry.rid, entries_.size() - 1);
        }
    }

    // Null when the SID has no alias.
    const Letters* find(const SidView& sid, DomainOnce& domain) const {
        if (sid.count() == 0) return nullptr;
        const auto e =
            slots_.find(sid.rid(), [&](std::size_t e) { return matches(entries_[e], sid, domain); });
        return e ? &entries_[*e].alias : nullptr;
    }

private:
    struct Entry {
        bool domain_relative;
        std::array<BYTE, sid_length(std::tuple_size_v<decltype(WellKnownSid::sub)>)> bytes;  // fixed SIDs
        std::size_t size;
        uint32_t rid;
        Letters alias;
    };

    // A probe also meets entries of other sub-authorities that share a slot.
    static bool matches(const Entry& entry, const SidView& sid, DomainOnce& domain) {
        if (!entry.domain_relative)
            return entry.size == sid.size() && layout::same_words(entry.bytes.data(), sid.data(), entry.size);
        return entry.rid == sid.rid() && domain.get().holds(sid.data());
    }

    std::vector<Entry> entries_;
    Slots slots_;
};

// The whole-mask aliases by their value; the first of two with the same bits.
class FullMasks {
public:
    explicit FullMasks(std::span<const Alias<ACCESS_MASK>> table) : table_(table) {
        for (std::size_t i = 0; i < table_.size(); ++i) slots_.add(table_[i].value, i);
    }

    const Alias<ACCESS_MASK>* find(ACCESS_MASK mask) const {
        const auto e = slots_.find(mask, [&](std::size_t e) { return table_[e].value == mask; });
        return e ? &table_[*e] : nullptr;
    }

private:
    std::span<const Alias<ACCESS_MASK>> table_;
    Slots slots_;
};

// "(", an entry's type and ";" by type: the opening of every entry SDDL writes.
static_assert(std::ranges::all_of(detail::kAceTypes, [](const AceType& t) { return t.sddl.size() <= 2; }));
std::array<Opening, std::size(detail::kAceTypes)> entry_openings() {
    std::array<Opening, std::size(detail::kAceTypes)> openings{};
    for (std::size_t t = 0; t < openings.size(); ++t) {
        Opening& p = openings[t];
        p.text[p.length++] = L'(';
        for (wchar_t c : detail::kAceTypes[t].sddl) p.text[p.length++] = c;
        p.text[p.length++] = L';';
    }
    return openings;
}

// The control bits of the ACL flags all lie in these six bits, for either ACL.
constexpr unsigned kAclFlagShift = 8;
constexpr unsigned kAclFlagBits = 0x3F;
static_assert(((SE_DACL_PROTECTED | SE_DACL_AUTO_INHERIT_REQ | SE_DACL_AUTO_INHERITED | SE_SACL_PROTECTED |
                SE_SACL_AUTO_INHERIT_REQ | SE_SACL_AUTO_INHERITED) >>
               kAclFlagShift) <= kAclFlagBits);
using AclHeads = std::array<AclHead, kAclFlagBits + 1>;

// "D:" or "S:" and the ACL's flags, by those bits of the control.
AclHeads acl_heads(wchar_t letter, bool dacl) {
    AclHeads heads{};
    for (unsigned bits = 0; bits < heads.size(); ++bits) {
        AclHead& p = heads[bits];
        p.text[p.length++] = letter;
        p.text[p.length++] = L':';
        for (const auto& flag : acl_flags())
            if ((bits << kAclFlagShift) & (dacl ? flag.dacl_bit : flag.sacl_bit))
                for (wchar_t c : flag.text) p.text[p.length++] = c;
    }
    return heads;
}

// Every table the writer reads, arranged for writing.
struct Tables {
    std::array<Opening, std::size(detail::kAceTypes)> openings = entry_openings();
    AclHeads dacl_heads = acl_heads(L'D', true);
    AclHeads sacl_heads = acl_heads(L'S', false);
    BitLetters<ACCESS_MASK> rights{rights_letters()};
    BitLetters<ACCESS_MASK> label_policy{label_policy_letters()};
    BitLetters<BYTE> ace_flags{sddl::ace_flags().first(kWrittenAceFlags)};
    FullMasks full_masks{full_mask_aliases()};
    AliasIndex aliases;
};

const Tables& tables() {
    static const Tables t;
    return t;
}

// The kinds of entry a section writes, one bit for each.
using Kinds = uint32_t;
constexpr Kinds kAnyKind = ~Kinds{0};
constexpr Kinds kind_bit(AceKind kind) { return Kinds{1} << static_cast<unsigned>(kind); }

// The smallest pieces of writing: each puts its text at `at` and moves it past. They move the
// caller's local place rather than the writer's own, which a byte copy might overwrite as far as
// the compiler knows, so the place stays in a register.
void put(wchar_t*& at, wchar_t c) { *at++ = c; }

// A text known when compiled, copied at its own length.
template <std::size_t N>
void literal(wchar_t*& at, const wchar_t (&t)[N]) {
    std::memcpy(at, t, (N - 1) * sizeof(wchar_t));
    at += N - 1;
}

void text(wchar_t*& at, std::wstring_view t) {
    for (wchar_t c : t) *at++ = c;
}

void pair(wchar_t*& at, const Letters& letters) {
    std::memcpy(at, letters.data(), sizeof letters);
    at += 2;
}

// Two digits at a time, from the last, straight into place.
void decimal(wchar_t*& end, uint32_t value) {
    end += digit_count(value);
    wchar_t* at = end;
    for (; value >= 100; value /= 100) {
        at -= 2;
        std::memcpy(at, kDigitPairs[value % 100].data(), sizeof(Letters));
    }
    if (value >= 10) {
        std::memcpy(at - 2, kDigitPairs[value].data(), sizeof(Letters));
    } else {
        *--at = static_cast<wchar_t>(L'0' + value);
    }
}

// Without leading zeros; two digits at a time, from the last, like decimal().
void hex(wchar_t*& end, uint64_t value, const HexPairs& digits) {
    const wchar_t* first = end;
    end += std::max(1, (static_cast<int>(std::bit_width(value)) + 3) / 4);
    wchar_t* at = end;
    for (; at - first >= 2; value >>= 8) {
        at -= 2;
        std::memcpy(at, digits[value & 0xFF].data(), sizeof(Letters));
    }
    if (at != first) *--at = digits[value & 0xF][1];
}

template <std::size_t Width>
void piece(wchar_t*& at, const Piece<Width>& p) {
    std::memcpy(at, p.text.data(), sizeof p.text);
    at += p.length;
}

template <typename Value>
void bits(wchar_t*& at, const BitLetters<Value>& letters, uint32_t set) {
    for (std::size_t byte = 0; set != 0; ++byte, set >>= 8) piece(at, letters.bytes[byte][set & 0xFF]);
}

// From the GUID's 16 bytes as an entry holds them: Data1, Data2 and Data3 little-endian,
// then the eight bytes of Data4.
void guid(wchar_t*& at, const BYTE* g) {
    static constexpr int kTextOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) put(at, L'-');
        pair(at, kLowerHex[g[kTextOrder[i]]]);
    }
}

// Writes the text into one buffer known to be large enough (format_bound).
class Writer {
public:
    explicit Writer(wchar_t* out) : start_(out), at_(out), t_(tables()) {}

    std::size_t length() const { return static_cast<std::size_t>(at_ - start_); }

    void sid(const SidView& sid) { at_ = write_sid(at_, sid); }

    template <std::size_t N>
    void sid_part(const wchar_t (&name)[N], const SidView& owner_or_group) {
        literal(at_, name);
        sid(owner_or_group);
    }

    void guid(const BYTE* g) { sddl::guid(at_, g); }

    void mask(ACCESS_MASK mask, BYTE ace_type) { at_ = write_mask(at_, mask, ace_type); }

    // False, with the text unfinished, when the ACL holds an entry SDDL cannot write
    // (callback, attribute or unknown types), wanted or not.
    bool acl_section(const DescriptorView& sd, bool dacl, Kinds wanted) {
        wchar_t* at = at_;
        piece(at, (dacl ? t_.dacl_heads : t_.sacl_heads)[(sd.control() >> kAclFlagShift) & kAclFlagBits]);
        const auto& acl = dacl ? sd.dacl() : sd.sacl();
        if (!acl) {
            text(at, kNullAcl);
            at_ = at;
            return true;
        }
        for (AceView ace : *acl) {
            const AceType& type = ace.info();
            if (type.sddl.empty()) {
                at_ = at;
                return false;
            }
            if (wanted & kind_bit(type.kind)) at = write_ace(at, ace, type);
        }
        at_ = at;
        return true;
    }

private:
    wchar_t* write_sid(wchar_t* at, const SidView& sid) {
        if (const Letters* alias = t_.aliases.find(sid, domain_)) {
            pair(at, *alias);
            return at;
        }
        return write_sid_text(at, sid);
    }

    // Apart from the common case of an alias, whose writing needs none of the registers this
    // takes.
    [[gnu::noinline]] wchar_t* write_sid_text(wchar_t* at, const SidView& sid) {
        const std::size_t count = sid.count();
        // SIDs of one domain differ in their last sub-authority only: the rest is copied from
        // the last one written out.
        if (count != 0 && last_.sid && last_.sid[1] == count &&
            layout::same_words(last_.sid, sid.data(), sid_length(count - 1))) {
            std::memcpy(at, last_.text, last_.prefix * sizeof(wchar_t));
            at += last_.prefix;
            decimal(at, sid.rid());
            return at;
        }
        const wchar_t* text_start = at;
        literal(at, L"S-1-");
        // Windows writes authorities of 2^32 and above in hexadecimal, unpadded.
        const uint64_t authority = authority_of(sid.data());
        if (authority >> 32) {
            literal(at, L"0x");
            hex(at, authority, kUpperHex);
        } else {
            decimal(at, static_cast<uint32_t>(authority));
        }
        for (std::size_t i = 0; i + 1 < count; ++i) {
            put(at, L'-');
            decimal(at, sid.sub_authority(i));
        }
        if (count == 0) return at;
        put(at, L'-');
        last_ = {sid.data(), text_start, static_cast<std::size_t>(at - text_start)};
        decimal(at, sid.rid());
        return at;
    }

    wchar_t* write_mask(wchar_t* at, ACCESS_MASK mask, BYTE ace_type) const {
        if (mask == 0) return at;
        if (ace_type == SYSTEM_MANDATORY_LABEL_ACE_TYPE && (mask & ~SYSTEM_MANDATORY_LABEL_VALID_MASK) == 0) {
            bits(at, t_.label_policy, mask);
        } else if (const auto* alias = t_.full_masks.find(mask)) {
            pair(at, letters_of(alias->text));
        } else if (mask & ~t_.rights.covered) {
            // A bit without a letter: the whole mask goes in hexadecimal instead.
            literal(at, L"0x");
            hex(at, mask, kLowerHex);
        } else {
            bits(at, t_.rights, mask);
        }
        return at;
    }

    wchar_t* write_ace(wchar_t* at, const AceView& ace, const AceType& type) {
        piece(at, t_.openings[ace.type()]);
        bits(at, t_.ace_flags, ace.flags());
        put(at, L';');
        at = write_mask(at, ace.mask(), ace.type());
        if (type.object) {
            put(at, L';');
            write_object_types(at, ace);
            at = write_sid(at, ace.sid());
        } else {
            literal(at, L";;;");
            at = write_sid(at, ace.plain_sid());
        }
        put(at, L')');
        return at;
    }

    // The GUIDs lie after the mask and the object flags, each only when its flag is set.
    static void write_object_types(wchar_t*& at, const AceView& ace) {
        const DWORD flags = ace.object_flags();
        const BYTE* g = ace.data() + 12;
        if (flags & ACE_OBJECT_TYPE_PRESENT) {
            sddl::guid(at, g);
            g += sizeof(GUID);
        }
        put(at, L';');
        if (flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) sddl::guid(at, g);
        put(at, L';');
    }

    wchar_t* start_;
    wchar_t* at_;
    const Tables& t_;
    DomainOnce domain_;
    // The last SID written out, with at least one sub-authority: its bytes, its text and the
    // length of that text before the last sub-authority.
    struct {
        const BYTE* sid = nullptr;
        const wchar_t* text = nullptr;
        std::size_t prefix = 0;
    } last_;
};

// The longest text of each piece.
constexpr std::size_t kLongestSid = 4 + 14 + SID_MAX_SUB_AUTHORITIES * 11;  // S-1-0x…, then -4294967295
constexpr std::size_t kLongestMask = 17 * 2;                                // every rights letter
constexpr std::size_t kLongestParts = 2 * (2 + kLongestSid) + 2 * (2 + 5 + 17);
// An entry's text, but for its SID's sub-authorities and its GUIDs: "(", the type, its flags, its
// mask, the semicolons, the SID's "S-1-" and authority, ")".
constexpr std::size_t kLongestAceFrame = 1 + 2 + 1 + 8 * 2 + 1 + kLongestMask + 1 + 1 + 1 + 4 + 14 + 1;
// Each sub-authority (4 bytes) writes at most 11 characters, each GUID (16 bytes) 36, and an
// entry has at least 16 bytes besides them: three characters for every byte of an entry, less
// 48, cover them all.
constexpr std::size_t kCharsPerAceByte = 3;
constexpr std::size_t kAceBytesUncovered = 48;
static_assert(kLongestAceFrame >= kAceBytesUncovered);

template <std::size_t Length, typename Write>
std::wstring piece(Write write) {
    wchar_t buffer[Length + kPieceWidth];
    Writer w(buffer);
    write(w);
    return std::wstring(buffer, w.length());
}

}  // namespace

std::wstring format_mask(ACCESS_MASK mask, BYTE ace_type) {
    return piece<kLongestMask>([&](Writer& w) { w.mask(mask, ace_type); });
}

std::wstring format_sid(const Sid& sid) {
    BYTE bytes[SECURITY_MAX_SID_SIZE];
    sid.write(bytes);
    const auto view = SidView::read(bytes, sizeof bytes);
    return piece<kLongestSid>([&](Writer& w) { w.sid(*view); });
}

std::wstring format_guid(const GUID& guid) {
    BYTE bytes[sizeof(GUID)];
    layout::write32(bytes, guid.Data1);
    layout::write16(bytes + 4, guid.Data2);
    layout::write16(bytes + 6, guid.Data3);
    std::memcpy(bytes + 8, guid.Data4, 8);
    return piece<36>([&](Writer& w) { w.guid(bytes); });
}

// From the sizes the view has checked, without a walk of the entries; an ACL's size covers
// its entries.
std::size_t format_bound(const DescriptorView& sd) {
    std::size_t n = kLongestParts + kPieceWidth;
    for (const auto* acl : {&sd.dacl(), &sd.sacl()})
        if (*acl)
            n +=
                (kLongestAceFrame - kAceBytesUncovered) * (*acl)->count() + kCharsPerAceByte * (*acl)->size();
    return n;
}

std::variant<std::size_t, DWORD> format_to(const DescriptorView& sd, SECURITY_INFORMATION information,
                                           wchar_t* out) {
    Writer w(out);
    if ((information & OWNER_SECURITY_INFORMATION) && sd.owner()) {
        w.sid_part(L"O:", *sd.owner());
    }
    if ((information & GROUP_SECURITY_INFORMATION) && sd.group()) {
        w.sid_part(L"G:", *sd.group());
    }
    if ((information & DACL_SECURITY_INFORMATION) && sd.dacl_present() && !w.acl_section(sd, true, kAnyKind))
        return DWORD{ERROR_INVALID_ACL};
    // Without SACL access, the label and scope entries may still be asked for on their own.
    Kinds wanted = 0;
    if (information & SACL_SECURITY_INFORMATION) {
        wanted = kAnyKind;
    } else {
        if (information & LABEL_SECURITY_INFORMATION) wanted |= kind_bit(AceKind::Label);
        if (information & SCOPE_SECURITY_INFORMATION) wanted |= kind_bit(AceKind::Scope);
    }
    if (wanted && sd.sacl_present() && !w.acl_section(sd, false, wanted)) return DWORD{ERROR_INVALID_ACL};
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
