#pragma once
// Media (photos, files, voice notes): the transfer state behind the media
// lock, the media clock, and the operations the messaging layer, the media
// scheme and the erase call on the media module.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sorvane/app/messenger/feature.h"
#include "sorvane/app/store/store.h"
#include "sorvane/core/bytes.h"
#include "sorvane/core/transfer.h"

namespace sorvane {

// The snapshot's listing of the media folder: finished files and gone markers.
struct MediaListing {
  std::vector<std::string> done;
  std::vector<std::string> gone;
};

struct MediaState {
  // The transfer state of the media folder; absent until media_state loads it.
  std::optional<TransferStore> transfers;
  // Cached for the snapshot; absent means "build it again" (dropped whenever
  // the media folder changes).
  std::optional<MediaListing> listing;
  // When the hourly pruning of transfers last ran (wall ms).
  std::int64_t last_cleanup = 0;
  // Fids registered from a received file message, or stored from a picked
  // file, whose row is not written yet: the upkeep must not drop their
  // transfers or files as orphans meanwhile.
  std::set<std::string> in_hand;
  // Fids let go from in_hand since the upkeep last started a tick: their rows
  // may be newer than the upkeep's reading of the messages table.
  std::set<std::string> released;
  // Outgoing transfers (keys of the outgoing map) whose chunks the link of
  // their route cannot frame, from that refusal until one of their chunks
  // goes: the window shows them waiting for a connection that can carry them.
  // Keys whose transfer has ended go at the next upkeep.
  std::set<std::string> too_long;
};

// The row of an in-hand fid was written, or will not be.
void release_in_hand(MediaState& state, const std::string& fid);

inline constexpr const char* kMediaFolder = "media";
inline constexpr const char* kOpenFolder = ".open";

// The transfer store, the media lock held. On its first successful call in a
// run it creates <data>/media (with its parents) and reads .transfers.json
// there (missing or invalid: an empty state). When the folder cannot be
// created it logs "media folder unavailable: {}" (sorvane_desktop::media) and
// answers none; the next call tries again.
TransferStore* media_state(MediaState& state, const std::filesystem::path& data_dir);

// A request of the window's media scheme, and its one response.
struct MediaRequest {
  std::string method = "GET";
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
};
struct MediaResponse {
  int status = 503;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class MediaFeature : public FeatureModule {
 public:
  // accept_chunk: takes one opened file chunk of the sender into the transfer
  // state (the media lock held) and gives what to do next. Default: the chunk
  // is dropped.
  virtual TransferActions accept_chunk(TransferStore& store, std::uint64_t sender, ByteView plaintext,
                                       std::uint64_t now);
  // media_file_ready: whether the finished file of that id is in the media
  // folder (the media lock held). Default: false, so every media message
  // counts as still arriving.
  virtual bool media_file_ready(const std::filesystem::path& folder, std::string_view fid);
  // media_step: carries out transfer actions in order, appending what each
  // yields, with no lock held across a send. Default: drops them.
  virtual Task<void> step(Messenger& m, TransferActions actions);
  // send_media_message: one own media message sealed for one peer; true when
  // it was handed over. Default: false.
  virtual Task<bool> send_media_message(Messenger& m, Message message, std::string peer);
  // send_file_done: "fd" (and a read receipt when due) for a file received whole.
  virtual Task<void> send_file_done(Messenger& m, std::string fid, std::string peer);
  // deliver_media: an own media message to a peer or to a group's members.
  virtual Task<void> deliver(Messenger& m, std::string target, Message message);
  // on_file_message: a received file message (kind "file") of a stored,
  // unblocked sender in the conversation the dispatch assigned. Default: dropped.
  virtual Task<void> on_file_message(Messenger& m, Peer sender, std::string convo, OrderedJson message);
  // on_transfer_reply: a received "fa" or "fd" for an own file. Default: dropped.
  virtual Task<void> on_transfer_reply(Messenger& m, Peer sender, OrderedJson message);
  // forget_media: drops a deleted media message's transfers and files.
  virtual void forget(Messenger& m, std::string fid);
  // serve_media: answers one request of the media scheme; runs on the
  // blocking pool. Default: 503 with an empty body.
  virtual MediaResponse serve(Messenger& m, const MediaRequest& request);
  // The media pass of the 2-second tick: orphaned transfers dropped, idle
  // ones offered again, the state saved, the hourly clean-up. Default: nothing.
  virtual Task<void> tick(Messenger& m);
  // null (media unavailable) until built.
  OrderedJson snapshot(Messenger& m) override;
};

}  // namespace sorvane
