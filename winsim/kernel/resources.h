// Account of every resource winsim hands out, so tests and the leak report can see what is live.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace winsim::resources {

enum class Kind {
    Handle,
    LocalMemory,
    Bstr,
    ComReference,
    ComInitialization,
    SaferLevel,
    PrivateDescriptor,
    Impersonation,
    Sid,  // from AllocateAndInitializeSid, released by FreeSid
    HeapBlock,  // from HeapAlloc, released by HeapFree
    MappedView,  // from MapViewOfFile, released by UnmapViewOfFile
    SafeArray,  // from SafeArrayCreate and its kin, released by SafeArrayDestroy
    ModuleReference,  // from LoadLibrary and GetModuleHandleEx, released by FreeLibrary
};

using Id = std::uintptr_t;

struct Resource {
    Kind kind;
    Id id;
    std::string what;  // e.g. "token", "32 bytes"
};

void acquire(Kind kind, Id id, std::string what);
// A block of `bytes` bytes at address `id` (never 0), described as "<bytes> bytes" only when
// someone reads the account.
void acquire_bytes(Kind kind, Id id, std::size_t bytes);
// False when the resource was not live: a double release, or one winsim never handed out.
bool release(Kind kind, Id id);
bool is_live(Kind kind, Id id);

std::vector<Resource> live();
std::size_t count(Kind kind);
void reset();

// "handle 0x8 (token)": the text after "winsim: leaked " in the leak report.
std::string describe(const Resource& resource);

}  // namespace winsim::resources
