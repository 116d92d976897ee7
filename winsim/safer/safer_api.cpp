// Exported Software Restriction Policies functions.
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"
#include "winsim/safer/level_tokens.h"
#include "winsim/safer/levels.h"
#include "winsim/token/token_handle.h"

#include <winsafer.h>

#include <cstring>

namespace {

using winsim::fail;

constexpr DWORD kComputeFlags =
    SAFER_TOKEN_NULL_IF_EQUAL | SAFER_TOKEN_COMPARE_ONLY | SAFER_TOKEN_MAKE_INERT | SAFER_TOKEN_WANT_FLAGS;

// Copies `size` bytes of `data` out with two-call sizing.
BOOL put(const void* data, DWORD size, LPVOID buffer, DWORD buffer_size, LPDWORD needed) {
    *needed = size;
    if (!buffer || buffer_size < size) return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(buffer, data, size);
    return TRUE;
}

BOOL put_text(std::wstring_view text, LPVOID buffer, DWORD buffer_size, LPDWORD needed) {
    std::wstring terminated(text);
    return put(terminated.c_str(), static_cast<DWORD>((terminated.size() + 1) * sizeof(WCHAR)), buffer,
               buffer_size, needed);
}

}  // namespace

WINSIM_FAULTABLE("SaferCreateLevel");
WINSIM_API BOOL WINAPI SaferCreateLevel(DWORD dwScopeId, DWORD dwLevelId, DWORD OpenFlags,
                                        SAFER_LEVEL_HANDLE* pLevelHandle, LPVOID lpReserved) {
    return winsim::api_call("SaferCreateLevel", FALSE, [&]() -> BOOL {
        (void)lpReserved;
        if (!pLevelHandle || !winsim::safer::is_scope(dwScopeId) || !winsim::safer::is_level_id(dwLevelId) ||
            OpenFlags != SAFER_LEVEL_OPEN) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        *pLevelHandle = winsim::safer::open({dwScopeId, dwLevelId});
        return TRUE;
    });
}

WINSIM_FAULTABLE("SaferCloseLevel");
WINSIM_API BOOL WINAPI SaferCloseLevel(SAFER_LEVEL_HANDLE hLevelHandle) {
    return winsim::api_call("SaferCloseLevel", FALSE, [&]() -> BOOL {
        if (!winsim::safer::close(hLevelHandle)) return fail(ERROR_INVALID_HANDLE);
        return TRUE;
    });
}

WINSIM_FAULTABLE("SaferGetLevelInformation");
WINSIM_API BOOL WINAPI SaferGetLevelInformation(SAFER_LEVEL_HANDLE LevelHandle,
                                                SAFER_OBJECT_INFO_CLASS dwInfoType, LPVOID lpQueryBuffer,
                                                DWORD dwInBufferSize, LPDWORD lpdwOutBufferSize) {
    // A caller may pass any number as the class: it is read once as a number, never as an
    // enumerator it may not be.
    const auto info_type = static_cast<DWORD>(dwInfoType);
    return winsim::api_call("SaferGetLevelInformation", FALSE, [&]() -> BOOL {
        const auto level = winsim::safer::find(LevelHandle);
        if (!level) return fail(ERROR_INVALID_HANDLE);
        if (!lpdwOutBufferSize) return fail(ERROR_INVALID_PARAMETER);
        switch (info_type) {
        case SaferObjectLevelId:
            return put(&level->id, sizeof level->id, lpQueryBuffer, dwInBufferSize, lpdwOutBufferSize);
        case SaferObjectScopeId:
            return put(&level->scope, sizeof level->scope, lpQueryBuffer, dwInBufferSize, lpdwOutBufferSize);
        case SaferObjectFriendlyName:
            return put_text(winsim::safer::friendly_name(level->id), lpQueryBuffer, dwInBufferSize,
                            lpdwOutBufferSize);
        case SaferObjectDescription:
            return put_text(winsim::safer::description(level->id), lpQueryBuffer, dwInBufferSize,
                            lpdwOutBufferSize);
        default: return fail(ERROR_INVALID_PARAMETER);
        }
    });
}

WINSIM_FAULTABLE("SaferComputeTokenFromLevel");
WINSIM_API BOOL WINAPI SaferComputeTokenFromLevel(SAFER_LEVEL_HANDLE LevelHandle, HANDLE InAccessToken,
                                                  PHANDLE OutAccessToken, DWORD dwFlags, LPVOID lpReserved) {
    return winsim::api_call("SaferComputeTokenFromLevel", FALSE, [&]() -> BOOL {
        const auto level = winsim::safer::find(LevelHandle);
        if (!level) return fail(ERROR_INVALID_HANDLE);
        if (dwFlags & ~kComputeFlags) return fail(ERROR_INVALID_PARAMETER);
        const bool compare_only = dwFlags & SAFER_TOKEN_COMPARE_ONLY;
        const bool want_flags = !compare_only && (dwFlags & SAFER_TOKEN_WANT_FLAGS);
        auto* answer = static_cast<DWORD*>(lpReserved);
        if ((compare_only || want_flags) && !answer) return fail(ERROR_INVALID_PARAMETER);
        if (!compare_only && !OutAccessToken) return fail(ERROR_INVALID_PARAMETER);

        std::shared_ptr<winsim::token::Token> source;
        if (InAccessToken) {
            auto ref = winsim::token::token_from_handle(InAccessToken, TOKEN_DUPLICATE | TOKEN_QUERY);
            if (ref.error) return fail(ref.error);
            source = std::move(ref.token);
            // The result is a primary token, which a client below impersonation level may not become.
            if (source->type == TokenImpersonation && source->impersonation_level < SecurityImpersonation)
                return fail(ERROR_BAD_IMPERSONATION_LEVEL);
        } else {
            auto caller = winsim::token::acting_identity();
            if (!caller) return fail(caller.error);
            source = std::move(caller.token);
        }

        // Computed from one state of the source, which other threads may be changing.
        source = winsim::token::snapshot(*source);
        auto computed = winsim::safer::compute_level_token(*source, level->id);
        // A disallowed program gets no token to run with.
        if (!computed.token) return fail(ERROR_ACCESS_DISABLED_BY_POLICY);
        if (dwFlags & SAFER_TOKEN_MAKE_INERT) computed.token->sandbox_inert = true;
        const bool restricts = winsim::safer::is_more_restrictive(*computed.token, *source);
        if (compare_only) {
            *answer = restricts ? static_cast<DWORD>(-1) : 0;
            return TRUE;
        }
        if (want_flags)
            *answer = computed.restriction_flags | (dwFlags & SAFER_TOKEN_MAKE_INERT ? SANDBOX_INERT : 0);
        if (!restricts && (dwFlags & SAFER_TOKEN_NULL_IF_EQUAL)) {
            *OutAccessToken = nullptr;
            return TRUE;
        }
        *OutAccessToken = winsim::kernel::insert(std::move(computed.token), TOKEN_ALL_ACCESS);
        return TRUE;
    });
}
