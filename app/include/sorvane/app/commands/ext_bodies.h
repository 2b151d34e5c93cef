#pragma once
// The window's "ext" command: the one road from the page's feature scripts to
// the feature modules (media, games, boardnet, badges, extras). The module
// name picks the holder in the application state, byte for byte; the holder's
// `action` gets the action text and the argument value, and its outcome goes
// back to the page as it is: a JSON value, or the sentence the call is
// rejected with. Any other module name is rejected with "unknown module "
// followed by the name as received.
//
// Runs as a task on the runtime; it takes no lock of its own (the modules'
// actions take theirs).
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sorvane/app/commands/commands.h"
#include "sorvane/app/messenger/feature.h"

namespace sorvane {

struct Features;

// The holder whose actions a module name reaches; none for a name that is
// not a module, a null holder for a module the set-up left out (its every
// action is then unknown).
std::optional<FeatureModule*> ext_module(const Features& features, std::string_view module);

// The body of "ext": module, action, args.
Task<Reply> ext_command(std::shared_ptr<Messenger> m, std::string module, std::string action, OrderedJson args);

}  // namespace sorvane
