// An in-process object guarded the way the system guards its own: a private security
// descriptor, and an access check of the object's token before every operation.
#pragma once

#include <windows.h>

class SecureObject {
public:
    // The object's own access rights.
    static constexpr DWORD kReadRight = 0x1;     // GetLength
    static constexpr DWORD kWriteRight = 0x2;    // SetLength
    static constexpr DWORD kExecuteRight = 0x4;  // no operation
    static constexpr DWORD kCopyRight = 0x8;     // the copy constructor, on the source

    // Takes an impersonation token of `thread`'s user (the process's user when the thread
    // does not impersonate) and a descriptor that grants that user `rights` and LocalSystem
    // every right. Throws std::runtime_error when a step fails, releasing what it acquired;
    // a std::logic_error from looking up the current user's SID passes on unchanged.
    SecureObject(DWORD rights, HANDLE thread);
    // Needs the copy right on `source`; the copy holds its own token handle and a descriptor
    // made from the source's. Throws std::runtime_error ("Access denied" when refused).
    SecureObject(const SecureObject& source);
    SecureObject& operator=(const SecureObject&) = delete;
    ~SecureObject();

    // Need the read and the write right; throw std::runtime_error "Access denied" when refused.
    double GetLength() const;
    void SetLength(double value);

    // Whether the object's token is granted exactly `desired` (generic rights mapped first):
    // the audited check when the audit privilege lets it run, else the plain one. Throws
    // std::runtime_error "Could not read access rights for object" when the plain check
    // cannot be evaluated. The calling thread ends reverted to its own identity either way.
    bool CheckAccess(DWORD desired) const;

private:
    void Release();

    PSECURITY_DESCRIPTOR descriptor;
    double length;
    HANDLE token;
};
