#pragma once
// The responder of the "sormedia" scheme, which serves the messenger's
// photos, files and voice notes to the page. Without application state it
// answers every request 503.
#include "sorvane/platform/shell.h"

namespace sorvane {

// Each request of the scheme: returns at once, answers from the blocking pool.
void media_scheme_handler(AppHandle& app, SchemeRequest request, SchemeResponder responder);

}  // namespace sorvane
