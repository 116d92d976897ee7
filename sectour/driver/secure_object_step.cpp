#include "driver/secure_object_step.h"

#include <windows.h>

#include <iostream>
#include <stdexcept>
#include <string>

#include "secure_object/secure_object.h"

namespace {

// Failure messages are 8-bit text; each character becomes one wide character.
std::wstring Widen(const char* text) {
    std::wstring wide;
    for (; *text != '\0'; ++text) wide += static_cast<wchar_t>(static_cast<unsigned char>(*text));
    return wide;
}

}  // namespace

void RunSecureObjectStep() {
    std::wostream& console = std::wcout;
    try {
        console << L"\r\nCreating class";
        SecureObject object(SecureObject::kReadRight | SecureObject::kCopyRight, GetCurrentThread());
        const double length = object.GetLength();
        console << L"\r\nlen is: " << length;
        console << L"\r\nCopying class";
        SecureObject copy(object);
        console << L"\r\nAttempting to write class";
        copy.SetLength(5.0);
        // Leaving the scope destroys the copy, then the first object.
    } catch (const std::runtime_error& failure) {
        console << L"\r\n" << Widen(failure.what()) << L'\n' << std::flush;
    }
}
