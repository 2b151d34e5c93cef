#pragma once
// The command dispatcher: every named command of the front end arrives here
// from the shell. No command exists yet; the shell answers each call
// "Command <name> not found".
#include "sorvane/platform/shell.h"

namespace sorvane {

// True when the call was taken (and will be answered through its responder).
bool invoke_handler(CommandCall& call);

}  // namespace sorvane
