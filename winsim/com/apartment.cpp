#include "winsim/com/apartment.h"

#include "winsim/kernel/resources.h"

#include <atomic>
#include <string>

namespace winsim::com {

namespace {

struct Apartment {
    Model model = Model::None;
    int entries = 0;
    resources::Id id = 0;
};

thread_local Apartment apartment;
std::atomic<resources::Id> next_id{1};

}  // namespace

HRESULT enter_apartment(Model model) {
    if (apartment.entries > 0) {
        if (apartment.model != model) return RPC_E_CHANGED_MODE;
        ++apartment.entries;
        return S_FALSE;
    }
    apartment.model = model;
    apartment.entries = 1;
    apartment.id = next_id++;
    try {
        resources::acquire(
            resources::Kind::ComInitialization, apartment.id,
            model == Model::SingleThreaded ? "single-threaded apartment" : "multithreaded apartment");
    } catch (...) {
        apartment = Apartment{};
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

bool leave_apartment() {
    if (apartment.entries == 0) return false;
    if (--apartment.entries == 0) {
        resources::release(resources::Kind::ComInitialization, apartment.id);
        apartment = Apartment{};
    }
    return true;
}

Model current_model() { return apartment.model; }
int apartment_entries() { return apartment.entries; }

void reset_apartment() { apartment = Apartment{}; }

}  // namespace winsim::com
