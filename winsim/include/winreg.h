// The registry functions, under the header name programs include.
#pragma once

#include <windows.h>
#include <winsim/api/registry.h>
