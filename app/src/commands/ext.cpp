/*
 * Routes the ext command to a feature module chosen by name, then passes the action and its
 * arguments to it. ext_module separates an unknown name (no value) from a known module whose
 * pointer is empty (a value holding null). ext_command reports these as "unknown module" and
 * "unknown action", and dumps a successful answer as JSON text.
 */
#include "sorvane/app/commands/ext_bodies.h"

#include "sorvane/app/messenger/messenger.h"

namespace sorvane {

std::optional<FeatureModule*> ext_module(const Features& features, std::string_view module) {
  if (module == "media") return features.media.get();
  if (module == "games") return features.games.get();
  if (module == "boardnet") return features.board.get();
  if (module == "badges") return features.badges.get();
  if (module == "extras") return features.extras.get();
  return std::nullopt;
}

Task<Reply> ext_command(std::shared_ptr<Messenger> m, std::string module, std::string action, OrderedJson args) {
  std::optional<FeatureModule*> holder = ext_module(m->features, module);
  if (!holder) co_return Reply::failure("unknown module " + module);
  if (!*holder) co_return Reply::failure("unknown action " + action);
  ExtAnswer answer = co_await (*holder)->action(*m, std::move(action), std::move(args));
  if (!answer) co_return Reply::failure(answer.error());
  co_return Reply::json(json_dump(answer.value()));
}

}  // namespace sorvane
