#pragma once
// The three places where the application joins the shell. Today they hold the
// least the window needs; the set-up sequence, the application state, the
// command dispatcher and the media responder replace their bodies.
#include <optional>
#include <string>

#include "sorvane/shell.h"

namespace sorvane {

// Runs once on the main thread when the window loop starts; an error text stops the program.
std::optional<std::string> setup(AppHandle& app);

// Every named command of the front end.
bool invoke_handler(CommandCall& call);

// Each request of the "sormedia" scheme: returns at once, answers from the blocking pool.
void media_scheme_handler(AppHandle& app, SchemeRequest request, SchemeResponder responder);

}  // namespace sorvane
