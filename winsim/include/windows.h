// The Windows API surface that winsim provides, under the header name programs include.
#pragma once

#include <winsim/api/types.h>
#include <winsim/api/errors.h>
#include <winsim/api/kernel.h>
#include <winsim/api/security.h>
#include <winsim/api/token.h>
#include <winsim/api/lsa.h>
#include <winsim/api/process.h>
#include <winsim/api/files.h>
#include <winsim/api/registry.h>
#include <winsim/api/strings.h>
#include <winsim/api/neutral_names.h>
