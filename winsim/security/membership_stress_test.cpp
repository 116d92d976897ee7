// A token's SIDs are prepared for the access check on its first check; threads that make that
// first check at once must each read one whole set and agree.
#include "winsim/security/access_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace winsim::security;

TEST(Membership, ThreadsPreparingATokenAtOnceAgree) {
    namespace wk = well_known;
    constexpr int kThreads = 8;
    constexpr int kRounds = 50;
    constexpr GENERIC_MAPPING kMapping = {0x1, 0xA, 0x4, 0xF};
    SecurityDescriptor sd;
    sd.control = SE_DACL_PRESENT;
    sd.owner = wk::local_system();
    sd.group = wk::local_system();
    sd.dacl = Acl{ACL_REVISION,
                  {Ace{.type = ACCESS_DENIED_ACE_TYPE, .mask = 0x2, .sid = wk::builtin_administrators()},
                   Ace{.type = ACCESS_ALLOWED_ACE_TYPE, .mask = 0x3, .sid = wk::builtin_users()}}};
    const std::vector<BYTE> bytes = viewable_bytes(sd);
    const auto view = DescriptorView::read(bytes.data(), bytes.size());
    ASSERT_TRUE(view);

    for (int round = 0; round < kRounds; ++round) {
        Principal token;  // fresh each round: nothing prepared yet
        token.user = {Sid(5, {21, 1, 2, 3, 1001}), 0};
        token.groups = {{wk::builtin_users(), SE_GROUP_ENABLED},
                        {wk::builtin_administrators(), SE_GROUP_ENABLED}};
        std::atomic<int> ready{0};
        std::atomic<int> agreed{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                ++ready;
                while (ready.load() < kThreads) std::this_thread::yield();
                const auto result = check_access(*view, token, MAXIMUM_ALLOWED, kMapping);
                if (result.granted && result.granted_access == 0x1) ++agreed;
            });
        }
        for (auto& thread : threads) thread.join();
        ASSERT_EQ(agreed.load(), kThreads) << "round " << round;
    }
}

}  // namespace
