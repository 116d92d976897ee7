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

namespace {

// The classes served whose references name other objects.
std::vector<const ClassDefinition*> associations() {
    std::vector<const ClassDefinition*> out;
    if (const ClassDefinition* d = find_class(L"Win32_GroupUser")) out.push_back(d);
    return out;
}

// ASSOCIATORS OF and REFERENCES OF: the objects associated with the one named, or the
// associations naming it, each once in the order the associations list them.
HRESULT run_relation(const Query& query, std::shared_ptr<const Instances>& out) {
    // Qualifiers and class definitions are not modelled: no object carries the former.
    if (query.class_definitions_only) return wbemErrNotSupported;
    std::shared_ptr<const Instance> source;
    if (HRESULT hr = find_object(query.object_path, nullptr, source); FAILED(hr)) return hr;
    const bool references = query.kind == Query::Kind::References;
    const std::wstring& association_class = references ? query.result_class : query.association_class;
    for (const std::wstring* name : {&query.association_class, &query.result_class})
        if (!name->empty() && !is_known_class(*name)) return wbemErrInvalidClass;
    auto selected = std::make_shared<Instances>();
    if (query.requires_qualifier) {
        out = std::move(selected);
        return S_OK;
    }
    std::vector<std::wstring> seen;
    const auto add = [&](std::shared_ptr<const Instance> instance) {
        const Instance system = system_properties_of(*instance);
        const auto& path = std::get<std::wstring>(system.values[property_index(system_properties_class(), L"__PATH")]);
        for (const auto& s : seen)
            if (equal_ignoring_case(s, path)) return;
        seen.push_back(path);
        selected->push_back(std::move(instance));
    };
    const Configuration c = configuration();
    for (const ClassDefinition* association : associations()) {
        if (!association_class.empty() && !derives_from(*association, association_class)) continue;
        for (const auto& link : instances_of(*association, c)) {
            const auto& properties = association->properties;
            for (std::size_t near = 0; near < properties.size(); ++near) {
                if (properties[near].type != wbemCimtypeReference) continue;
                if (!query.role.empty() && !equal_ignoring_case(query.role, properties[near].name)) continue;
                const auto* text = std::get_if<std::wstring>(&link->values[near]);
                const auto named = text ? parse_object_path(*text) : std::nullopt;
                if (!named || !names_instance(*named, *source)) continue;
                if (references) {
                    add(link);
                    continue;
                }
                for (std::size_t far = 0; far < properties.size(); ++far) {
                    if (far == near || properties[far].type != wbemCimtypeReference) continue;
                    if (!query.result_role.empty() && !equal_ignoring_case(query.result_role, properties[far].name))
                        continue;
                    const auto* other = std::get_if<std::wstring>(&link->values[far]);
                    std::shared_ptr<const Instance> associated;
                    if (!other || FAILED(find_object(*other, nullptr, associated))) continue;
                    if (!query.result_class.empty() && !derives_from(*associated->definition, query.result_class))
                        continue;
                    add(std::move(associated));
                }
            }
        }
    }
    out = std::move(selected);
    return S_OK;
}

}  // namespace

HRESULT run_query(const Query& query, std::shared_ptr<const Instances>& out) {
    if (query.kind != Query::Kind::Select) return run_relation(query, out);
    const ClassDefinition* definition = find_class(query.class_name);
    if (!definition) return wbemErrInvalidClass;
    for (const auto& name : referenced_properties(query))
        if (property_index(*definition, name) < 0 && !is_system_property(name)) return wbemErrInvalidQuery;
    // WQL compares single values: an array is no operand.
    if (query.where)
        for (const auto& name : condition_properties(*query.where)) {
            const int own = property_index(*definition, name);
            const int system = property_index(system_properties_class(), name);
            if ((own >= 0 && definition->properties[own].array) ||
                (own < 0 && system >= 0 && system_properties_class().properties[system].array))
                return wbemErrInvalidQuery;
        }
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
