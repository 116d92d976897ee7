// Software Restriction Policies: Safer levels and the tokens computed from them.
#pragma once

#include <windows.h>

typedef struct SAFER_LEVEL_HANDLE__* SAFER_LEVEL_HANDLE;

#define SAFER_SCOPEID_MACHINE 1
#define SAFER_SCOPEID_USER 2

#define SAFER_LEVELID_DISALLOWED 0x00000
#define SAFER_LEVELID_UNTRUSTED 0x01000
#define SAFER_LEVELID_CONSTRAINED 0x10000
#define SAFER_LEVELID_NORMALUSER 0x20000
#define SAFER_LEVELID_FULLYTRUSTED 0x40000

#define SAFER_LEVEL_OPEN 1

#define SAFER_TOKEN_NULL_IF_EQUAL 0x00000001
#define SAFER_TOKEN_COMPARE_ONLY 0x00000002
#define SAFER_TOKEN_MAKE_INERT 0x00000004
#define SAFER_TOKEN_WANT_FLAGS 0x00000008

typedef enum _SAFER_OBJECT_INFO_CLASS {
    SaferObjectLevelId = 1,
    SaferObjectScopeId,
    SaferObjectFriendlyName,
    SaferObjectDescription,
} SAFER_OBJECT_INFO_CLASS;

WINSIM_API BOOL WINAPI SaferCreateLevel(DWORD dwScopeId, DWORD dwLevelId, DWORD OpenFlags,
                                        SAFER_LEVEL_HANDLE* pLevelHandle, LPVOID lpReserved);
WINSIM_API BOOL WINAPI SaferCloseLevel(SAFER_LEVEL_HANDLE hLevelHandle);
WINSIM_API BOOL WINAPI SaferComputeTokenFromLevel(SAFER_LEVEL_HANDLE LevelHandle, HANDLE InAccessToken,
                                                  PHANDLE OutAccessToken, DWORD dwFlags, LPVOID lpReserved);
WINSIM_API BOOL WINAPI SaferGetLevelInformation(SAFER_LEVEL_HANDLE LevelHandle,
                                                SAFER_OBJECT_INFO_CLASS dwInfoType, LPVOID lpQueryBuffer,
                                                DWORD dwInBufferSize, LPDWORD lpdwOutBufferSize);
