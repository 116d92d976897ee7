// Shared by the WMI lookup's tests: the machine with two users, SIDs from text, the apartment's
// state as the leak report shows it.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/program_testing.h"
#include "token/local_memory.h"
#include "winsim_testing.h"

namespace wmi_testing {

// alice (logged on) and bob on WORKSTATION.
inline const std::string twoUsersProfile = winsim::testing::two_users_profile();

inline constexpr wchar_t aliceSid[] = L"S-1-5-21-111-222-333-1001";
inline constexpr wchar_t bobSid[] = L"S-1-5-21-111-222-333-1002";

// A SID made from its text, freed with the object.
class TextSid {
public:
    explicit TextSid(const wchar_t* text) {
        EXPECT_TRUE(ConvertStringSidToSidW(text, sid_.out())) << "bad test SID";
    }
    SID_AND_ATTRIBUTES user() const { return SID_AND_ATTRIBUTES{sid_.get(), 0}; }

private:
    ScopedLocal<PSID> sid_;
};

// Whether the calling thread is still in a COM apartment, as the leak report would show it.
inline bool ComInitialized() {
    for (const auto& live : winsim::testing::live_resources())
        if (live.rfind("COM initialization", 0) == 0) return true;
    return false;
}

inline std::vector<std::string> NoResources() { return {}; }

}  // namespace wmi_testing
