// The WMI service both doors open onto: connecting, queries and objects by path, answered
// with the same HRESULTs whichever interface asked.
#pragma once

#include "winsim/wmi/classes.h"
#include "winsim/wmi/wql.h"

#include <windows.h>

#include <memory>
#include <string_view>
#include <vector>

namespace winsim::wmi {

using Instances = std::vector<std::shared_ptr<const Instance>>;

bool names_this_computer(std::wstring_view server);
bool is_served_namespace(std::wstring_view name);

// Whether a connection to `server`'s `name_space` as the given user is served: S_OK or why not.
HRESULT connect(std::wstring_view server, std::wstring_view name_space, std::wstring_view user,
                std::wstring_view password);

// The instances a query selects: all properties of the class, those not selected null except
// the keys.
HRESULT run_query(const Query& query, std::shared_ptr<const Instances>& out);

// The instance an object path names, among `instances` or, without them, all of its class.
HRESULT find_object(std::wstring_view path, const Instances* instances, std::shared_ptr<const Instance>& out);

}  // namespace winsim::wmi
