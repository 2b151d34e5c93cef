#pragma once
// Where the application joins the desktop shell: the set-up hook, the
// responder of the media scheme, and the end of the program (stop, save,
// restart). Main thread, except the media responder's work.
#include <optional>
#include <string>

#include "sorvane/platform/shell.h"

namespace sorvane {

// The shell's set-up hook: logs the start line (version, data folder, radio
// back end), assembles the application state with the real platform (the
// desktop credential store, the chosen radio back end, DesktopUi), shares it
// as managed state, starts the background tasks and follows the focus of the
// window "main". An error text stops the program.
std::optional<std::string> setup(AppHandle& app);

// Each request of the "sormedia" scheme: returns at once; the media module
// answers from the blocking pool, or 503 while there is no application state.
void media_scheme_handler(AppHandle& app, SchemeRequest request, SchemeResponder responder);

// After the window loop has ended: stops the background tasks, saves what
// they would have saved and lets the application state go (which closes the
// database). Nothing to do when the set-up never completed.
void finish(AppHandle& app);

// Whether an erase asked for the program to start again once it has ended.
bool restart_requested();

}  // namespace sorvane
