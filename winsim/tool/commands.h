// The winsim command's subcommands; each takes the arguments after its name and answers the
// process's exit status.
#pragma once

#include "winsim/tool/console.h"

namespace tool {

int whoami(const Arguments& arguments);
int icacls(const Arguments& arguments);
int sddl(const Arguments& arguments);
int reset(const Arguments& arguments);
int show(const Arguments& arguments);
int log(const Arguments& arguments);

}  // namespace tool
