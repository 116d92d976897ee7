// Any bytes read as a self-relative descriptor get the same answer from an access check that
// checks the DACL as it walks it as from one given a descriptor checked whole: refused as
// invalid exactly when a whole reading refuses the bytes, the same outcome otherwise, and no
// byte read outside the block.
#include "winsim/security/access_check.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using namespace winsim::security;

// A user with a deny-only group, the owner's SID among its groups, and a second one
// restricted to Everyone and the user.
Principal principal(bool restricted) {
    namespace wk = well_known;
    Principal p;
    p.user = {Sid(5, {21, 1, 2, 3, 1001}), 0};
    p.groups = {{wk::everyone(), SE_GROUP_ENABLED},
                {wk::builtin_users(), SE_GROUP_ENABLED},
                {wk::builtin_administrators(), SE_GROUP_USE_FOR_DENY_ONLY},
                {wk::local_system(), SE_GROUP_ENABLED | SE_GROUP_OWNER},
                {wk::mandatory_label(SECURITY_MANDATORY_MEDIUM_RID), SE_GROUP_INTEGRITY}};
    if (restricted) p.restricted_sids = {{wk::everyone(), SE_GROUP_ENABLED}, {p.user.sid, SE_GROUP_ENABLED}};
    return p;
}

const Principal kPlain = principal(false);
const Principal kRestricted = principal(true);
constexpr GENERIC_MAPPING kMapping = {0x1, 0xA, 0x4, 0xF};

bool same(const AccessCheckResult& a, const AccessCheckResult& b) {
    return a.error == b.error && a.granted == b.granted && a.denial == b.denial &&
           a.granted_access == b.granted_access && a.privileges_used.size() == b.privileges_used.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    // The first byte picks the request; the rest is the descriptor, in its own block so that a
    // read past it is caught.
    const ACCESS_MASK requests[] = {0x1, 0x3, MAXIMUM_ALLOWED, READ_CONTROL | WRITE_DAC,
                                    ACCESS_SYSTEM_SECURITY};
    const ACCESS_MASK desired = requests[data[0] % std::size(requests)];
    std::vector<BYTE> bytes(data + 1, data + size);
    bytes[3] |= SE_SELF_RELATIVE >> 8;

    const auto whole = DescriptorView::read(bytes.data(), bytes.size());
    const auto deferred = DescriptorForAccessCheck::read(bytes.data(), bytes.size());
    // The header alone is checked the same way by both.
    if (!whole && deferred && !deferred->dacl()) std::abort();
    if (whole && !deferred) std::abort();
    if (!deferred) return 0;
    for (const Principal* token : {&kPlain, &kRestricted}) {
        const AccessCheckResult walked = check_access(*deferred, *token, desired, kMapping);
        if (!whole) {
            if (walked.error != ERROR_INVALID_SECURITY_DESCR) std::abort();
            continue;
        }
        if (!same(walked, check_access(*whole, *token, desired, kMapping))) std::abort();
    }
    return 0;
}
