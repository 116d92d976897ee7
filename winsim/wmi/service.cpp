#include "winsim/wmi/service.h"

#include "winsim/lsa/accounts.h"
#include "winsim/wmi/configuration.h"

#include <wbemdisp.h>

#include <optional>
#include <string>

namespace winsim::wmi {

bool names_this_computer(std::wstring_view server) {
    return server.empty() || server == L"." || equal_ignoring_case(server, L"localhost") ||
           equal_ignoring_case(server, lsa::computer_name());
}

bool is_served_namespace(std::wstring_view name) {
    // Either slash separates the parts, as WMI accepts both.
    std::wstring normal(name);
    for (auto& c : normal)
        if (c == L'/') c = L'\\';
    return normal.empty() || equal_ignoring_case(normal, L"root\\cimv2") ||
           equal_ignoring_case(normal, L"root\\default");
}

HRESULT connect(std::wstring_view server, std::wstring_view name_space, std::wstring_view user,
                std::wstring_view password) {
    const Configuration c = configuration();
    constexpr HRESULT kRpcServerUnavailable = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
    if (!names_this_computer(server)) return kRpcServerUnavailable;
    if (!user.empty() || !password.empty()) return wbemErrLocalCredentials;
    switch (c.service) {
    case ServiceState::Stopped: return kRpcServerUnavailable;
    case ServiceState::Denied: return E_ACCESSDENIED;
    case ServiceState::Running: break;
    }
    if (!is_served_namespace(name_space)) return wbemErrInvalidNamespace;
    return S_OK;
}

HRESULT run_query(const Query& query, std::shared_ptr<const Instances>& out) {
    const ClassDefinition* definition = find_class(query.class_name);
    if (!definition) return wbemErrInvalidClass;
    for (const auto& name : referenced_properties(query))
        if (property_index(*definition, name) < 0 && !is_system_property(name)) return wbemErrInvalidQuery;
    const Configuration c = configuration();
    auto selected = std::make_shared<Instances>();
    for (const auto& instance : instances_of(*definition, c, query.where.get())) {
        // Made only when the condition reads one of them.
        std::optional<Instance> system;
        auto value_of = [&](const std::wstring& name) -> const Value& {
            // Of the instance's own class, which may add to the class queried.
            const int own = property_index(*instance->definition, name);
            if (own >= 0) return instance->values[own];
            if (!system) system = system_properties_of(*instance);
            return system->values[property_index(system_properties_class(), name)];
        };
        if (query.where && !matches(*query.where, value_of)) continue;
        if (query.properties.empty()) {
            selected->push_back(instance);
            continue;
        }
        auto partial = std::make_shared<Instance>(*instance);
        const ClassDefinition& own = *instance->definition;
        for (std::size_t i = 0; i < own.properties.size(); ++i) {
            bool keep = own.properties[i].key;
            for (const auto& name : query.properties)
                keep = keep || equal_ignoring_case(name, own.properties[i].name);
            if (!keep) partial->values[i] = std::monostate{};
        }
        selected->push_back(std::move(partial));
    }
    out = std::move(selected);
    return S_OK;
}

HRESULT find_object(std::wstring_view text, const Instances* instances, std::shared_ptr<const Instance>& out) {
    const auto path = parse_object_path(text);
    if (!path) return wbemErrInvalidObjectPath;
    if (!names_this_computer(path->server) || !is_served_namespace(path->name_space)) return wbemErrNotFound;
    if (instances) {
        for (const auto& instance : *instances)
            if (names_instance(*path, *instance)) {
                out = instance;
                return S_OK;
            }
        return wbemErrNotFound;
    }
    const ClassDefinition* definition = find_class(path->class_name);
    if (!definition) return wbemErrInvalidClass;
    // A class's own object is not modelled: a path must name an instance.
    if (path->keys.empty()) return wbemErrInvalidObjectPath;
    for (const auto& instance : instances_of(*definition, configuration()))
        if (names_instance(*path, *instance)) {
            out = instance;
            return S_OK;
        }
    return wbemErrNotFound;
}

}  // namespace winsim::wmi
