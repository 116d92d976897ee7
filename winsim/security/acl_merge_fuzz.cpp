// Any bytes as an old ACL and a list of explicit entries, plain or object trustees: SetEntriesInAclW
// refuses them or answers a valid ACL that keeps every old inherited entry unchanged and in its
// order, whose explicit entries read back (object entries as object trustees) and rebuild it,
// with nothing leaked.
#include "winsim/kernel/resources.h"
#include "winsim/security/acl.h"

#include <aclapi.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Trustees the entries pick from, so that they meet the old ACL's SIDs now and then.
const BYTE kSids[][16] = {
    {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0},             // S-1-1-0
    {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 32, 2, 0, 0},  // S-1-5-32-544
    {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0},            // S-1-5-18
    {1, 1, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0},             // S-1-3-0
};

// Object types the object trustees pick from, so that their entries meet now and then.
const GUID kGuids[] = {
    {0xbf967aba, 0x0de6, 0x11d0, {0xa2, 0x85, 0x00, 0xaa, 0x00, 0x30, 0x49, 0xe2}},
    {0xbf9679c0, 0x0de6, 0x11d0, {0xa2, 0x85, 0x00, 0xaa, 0x00, 0x30, 0x49, 0xe2}},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    // The ACL claims its own length; the rest are entries of 7 bytes each.
    std::size_t acl_size = data[2] | data[3] << 8;
    if (acl_size > size) acl_size = size;
    std::vector<BYTE> old(data, data + acl_size);
    old.resize(std::max<std::size_t>(old.size(), 8));
    // A caller's ACL lies within its own size; one claiming more is no input a caller can give.
    if (static_cast<std::size_t>(old[2] | old[3] << 8) > old.size()) {
        old[2] = static_cast<BYTE>(old.size());
        old[3] = static_cast<BYTE>(old.size() >> 8);
    }
    std::vector<EXPLICIT_ACCESS_W> entries;
    // Records the object trustees point at; reserved, so they never move.
    std::vector<OBJECTS_AND_SID> objects;
    objects.reserve(64);
    for (std::size_t at = acl_size; at + 7 <= size && entries.size() < 64; at += 7) {
        EXPLICIT_ACCESS_W e{};
        DWORD mode = data[at] % 9;  // a few values past the last mode too
        std::memcpy(&e.grfAccessMode, &mode, sizeof mode);
        e.grfInheritance = data[at + 1] & 0x3F;
        std::memcpy(&e.grfAccessPermissions, data + at + 2, 4);
        // The last byte: the SID (bits 0-1), an object trustee (bit 2), its object type and
        // inherited type present (bits 3, 4) and which of the two GUIDs each is (bits 5, 6).
        const BYTE trustee = data[at + 6];
        BYTE* sid = const_cast<BYTE*>(kSids[trustee & 3]);
        if (trustee & 4) {
            GUID* object = trustee & 8 ? const_cast<GUID*>(&kGuids[(trustee >> 5) & 1]) : nullptr;
            GUID* inherited = trustee & 16 ? const_cast<GUID*>(&kGuids[(trustee >> 6) & 1]) : nullptr;
            BuildTrusteeWithObjectsAndSidW(&e.Trustee, &objects.emplace_back(), object, inherited, sid);
        } else {
            BuildTrusteeWithSidW(&e.Trustee, sid);
        }
        entries.push_back(e);
    }
    const bool with_old = data[0] != 0xFF;
    PACL merged = nullptr;
    const DWORD error = SetEntriesInAclW(static_cast<ULONG>(entries.size()), entries.data(),
                                         with_old ? reinterpret_cast<PACL>(old.data()) : nullptr, &merged);
    if (error != ERROR_SUCCESS) {
        if (merged) std::abort();
        return 0;
    }
    if (!merged || !IsValidAcl(merged)) std::abort();
    const auto before = with_old ? winsim::security::parse_acl(old.data(), old.size()) : std::nullopt;
    const auto after = winsim::security::parse_acl(merged, 0xFFFF);
    if (!after) std::abort();
    if (before) {
        // The old inherited entries, unchanged and in their order, among the new ones.
        std::size_t found = 0;
        for (const auto& ace : after->aces) {
            while (found < before->aces.size() && !(before->aces[found].flags & INHERITED_ACE)) ++found;
            if (found < before->aces.size() && ace == before->aces[found]) ++found;
        }
        while (found < before->aces.size() && !(before->aces[found].flags & INHERITED_ACE)) ++found;
        if (found != before->aces.size()) std::abort();
    }
    ULONG count = 0;
    PEXPLICIT_ACCESS_W list = nullptr;
    if (GetExplicitEntriesFromAclW(merged, &count, &list) != ERROR_SUCCESS) std::abort();
    if (count > 2 * after->aces.size() || (count == 0) != (list == nullptr)) std::abort();
    std::size_t object_entries = 0, object_trustees = 0;
    for (const auto& ace : after->aces)
        if (ace.type == ACCESS_ALLOWED_OBJECT_ACE_TYPE || ace.type == ACCESS_DENIED_OBJECT_ACE_TYPE)
            ++object_entries;
    for (ULONG i = 0; i < count; ++i) {
        const TRUSTEE_W& trustee = list[i].Trustee;
        if (trustee.TrusteeForm == TRUSTEE_IS_OBJECTS_AND_SID) {
            if (list[i].grfAccessMode == GRANT_ACCESS || list[i].grfAccessMode == DENY_ACCESS) ++object_trustees;
            const auto* record = reinterpret_cast<const OBJECTS_AND_SID*>(trustee.ptstrName);
            if (!record || !IsValidSid(record->pSid) ||
                (record->ObjectsPresent & ~DWORD{ACE_OBJECT_TYPE_PRESENT | ACE_INHERITED_OBJECT_TYPE_PRESENT}))
                std::abort();
        } else if (trustee.TrusteeForm != TRUSTEE_IS_SID || !IsValidSid(trustee.ptstrName)) {
            std::abort();
        }
    }
    if (object_trustees != object_entries) std::abort();
    // The entries read back are entries SetEntriesInAclW takes: it never refuses them.
    PACL rebuilt = nullptr;
    if (SetEntriesInAclW(count, list, nullptr, &rebuilt) != ERROR_SUCCESS || !IsValidAcl(rebuilt)) std::abort();
    LocalFree(rebuilt);
    LocalFree(list);
    LocalFree(merged);
    if (winsim::resources::count(winsim::resources::Kind::LocalMemory) != 0) std::abort();
    return 0;
}
