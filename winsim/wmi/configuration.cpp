#include "winsim/wmi/configuration.h"

#include "winsim/com/class_registry.h"
#include "winsim/wmi/scripting.h"
#include "winsim/wmi/wbem.h"

#include <wbemdisp.h>
#include <wbemidl.h>

#include <mutex>

namespace winsim::wmi {

namespace {

struct State {
    std::mutex lock;
    Configuration configuration;
};

State& state() {
    static State s;
    return s;
}

}  // namespace

void install(Configuration configuration) {
    {
        auto& s = state();
        std::lock_guard guard(s.lock);
        s.configuration = std::move(configuration);
    }
    com::register_class(CLSID_SWbemLocator, &make_locator);
    com::register_class(CLSID_WbemLocator, &make_wbem_locator);
}

Configuration configuration() {
    auto& s = state();
    std::lock_guard guard(s.lock);
    return s.configuration;
}

void add_extra_instance(std::wstring class_name, std::vector<std::pair<std::wstring, Value>> values) {
    auto& s = state();
    std::lock_guard guard(s.lock);
    s.configuration.extra_instances.push_back({std::move(class_name), std::move(values)});
}

}  // namespace winsim::wmi
