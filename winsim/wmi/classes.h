// The WMI classes winsim serves and their instances, computed from the machine.
#pragma once

#include "winsim/wmi/configuration.h"
#include "winsim/wmi/wql.h"

#include <wbemdisp.h>

#include <memory>
#include <string_view>
#include <vector>

namespace winsim::wmi {

struct PropertyDefinition {
    const wchar_t* name;
    WbemCimtypeEnum type;
    bool key = false;
};

struct ClassDefinition {
    const wchar_t* name;
    std::vector<PropertyDefinition> properties;  // in the order Properties_ lists them
};

const ClassDefinition* find_class(std::wstring_view name);
// The index of `name` in the class's properties, ignoring case; -1 when it has none.
int property_index(const ClassDefinition& definition, std::wstring_view name);

struct Instance {
    const ClassDefinition* definition = nullptr;
    std::vector<Value> values;  // one per property of the definition
};

// The accounts come from the installed account database, the rest from `configuration`. With
// `where`, some instances it cannot match may be left out (an account found by its key), in
// the order they keep otherwise; the caller still applies it.
std::vector<std::shared_ptr<const Instance>> instances_of(const ClassDefinition& definition,
                                                          const Configuration& configuration,
                                                          const Condition* where = nullptr);

// The VARIANT a scripting property hands out for `value` of CIM type `type`.
HRESULT to_variant(const Value& value, WbemCimtypeEnum type, VARIANT& out);

}  // namespace winsim::wmi
