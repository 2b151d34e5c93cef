#pragma once
// The media module as the application holds it: the media feature holder's
// operations carried out by the media library. The set-up hands one to the
// application state (Features::media); operations it does not override keep
// the holder's defaults.
#include <string>

#include "sorvane/app/messenger/feature_media.h"

namespace sorvane {

class MediaModule : public MediaFeature {
 public:
  // The actions of the "ext" module "media" (media_actions.h).
  Task<ExtAnswer> action(Messenger& m, std::string name, OrderedJson args) override;
  // The transfer engine's (core/transfer.h).
  TransferActions accept_chunk(TransferStore& store, std::uint64_t sender, ByteView plaintext,
                               std::uint64_t now) override;
  bool media_file_ready(const std::filesystem::path& folder, std::string_view fid) override;
  // The transfer driver's (transfer_driver.h).
  Task<void> step(Messenger& m, TransferActions actions) override;
  Task<void> send_file_done(Messenger& m, std::string fid, std::string peer) override;
  Task<void> deliver(Messenger& m, std::string target, Message message) override;
  // Incoming media traffic (media_traffic.h).
  Task<void> on_file_message(Messenger& m, Peer sender, std::string convo, OrderedJson message) override;
  Task<void> on_transfer_reply(Messenger& m, Peer sender, OrderedJson message) override;
  // forget_media (media_files.h) of the fid in the application's data folder.
  void forget(Messenger& m, std::string fid) override;
  // serve_media (media_scheme.h) over the application's store and media folder.
  MediaResponse serve(Messenger& m, const MediaRequest& request) override;
  // The media pass of the tick and the snapshot's section (media_upkeep.h).
  Task<void> tick(Messenger& m) override;
  OrderedJson snapshot(Messenger& m) override;
};

}  // namespace sorvane
