// Exported SetTokenInformation: the defaults a token gives new objects, its session and its
// integrity level.
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"
#include "winsim/security/layout_fields.h"
#include "winsim/security/privileges.h"
#include "winsim/token/token_defaults.h"
#include "winsim/token/token_handle.h"

#include <windows.h>

#include <cstring>

using winsim::fail;
using namespace winsim;

namespace {

// The SID a record points at, or ERROR_INVALID_SID.
DWORD read_sid(PSID pointer, std::optional<security::Sid>& out) {
    if (!pointer) return ERROR_INVALID_SID;
    out = security::Sid::from_bytes(pointer);
    return out ? ERROR_SUCCESS : ERROR_INVALID_SID;
}

// The classes Windows lets a program set that are not modelled here.
bool settable_elsewhere(TOKEN_INFORMATION_CLASS c) {
    switch (c) {
    case TokenSessionReference:
    case TokenAuditPolicy:
    case TokenOrigin:
    case TokenVirtualizationAllowed:
    case TokenVirtualizationEnabled:
    case TokenUIAccess:
    case TokenMandatoryPolicy:
    case TokenLinkedToken: return true;
    default: return false;
    }
}

DWORD set_information(token::Token& token, TOKEN_INFORMATION_CLASS information_class, const void* information,
                      DWORD length) {
    switch (information_class) {
    case TokenOwner: {
        if (length < sizeof(TOKEN_OWNER)) return ERROR_BAD_LENGTH;
        std::optional<security::Sid> sid;
        if (DWORD error = read_sid(static_cast<const TOKEN_OWNER*>(information)->Owner, sid)) return error;
        return token::set_default_owner(token, *sid);
    }
    case TokenPrimaryGroup: {
        if (length < sizeof(TOKEN_PRIMARY_GROUP)) return ERROR_BAD_LENGTH;
        std::optional<security::Sid> sid;
        if (DWORD error = read_sid(static_cast<const TOKEN_PRIMARY_GROUP*>(information)->PrimaryGroup, sid))
            return error;
        return token::set_primary_group(token, *sid);
    }
    case TokenDefaultDacl: {
        if (length < sizeof(TOKEN_DEFAULT_DACL)) return ERROR_BAD_LENGTH;
        const PACL pointer = static_cast<const TOKEN_DEFAULT_DACL*>(information)->DefaultDacl;
        std::optional<security::Acl> dacl;
        if (pointer) {
            // The ACL's own header says how long it is.
            dacl = security::parse_acl(pointer,
                                       security::layout::read16(reinterpret_cast<const BYTE*>(pointer) + 2));
            if (!dacl) return ERROR_INVALID_ACL;
        }
        token::set_default_dacl(token, std::move(dacl));
        return ERROR_SUCCESS;
    }
    case TokenIntegrityLevel: {
        if (length < sizeof(TOKEN_MANDATORY_LABEL)) return ERROR_BAD_LENGTH;
        std::optional<security::Sid> label;
        if (DWORD error = read_sid(static_cast<const TOKEN_MANDATORY_LABEL*>(information)->Label.Sid, label))
            return error;
        // Only a mandatory label's SID names a level: S-1-16 and one sub-authority.
        if (label->authority() != 16 || label->sub_authorities().size() != 1) return ERROR_INVALID_LABEL;
        // Lowering is free; raising the level is the system's business, as for the session.
        const auto caller = token::effective_token();
        const bool may_raise =
            caller && token::holds_enabled_privilege(*caller, security::privilege_luid(L"SeTcbPrivilege"));
        return token::set_integrity_level(token, *label, may_raise);
    }
    case TokenSessionId: {
        if (length < sizeof(DWORD)) return ERROR_BAD_LENGTH;
        // Moving a token to another session is the system's business.
        const auto caller = token::effective_token();
        if (!caller || !token::holds_enabled_privilege(*caller, security::privilege_luid(L"SeTcbPrivilege")))
            return ERROR_PRIVILEGE_NOT_HELD;
        DWORD session = 0;
        std::memcpy(&session, information, sizeof session);
        token::set_session_id(token, session);
        return ERROR_SUCCESS;
    }
    default: return settable_elsewhere(information_class) ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER;
    }
}

}  // namespace

WINSIM_FAULTABLE("SetTokenInformation");
WINSIM_API BOOL WINAPI SetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                           LPVOID TokenInformation, DWORD TokenInformationLength) {
    return winsim::api_call("SetTokenInformation", FALSE, [&]() -> BOOL {
        const ACCESS_MASK required =
            TOKEN_ADJUST_DEFAULT | (TokenInformationClass == TokenSessionId ? TOKEN_ADJUST_SESSIONID : 0);
        const auto ref = token::token_from_handle(TokenHandle, required);
        if (ref.error) return fail(ref.error);
        if (!TokenInformation) return fail(ERROR_NOACCESS);
        if (DWORD error =
                set_information(*ref.token, TokenInformationClass, TokenInformation, TokenInformationLength))
            return fail(error);
        return TRUE;
    });
}
