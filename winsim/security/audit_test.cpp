#include "winsim/security/audit_log.h"

#include "winsim/kernel/objects.h"
#include "winsim/security/test_api.h"
#include "winsim/security/test_tokens.h"
#include "winsim_testing.h"

#include <sddl.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace {

using namespace winsim::security::test;

wchar_t kType[] = L"SecureClass";
wchar_t kName[] = L"SecObj1";

class AuditedCheck : public ::testing::Test {
protected:
    winsim::testing::Machine machine{kSystemProfile};
    std::wstring u = kUser.str();
    DWORD granted = 0xDEAD;
    BOOL status = 2, generate = 2;

    // The process may audit; the thread impersonates the test user.
    void SetUp() override {
        auto process_token = user_token();
        enable(process_token, L"SeAuditPrivilege");
        run_as(process_token, user_token());
    }

    // The process runs with `process` as its primary token; the thread impersonates `client`.
    static void run_as(winsim::token::Token process, const winsim::token::Token& client) {
        process.type = TokenPrimary;
        winsim::kernel::current_process()->primary =
            std::make_shared<winsim::token::Token>(std::move(process));
        winsim::kernel::current_thread()->set_impersonation(std::make_shared<winsim::token::Token>(client));
    }

    BOOL check(PSECURITY_DESCRIPTOR sd, DWORD desired) {
        SetLastError(0);
        return AccessCheckAndAuditAlarmW(L"Custom Class", reinterpret_cast<LPVOID>(0x2c), kType, kName, sd,
                                         desired, &kMapping, FALSE, &granted, &status, &generate);
    }

    std::string log() const {
        return winsim::testing::read_file(machine.directory() / "logs" / "audit.jsonl");
    }

    std::string access_line(const char* desired, const char* granted_mask, bool success) const {
        return std::string("{\"event\":\"access\",\"subsystem\":\"Custom Class\",\"handle_id\":44,") +
               "\"object_type\":\"SecureClass\",\"object_name\":\"SecObj1\",\"user\":\"S-1-5-21-1-2-3-"
               "1001\"," +
               "\"desired\":\"" + desired + "\",\"granted\":\"" + granted_mask +
               "\",\"success\":" + (success ? "true" : "false") + "}\n";
    }
};

TEST_F(AuditedCheck, NeedsTheAuditPrivilegeInTheProcessToken) {
    // Enabled in the impersonated token only: not enough.
    auto client = user_token();
    enable(client, L"SeAuditPrivilege");
    run_as(user_token(), client);

    Sddl sd(L"O:" + u + L"G:SYD:(A;;0x1;;;WD)");
    EXPECT_FALSE(check(sd.get(), 0x1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
    SetLastError(0);
    EXPECT_FALSE(ObjectCloseAuditAlarmW(L"Custom Class", reinterpret_cast<LPVOID>(0x2c), TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
    EXPECT_EQ(log(), "");
}

TEST_F(AuditedCheck, NeedsAnImpersonatingThread) {
    winsim::kernel::current_thread()->set_impersonation(nullptr);
    Sddl sd(L"O:" + u + L"G:SYD:(A;;0x1;;;WD)");
    EXPECT_FALSE(check(sd.get(), 0x1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_IMPERSONATION_TOKEN));
}

TEST_F(AuditedCheck, WritesWhatTheSaclAsksFor) {
    Sddl sd(L"O:" + u + L"G:SYD:(A;;0x9;;;" + u + L")S:(AU;SA;0x1;;;WD)(AU;FA;0x2;;;WD)");
    struct {
        const char* what;
        DWORD desired;
        bool granted;
        std::string line;  // empty: no event
    } const cases[] = {
        {"success audited", 0x1, true, access_line("0x1", "0x1", true)},
        {"failure audited", 0x2, false, access_line("0x2", "0x0", false)},
        {"success of an unaudited right", 0x8, true, ""},
        {"failure of a right audited only on success", 0x1 | 0x4, false, ""},
    };
    for (const auto& c : cases) {
        const std::string before = log();
        ASSERT_TRUE(check(sd.get(), c.desired)) << c.what;
        EXPECT_EQ(status, c.granted ? TRUE : FALSE) << c.what;
        EXPECT_EQ(granted, c.granted ? c.desired : 0u) << c.what;
        if (!c.granted) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << c.what;
        }
        EXPECT_EQ(generate, c.line.empty() ? FALSE : TRUE) << c.what;
        EXPECT_EQ(log(), before + c.line) << c.what;
    }
}

TEST_F(AuditedCheck, ClosingWritesAnEventOnlyWhenAsked) {
    ASSERT_TRUE(ObjectCloseAuditAlarmW(L"Custom Class", reinterpret_cast<LPVOID>(0x2c), FALSE));
    EXPECT_EQ(log(), "");
    ASSERT_TRUE(ObjectCloseAuditAlarmW(L"Custom Class", reinterpret_cast<LPVOID>(0x2c), TRUE));
    EXPECT_EQ(log(), "{\"event\":\"close\",\"subsystem\":\"Custom Class\",\"handle_id\":44}\n");
}

TEST(AuditLine, EscapesTextForJson) {
    winsim::security::AuditEvent event;
    event.event = "access";
    event.subsystem = L"a\"b\\c";
    event.object_type = L"line\nbreak\ttab\x01";
    event.object_name = L"caf\u00e9";
    event.user = L"S-1-1-0";
    event.desired = 0x120089;
    event.granted = 0;
    EXPECT_EQ(winsim::security::audit_line(event),
              "{\"event\":\"access\",\"subsystem\":\"a\\\"b\\\\c\",\"handle_id\":0,"
              "\"object_type\":\"line\\nbreak\\ttab\\u0001\",\"object_name\":\"caf\xc3\xa9\","
              "\"user\":\"S-1-1-0\",\"desired\":\"0x120089\",\"granted\":\"0x0\",\"success\":false}");
}

}  // namespace
