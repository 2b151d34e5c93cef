/*
 * Gives the messenger one object for media work. Each method forwards to a free function of the
 * media code. Where the callee wants the database, the media state or the data folder, it pulls
 * them out of the Messenger.
 */
#include "sorvane/app/media/media_module.h"

#include <utility>

#include "sorvane/app/media/media_actions.h"
#include "sorvane/app/media/media_files.h"
#include "sorvane/app/media/media_scheme.h"
#include "sorvane/app/media/media_traffic.h"
#include "sorvane/app/media/media_upkeep.h"
#include "sorvane/app/media/transfer_driver.h"
#include "sorvane/app/messenger/messenger.h"

namespace sorvane {

Task<ExtAnswer> MediaModule::action(Messenger& m, std::string name, OrderedJson args) {
  // Awaits the action and hands its answer back unchanged.
  co_return co_await media_action(m, std::move(name), std::move(args));
}

TransferActions MediaModule::accept_chunk(TransferStore& store, std::uint64_t sender, ByteView plaintext,
                                          std::uint64_t now) {
  // The sorvane:: qualification reaches the free function; unqualified, the name would find this
  // member and call itself.
  return sorvane::accept_chunk(store, sender, plaintext, now);
}

bool MediaModule::media_file_ready(const std::filesystem::path& folder, std::string_view fid) {
  // Qualified for the same reason: the member of the same name would otherwise hide the free
  // function.
  return sorvane::media_file_ready(folder, fid);
}

Task<void> MediaModule::step(Messenger& m, TransferActions actions) { co_await media_step(m, std::move(actions)); }

Task<void> MediaModule::send_file_done(Messenger& m, std::string fid, std::string peer) {
  // The callee takes the peer before the fid, the reverse of this method's order, so the arguments
  // are swapped here.
  co_await sorvane::send_file_done(m, std::move(peer), std::move(fid));
}

Task<void> MediaModule::deliver(Messenger& m, std::string target, Message message) {
  co_await deliver_media(m, std::move(target), std::move(message));
}

Task<void> MediaModule::on_file_message(Messenger& m, Peer sender, std::string convo, OrderedJson message) {
  co_await sorvane::on_file_message(m, std::move(sender), std::move(convo), std::move(message));
}

Task<void> MediaModule::on_transfer_reply(Messenger& m, Peer sender, OrderedJson message) {
  co_await sorvane::on_transfer_reply(m, std::move(sender), std::move(message));
}

// The messenger's media state and data folder are the ones forget_media clears.
void MediaModule::forget(Messenger& m, std::string fid) { forget_media(m.media, m.dir, fid); }

MediaResponse MediaModule::serve(Messenger& m, const MediaRequest& request) {
  // Serving needs both the database, for the message row, and the media state, for the file's
  // folder.
  return serve_media(m.db, m.media, m.dir, request);
}

Task<void> MediaModule::tick(Messenger& m) { co_await media_upkeep(m); }

OrderedJson MediaModule::snapshot(Messenger& m) { return media_snapshot(m); }

}  // namespace sorvane
