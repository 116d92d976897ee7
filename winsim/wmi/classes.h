// The WMI classes winsim serves and their instances, computed from the machine.
#pragma once

#include "winsim/wmi/configuration.h"
#include "winsim/wmi/wql.h"

#include <wbemdisp.h>

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace winsim::wmi {

struct PropertyDefinition {
    const wchar_t* name;
    WbemCimtypeEnum type;
    bool key = false;
    const wchar_t* origin = nullptr;  // the class that declares it; null: the class listing it
    bool array = false;               // an array of `type`
};

struct ClassDefinition {
    const wchar_t* name;
    std::vector<PropertyDefinition> properties;  // in the order Properties_ lists them
    const wchar_t* parent = nullptr;
};

const ClassDefinition* find_class(std::wstring_view name);
// The class that declares the property (`definition`'s own name when it declares it).
const wchar_t* origin_of(const ClassDefinition& definition, const PropertyDefinition& property);
// The classes above it, its parent first, up to the root of its hierarchy (its dynasty).
std::vector<const wchar_t*> derivation_of(const ClassDefinition& definition);
// Whether the class is `ancestor` or derives from it, ignoring case.
bool derives_from(const ClassDefinition& definition, std::wstring_view ancestor);
// A served class or one above a served class (known by name only: it has no instances here).
bool is_known_class(std::wstring_view name);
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

// The system properties (__CLASS, __PATH, ...) of an instance, as an instance of their own.
const ClassDefinition& system_properties_class();
bool is_system_property(std::wstring_view name);
Instance system_properties_of(const Instance& instance);

// `Class.Key="value",...` of an object path, with or without `\\server\namespace:`.
struct ObjectPath {
    std::wstring server, name_space;  // empty when the path has none
    std::wstring class_name;
    std::vector<std::pair<std::wstring, Value>> keys;  // one unnamed key for `Class="value"`
};
std::optional<ObjectPath> parse_object_path(std::wstring_view path);
// Whether the instance is the one the path names: its class and each of its keys.
bool names_instance(const ObjectPath& path, const Instance& instance);

// Which door a value leaves by: the scripting objects hand an array out as VARIANTs, as a
// script reads it; IWbemClassObject as an array of the property's own type.
enum class Door { Scripting, Com };
// The VARIANT a property hands out for `value` of CIM type `type`.
HRESULT to_variant(const Value& value, const PropertyDefinition& property, Door door, VARIANT& out);

}  // namespace winsim::wmi
