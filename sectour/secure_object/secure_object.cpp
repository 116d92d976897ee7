#include "secure_object/secure_object.h"

#include <sddl.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "token/identity.h"
#include "token/local_memory.h"
#include "token/owned_buffer.h"
#include "token/privilege.h"

namespace {

constexpr DWORD kTokenAccess = TOKEN_QUERY | TOKEN_DUPLICATE;

// Generic write carries the copy right too: whoever may write the object may copy it.
GENERIC_MAPPING ObjectMapping() {
    return GENERIC_MAPPING{SecureObject::kReadRight, SecureObject::kWriteRight | SecureObject::kCopyRight,
                           SecureObject::kExecuteRight,
                           SecureObject::kReadRight | SecureObject::kWriteRight |
                               SecureObject::kExecuteRight | SecureObject::kCopyRight};
}

// The DACL the object is given: the current user has exactly `rights`, LocalSystem all.
std::wstring DescriptorText(DWORD rights, const std::wstring& userSid) {
    std::wostringstream text;
    text << L"D:(A;;" << L"0x" << std::hex << rights << std::dec << L";;;" << userSid << L")(A;;GA;;;SY)";
    return text.str();
}

// The audit privilege is a bonus: without it the plain check decides.
void TrySetAuditPrivilege(bool enable) {
    try {
        SetPrivilege(L"SeAuditPrivilege", enable);
    } catch (const std::logic_error&) {}
}

// Ends a check as it must end on every path: the privilege off, the thread itself again.
void EndCheck() {
    TrySetAuditPrivilege(false);
    RevertToSelf();
}

}  // namespace

SecureObject::SecureObject(DWORD rights, HANDLE thread) : descriptor(NULL), length(0.0), token(NULL) {
    try {
        if (OpenThreadToken(thread, kTokenAccess, TRUE, &token) != TRUE) {
            token = NULL;
            if (OpenProcessToken(GetCurrentProcess(), kTokenAccess, &token) != TRUE) {
                token = NULL;
                throw std::runtime_error("Could not open access token");
            }
        }

        HANDLE duplicate = NULL;
        if (!DuplicateToken(token, SecurityImpersonation, &duplicate)) {
            throw std::runtime_error("Could not duplicate access token");
        }
        CloseHandle(token);
        token = duplicate;

        GENERIC_MAPPING mapping = ObjectMapping();
        if (CreatePrivateObjectSecurity(NULL, NULL, &descriptor, FALSE, token, &mapping) != TRUE) {
            descriptor = NULL;
            throw std::runtime_error("Could not create private security descriptor");
        }

        const std::wstring text = DescriptorText(rights, GetCurrentUserSidString());
        ScopedLocal<PSECURITY_DESCRIPTOR> converted;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                                  converted.out(), NULL)) {
            throw std::runtime_error("Could not convert the descriptor text of the object");
        }
        if (!SetPrivateObjectSecurity(DACL_SECURITY_INFORMATION, converted.get(), &descriptor, &mapping,
                                      token)) {
            throw std::runtime_error("Could not set the access rights of the object");
        }
    } catch (...) {
        Release();
        throw;
    }
}

SecureObject::SecureObject(const SecureObject& source)
    : descriptor(NULL), length(source.length), token(NULL) {
    if (!source.CheckAccess(kCopyRight)) throw std::runtime_error("Access denied");
    try {
        const HANDLE process = GetCurrentProcess();
        if (DuplicateHandle(process, source.token, process, &token, 0, FALSE, DUPLICATE_SAME_ACCESS) !=
            TRUE) {
            token = NULL;
            throw std::runtime_error("Could not create thread handle");
        }
        GENERIC_MAPPING mapping = ObjectMapping();
        if (CreatePrivateObjectSecurity(NULL, source.descriptor, &descriptor, FALSE, token, &mapping) !=
            TRUE) {
            descriptor = NULL;
            throw std::runtime_error("Could not copy private security descriptor");
        }
    } catch (...) {
        Release();
        throw;
    }
}

SecureObject::~SecureObject() { Release(); }

void SecureObject::Release() {
    if (descriptor != NULL) DestroyPrivateObjectSecurity(&descriptor);
    descriptor = NULL;
    if (token != NULL) CloseHandle(token);
    token = NULL;
}

double SecureObject::GetLength() const {
    if (!CheckAccess(kReadRight)) throw std::runtime_error("Access denied");
    return length;
}

void SecureObject::SetLength(double value) {
    if (!CheckAccess(kWriteRight)) throw std::runtime_error("Access denied");
    length = value;
}

bool SecureObject::CheckAccess(DWORD desired) const {
    static const wchar_t kSubsystem[] = L"Custom Class";
    GENERIC_MAPPING mapping = ObjectMapping();
    DWORD mapped = desired;
    DWORD granted = 0;
    BOOL status = FALSE;
    try {
        MapGenericMask(&mapped, &mapping);
        ImpersonateLoggedOnUser(token);
        TrySetAuditPrivilege(true);

        wchar_t objectType[] = L"SecureClass";
        wchar_t objectName[] = L"SecObj1";
        BOOL generateOnClose = FALSE;
        if (AccessCheckAndAuditAlarmW(kSubsystem, token, objectType, objectName, descriptor, mapped, &mapping,
                                      FALSE, &granted, &status, &generateOnClose)) {
            ObjectCloseAuditAlarmW(kSubsystem, token, generateOnClose);
        } else {
            // The audited check would not run (no audit privilege, most often): the plain
            // check decides, its privilege set sized by a first call.
            DWORD privilegeSetLength = 0;
            AccessCheck(descriptor, token, mapped, &mapping, NULL, &privilegeSetLength, &granted, &status);
            ByteBuffer privilegeSet(privilegeSetLength);
            if (!AccessCheck(descriptor, token, mapped, &mapping,
                             reinterpret_cast<PPRIVILEGE_SET>(privilegeSet.storage()), &privilegeSetLength,
                             &granted, &status)) {
                throw std::runtime_error("Could not read access rights for object");
            }
        }
    } catch (...) {
        EndCheck();
        throw;
    }
    EndCheck();
    return status == TRUE && granted == mapped;
}
