#include "wmi/wmi_user_name.h"

#include <windows.h>
#include <objbase.h>

#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "token/current_token.h"
#include "token/owned_buffer.h"
#include "token/scoped_handle.h"
#include "wmi/wmi_account_name.h"

void PrintWmiUserName() {
    // Eight bytes are too few for any TOKEN_USER, so the first query asks for the size.
    constexpr DWORD firstCount = 8;
    ByteBuffer buffer(firstCount);
    std::wstring name;

    ScopedHandle token(OpenCurrentToken(GetCurrentThread(), TOKEN_READ));
    if (!token) throw std::logic_error("Could not open access token");

    SetLastError(ERROR_SUCCESS);
    DWORD length = 0;
    GetTokenInformation(token.get(), TokenUser, buffer.storage(), firstCount, &length);
    if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        buffer.TakeBlock(std::unique_ptr<BYTE[]>(new BYTE[length]));
        if (!GetTokenInformation(token.get(), TokenUser, buffer.storage(), length, &length))
            throw std::logic_error("Could not retrieve user from token");
    }
    // Any other failure leaves the zero-filled record, whose null SID the lookup refuses.

    CoInitialize(NULL);
    GetWmiAccountName(reinterpret_cast<const TOKEN_USER*>(buffer.storage())->User, name);
    CoUninitialize();

    std::wcout << name.c_str();
}
