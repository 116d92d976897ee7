#include "winsim/kernel/modules.h"

#include "winsim/kernel/resources.h"
#include "winsim/kernel/state_reset.h"
#include "winsim/kernel/utf8.h"

#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

namespace winsim::modules {

namespace {

constexpr std::wstring_view kSystemFolder = L"C:\\Windows\\System32";
// The folder the program's image is said to lie in: it has none on the emulated drives.
constexpr std::wstring_view kProgramFolder = L"C:";
// A longer name is no file name Windows could open.
constexpr std::size_t kLongestPath = 32767;

struct Module {
    std::string name;  // lower case
    std::wstring folder;
    std::wstring file;  // as GetModuleFileName writes it
    const Export* first = nullptr;  // its exports in kExports
    const Export* last = nullptr;
    // The program's references, under the table's lock.
    std::size_t references = 0;
    bool pinned = false;
};

std::wstring program_file() {
    std::string image(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", image.data(), image.size());
    image.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    std::string file = image.substr(image.find_last_of('/') + 1);
    if (file.empty()) file = "program";
    if (file.find('.') == std::string::npos) file += ".exe";
    return kernel::widen(file);
}

struct Table {
    std::mutex lock;
    // Built once; a deque keeps each module where its HMODULE points.
    std::deque<Module> modules;

    Table() {
        Module program;
        program.folder = kProgramFolder;
        program.file = program_file();
        program.name = kernel::narrow(program.file);
        std::transform(program.name.begin(), program.name.end(), program.name.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        modules.push_back(std::move(program));
        for (std::size_t i = 0; i < kExportCount; ++i) {
            const Export& e = kExports[i];
            if (modules.size() == 1 || modules.back().name != e.module) {
                Module dll;
                dll.name = e.module;
                dll.folder = kSystemFolder;
                dll.file = kernel::widen(e.module);
                dll.first = &e;
                modules.push_back(std::move(dll));
            }
            modules.back().last = &e + 1;
        }
    }
};

Table& table() {
    static Table t;
    return t;
}

Module* module_of(HMODULE handle) {
    for (Module& m : table().modules)
        if (reinterpret_cast<HMODULE>(&m) == handle) return &m;
    return nullptr;
}

wchar_t fold(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool same_text(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return fold(x) == fold(y);
           });
}

void account(const Module& m) {
    const auto id = reinterpret_cast<resources::Id>(&m);
    if (m.references == 0) {
        resources::release(resources::Kind::ModuleReference, id);
        return;
    }
    resources::acquire(resources::Kind::ModuleReference, id,
                       m.name + ", " + std::to_string(m.references) +
                           (m.references == 1 ? " reference" : " references"));
}

void clear_references() {
    Table& t = table();
    std::lock_guard guard(t.lock);
    for (Module& m : t.modules) {
        m.references = 0;
        m.pinned = false;
    }
}

const bool registered = (kernel::on_reset(&clear_references), true);

}  // namespace

HMODULE program() { return reinterpret_cast<HMODULE>(&table().modules.front()); }

DWORD find(std::wstring_view name, NameRule rule, bool bare_names, HMODULE& module) {
    module = nullptr;
    if (name.size() > kLongestPath) return ERROR_FILENAME_EXCED_RANGE;
    // Windows asks for backslashes in a module's path.
    if (name.empty() || name.find(L'/') != std::wstring_view::npos) return ERROR_MOD_NOT_FOUND;
    const std::size_t slash = name.rfind(L'\\');
    const bool has_path = slash != std::wstring_view::npos;
    if (!has_path && !bare_names) return ERROR_MOD_NOT_FOUND;
    const std::wstring_view folder = has_path ? name.substr(0, slash) : std::wstring_view();
    std::wstring file(has_path ? name.substr(slash + 1) : name);
    if (file.empty()) return ERROR_MOD_NOT_FOUND;
    if (file.back() == L'.') {
        file.pop_back();  // a trailing dot asks for no extension
    } else if (file.find(L'.') == std::wstring::npos && (!has_path || rule == NameRule::ModuleHandle)) {
        file += L".dll";
    }
    for (Module& m : table().modules) {
        if (!same_text(file, m.file)) continue;
        if (has_path && !same_text(folder, m.folder)) continue;
        module = reinterpret_cast<HMODULE>(&m);
        return ERROR_SUCCESS;
    }
    return ERROR_MOD_NOT_FOUND;
}

bool is_module(HMODULE module) { return module && module_of(module); }

namespace {

// Whether `address` lies in a loaded segment of the host's main executable, the first object
// the dynamic linker lists.
bool in_program_image(const void* address) {
    struct Search {
        std::uintptr_t address;
        bool found = false;
    } search{reinterpret_cast<std::uintptr_t>(address)};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) -> int {
            auto* s = static_cast<Search*>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto& segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_LOAD) continue;
                const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
                if (s->address >= start && s->address - start < segment.p_memsz) s->found = true;
            }
            return 1;  // the main executable only
        },
        &search);
    return search.found;
}

}  // namespace

HMODULE module_at(const void* address) {
    for (Module& m : table().modules)
        for (const Export* e = m.first; e && e != m.last; ++e)
            if (reinterpret_cast<const void*>(e->address) == address) return reinterpret_cast<HMODULE>(&m);
    return in_program_image(address) ? program() : nullptr;
}

FARPROC find_export(HMODULE module, const char* name) {
    const Module* m = module_of(module);
    if (!m || !m->first) return nullptr;
    const Export* e = std::lower_bound(m->first, m->last, name,
                                       [](const Export& x, const char* n) { return std::strcmp(x.name, n) < 0; });
    return e != m->last && std::strcmp(e->name, name) == 0 ? e->address : nullptr;
}

std::wstring path(HMODULE module) {
    const Module* m = module_of(module);
    return m ? m->folder + L"\\" + m->file : std::wstring();
}

void add_reference(HMODULE module) {
    Table& t = table();
    Module* m = module_of(module);
    std::lock_guard guard(t.lock);
    if (!m || m->pinned) return;
    ++m->references;
    account(*m);
}

void release_reference(HMODULE module) {
    Table& t = table();
    Module* m = module_of(module);
    std::lock_guard guard(t.lock);
    if (!m || m->pinned || m->references == 0) return;
    --m->references;
    account(*m);
}

void pin(HMODULE module) {
    Table& t = table();
    Module* m = module_of(module);
    std::lock_guard guard(t.lock);
    if (!m) return;
    m->pinned = true;
    m->references = 0;
    account(*m);
}

std::size_t references(HMODULE module) {
    Table& t = table();
    const Module* m = module_of(module);
    std::lock_guard guard(t.lock);
    return m ? m->references : 0;
}

}  // namespace winsim::modules
