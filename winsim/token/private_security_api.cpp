// Create, Set, Get and DestroyPrivateObjectSecurity over the private security model.
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"
#include "winsim/security/access_api_support.h"
#include "winsim/security/private_security.h"
#include "winsim/token/token.h"
#include "winsim/token/token_handle.h"

#include <windows.h>

#include <cstring>

using namespace winsim;

namespace {

// The token is optional for these functions; when given it must be one that may be queried.
bool optional_token(HANDLE handle, std::shared_ptr<token::Token>& token, DWORD& error) {
    if (!handle) return true;
    auto ref = token::token_from_handle(handle, TOKEN_QUERY, token::TokenUse::Identity);
    error = ref.error;
    token = std::move(ref.token);
    return token != nullptr;
}

// Parent and creator descriptors are optional too, but must be valid when given.
bool optional_descriptor(PSECURITY_DESCRIPTOR pointer, std::optional<security::SecurityDescriptor>& out) {
    if (!pointer) return true;
    out = security::read_descriptor(pointer);
    return out.has_value();
}

const security::SecurityDescriptor* get(const std::optional<security::SecurityDescriptor>& d) {
    return d ? &*d : nullptr;
}

}  // namespace

WINSIM_FAULTABLE("CreatePrivateObjectSecurity");
WINSIM_API BOOL WINAPI CreatePrivateObjectSecurity(PSECURITY_DESCRIPTOR ParentDescriptor,
                                                   PSECURITY_DESCRIPTOR CreatorDescriptor,
                                                   PSECURITY_DESCRIPTOR* NewDescriptor,
                                                   BOOL IsDirectoryObject, HANDLE Token,
                                                   PGENERIC_MAPPING GenericMapping) {
    return winsim::api_call("CreatePrivateObjectSecurity", FALSE, [&]() -> BOOL {
        if (!NewDescriptor || !GenericMapping) return fail(ERROR_INVALID_PARAMETER);
        std::optional<security::SecurityDescriptor> parent, creator;
        if (!optional_descriptor(ParentDescriptor, parent) ||
            !optional_descriptor(CreatorDescriptor, creator)) {
            return fail(ERROR_INVALID_SECURITY_DESCR);
        }
        std::shared_ptr<token::Token> token;
        DWORD error = ERROR_SUCCESS;
        if (!optional_token(Token, token, error)) return fail(error);

        auto composed = security::compose_new(get(parent), get(creator), IsDirectoryObject != FALSE,
                                              token.get(), *GenericMapping);
        if (auto* refused = std::get_if<DWORD>(&composed)) return fail(*refused);
        // Inherited entries can grow an ACL past what its layout can hold.
        if (!std::get<security::SecurityDescriptor>(composed).fits_layout())
            return fail(ERROR_INVALID_PARAMETER);
        PSECURITY_DESCRIPTOR block =
            security::allocate_private(std::get<security::SecurityDescriptor>(composed));
        if (!block) return fail(ERROR_NOT_ENOUGH_MEMORY);
        *NewDescriptor = block;
        return TRUE;
    });
}

WINSIM_FAULTABLE("SetPrivateObjectSecurity");
WINSIM_API BOOL WINAPI SetPrivateObjectSecurity(SECURITY_INFORMATION SecurityInformation,
                                                PSECURITY_DESCRIPTOR ModificationDescriptor,
                                                PSECURITY_DESCRIPTOR* ObjectsSecurityDescriptor,
                                                PGENERIC_MAPPING GenericMapping, HANDLE Token) {
    return winsim::api_call("SetPrivateObjectSecurity", FALSE, [&]() -> BOOL {
        // The old descriptor is freed on success, so it must be one this family handed out.
        if (!ObjectsSecurityDescriptor || !security::is_private(*ObjectsSecurityDescriptor) ||
            !GenericMapping) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        auto object = security::read_descriptor(*ObjectsSecurityDescriptor);
        auto modification =
            ModificationDescriptor ? security::read_descriptor(ModificationDescriptor) : std::nullopt;
        if (!object || !modification) return fail(ERROR_INVALID_SECURITY_DESCR);
        std::shared_ptr<token::Token> token;
        DWORD error = ERROR_SUCCESS;
        if (!optional_token(Token, token, error)) return fail(error);

        auto composed = security::compose_modified(*object, SecurityInformation, *modification, token.get(),
                                                   *GenericMapping);
        if (auto* refused = std::get_if<DWORD>(&composed)) return fail(*refused);
        // Inherited entries can grow an ACL past what its layout can hold.
        if (!std::get<security::SecurityDescriptor>(composed).fits_layout())
            return fail(ERROR_INVALID_PARAMETER);
        PSECURITY_DESCRIPTOR block =
            security::allocate_private(std::get<security::SecurityDescriptor>(composed));
        if (!block) return fail(ERROR_NOT_ENOUGH_MEMORY);
        security::destroy_private(*ObjectsSecurityDescriptor);
        *ObjectsSecurityDescriptor = block;
        return TRUE;
    });
}

WINSIM_FAULTABLE("GetPrivateObjectSecurity");
WINSIM_API BOOL WINAPI GetPrivateObjectSecurity(PSECURITY_DESCRIPTOR ObjectDescriptor,
                                                SECURITY_INFORMATION SecurityInformation,
                                                PSECURITY_DESCRIPTOR ResultantDescriptor,
                                                DWORD DescriptorLength, PDWORD ReturnLength) {
    return winsim::api_call("GetPrivateObjectSecurity", FALSE, [&]() -> BOOL {
        if (!ReturnLength) return fail(ERROR_INVALID_PARAMETER);
        auto object = ObjectDescriptor ? security::read_descriptor(ObjectDescriptor) : std::nullopt;
        if (!object) return fail(ERROR_INVALID_SECURITY_DESCR);

        const std::vector<BYTE> bytes = security::select_parts(*object, SecurityInformation).self_relative();
        *ReturnLength = static_cast<DWORD>(bytes.size());
        if (!ResultantDescriptor || DescriptorLength < bytes.size()) return fail(ERROR_INSUFFICIENT_BUFFER);
        std::memcpy(ResultantDescriptor, bytes.data(), bytes.size());
        return TRUE;
    });
}

WINSIM_FAULTABLE("DestroyPrivateObjectSecurity");
WINSIM_API BOOL WINAPI DestroyPrivateObjectSecurity(PSECURITY_DESCRIPTOR* ObjectDescriptor) {
    return winsim::api_call("DestroyPrivateObjectSecurity", FALSE, [&]() -> BOOL {
        if (!ObjectDescriptor || !security::destroy_private(*ObjectDescriptor))
            return fail(ERROR_INVALID_PARAMETER);
        return TRUE;
    });
}
