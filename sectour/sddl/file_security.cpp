#include "sddl/file_security.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "sddl/sddl_breakdown.h"
#include "token/current_token.h"
#include "token/identity.h"
#include "token/local_memory.h"
#include "token/scoped_handle.h"

namespace {

// Owner, group, DACL and SACL, and both protection states of both ACLs.
constexpr SECURITY_INFORMATION wholeDescriptor = 0xF000000F;

constexpr WCHAR appliedPrefix[] = L"O:BAG:BAD:AI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;GRGX;;;";

// The check's own mapping (not const: the functions take a plain pointer). Unlike the
// standard file mapping it leaves SYNCHRONIZE out, and standard write rights from GenericWrite.
GENERIC_MAPPING accessMapping = {0x00020089, 0x00000116, 0x000200A0, 0x001F01FF};

// The five sizes MakeAbsoluteSD reports, in its order of arguments.
struct AbsoluteSizes {
    DWORD descriptor = 0;
    DWORD dacl = 0;
    DWORD sacl = 0;
    DWORD owner = 0;
    DWORD group = 0;
};

}  // namespace

DWORD ShowFileSecurity(const std::wstring& path) {
    PSECURITY_DESCRIPTOR relative = NULL;
    const DWORD status = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, wholeDescriptor, NULL, NULL,
                                               NULL, NULL, &relative);

    AbsoluteSizes sizes;
    // Only learns the sizes; with no descriptor they stay 0.
    MakeAbsoluteSD(relative, NULL, &sizes.descriptor, NULL, &sizes.dacl, NULL, &sizes.sacl, NULL,
                   &sizes.owner, NULL, &sizes.group);

    ScopedLocal<BYTE*> block;
    *block.out() = static_cast<BYTE*>(LocalAlloc(
        LMEM_ZEROINIT, sizes.descriptor + sizes.dacl + sizes.sacl + sizes.owner + sizes.group + 40));
    // Without a descriptor, or without a block to copy it into, there is nothing to show.
    if (relative == NULL || block.get() == NULL) {
        if (relative != NULL) LocalFree(relative);
        throw std::logic_error("Could not allocate memory");
    }

    // The parts never overlap: gaps of 12, 12 and 8 bytes lie between them.
    BYTE* owner = block.get() + sizes.descriptor;
    BYTE* group = owner + sizes.owner + 12;
    BYTE* sacl = group + sizes.group + 12;
    BYTE* dacl = sacl + sizes.sacl + 8;

    SetLastError(ERROR_SUCCESS);
    const BOOL copied =
        MakeAbsoluteSD(relative, block.get(), &sizes.descriptor, reinterpret_cast<PACL>(dacl), &sizes.dacl,
                       reinterpret_cast<PACL>(sacl), &sizes.sacl, owner, &sizes.owner, group, &sizes.group);
    LocalFree(relative);
    // A half-filled block is never printed.
    if (!copied) throw std::logic_error("Could not allocate memory");

    PrintSecurityDescriptor(block.get(), wholeDescriptor);
    CheckCurrentUserAccess(block.get(), FILE_GENERIC_WRITE);

    const std::wstring applied = appliedPrefix + GetCurrentUserSidString() + L")";
    ApplySddlToFile(path, applied);
    return status;
}

int ApplySddlToFile(const std::wstring& path, const std::wstring& sddl) {
    ScopedLocal<PSECURITY_DESCRIPTOR> descriptor;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, descriptor.out(),
                                                              NULL)) {
        throw std::logic_error("Security descriptor conversion failure");
    }

    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        // Whatever the reason, the file is taken as absent and made with the descriptor.
        SECURITY_ATTRIBUTES attributes = {};
        attributes.nLength = sizeof(SECURITY_ATTRIBUTES);
        attributes.lpSecurityDescriptor = descriptor.get();
        attributes.bInheritHandle = FALSE;
        HANDLE file = CreateFileW(path.c_str(), GENERIC_ALL, FILE_SHARE_READ, &attributes, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, NULL);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        return 0;
    }

    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = NULL;
    PACL sacl = NULL;
    PSID owner = NULL;
    PSID group = NULL;
    GetSecurityDescriptorControl(descriptor.get(), &control, &revision);
    GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted);
    GetSecurityDescriptorSacl(descriptor.get(), &present, &sacl, &defaulted);
    GetSecurityDescriptorOwner(descriptor.get(), &owner, &defaulted);
    GetSecurityDescriptorGroup(descriptor.get(), &group, &defaulted);

    // Only the parts the text holds are named, so a text without a SACL leaves the file's
    // SACL alone; each ACL's protection follows the text's control word.
    SECURITY_INFORMATION information = 0;
    if (owner != NULL) information |= OWNER_SECURITY_INFORMATION;
    if (group != NULL) information |= GROUP_SECURITY_INFORMATION;
    if (control & SE_DACL_PRESENT) {
        information |= DACL_SECURITY_INFORMATION;
        information |= (control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                                     : UNPROTECTED_DACL_SECURITY_INFORMATION;
    }
    if (control & SE_SACL_PRESENT) {
        information |= SACL_SECURITY_INFORMATION;
        information |= (control & SE_SACL_PROTECTED) ? PROTECTED_SACL_SECURITY_INFORMATION
                                                     : UNPROTECTED_SACL_SECURITY_INFORMATION;
    }
    std::wstring name = path;  // the function takes a writable string
    SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, information, owner, group, dacl, sacl);
    return 0;
}

int CheckCurrentUserAccess(PSECURITY_DESCRIPTOR descriptor, DWORD desiredAccess) {
    ScopedHandle token(
        OpenCurrentToken(GetCurrentThread(), TOKEN_DUPLICATE | TOKEN_IMPERSONATE | TOKEN_QUERY));
    if (!token) return 1;

    HANDLE duplicate = NULL;
    if (!DuplicateToken(token.get(), SecurityImpersonation, &duplicate)) return 0;
    ScopedHandle ownedDuplicate(duplicate);

    MapGenericMask(&desiredAccess, &accessMapping);

    DWORD length = 0;
    DWORD granted = 0;
    BOOL status = FALSE;
    // Only learns the length of the privilege set.
    AccessCheck(descriptor, duplicate, desiredAccess, &accessMapping, NULL, &length, &granted, &status);

    std::unique_ptr<BYTE[]> privileges(new BYTE[length + 1]);
    AccessCheck(descriptor, duplicate, desiredAccess, &accessMapping,
                reinterpret_cast<PPRIVILEGE_SET>(privileges.get()), &length, &granted, &status);
    if (status == TRUE) wprintf(L"%x", granted == desiredAccess);
    return 0;
}
