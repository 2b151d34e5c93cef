#pragma once
// Small services over the media folder that the media actions, the incoming
// media traffic, the upkeep and messaging share: finding the finished file of
// a media message, forgetting a file when its message goes, and the one-line
// text that stands for a media message.
//
// They take the store and the media state behind their locks and the data
// folder, not the whole application state, and take each lock for one step:
// never both at once, never across a wait. Any thread.
#include <filesystem>
#include <string>
#include <string_view>

#include "sorvane/app/messenger/feature_media.h"
#include "sorvane/app/messenger/guarded.h"
#include "sorvane/app/store/store.h"
#include "sorvane/core/meta.h"
#include "sorvane/core/result.h"

namespace sorvane {

struct MediaFile {
  std::filesystem::path path;  // the finished file in the media folder
  std::string name;            // the name to show and save it under
};

// The finished file of the media message with this id. Fails with "That file
// is gone" (no such message, not a media kind, a body that is no file
// metadata, no media folder) or "The file hasn't arrived yet".
Result<MediaFile> media_file(Guarded<Db>& store, Guarded<MediaState>& media, const std::filesystem::path& data_dir,
                             std::string_view id);

// Drops a media file whose message went: under the media lock, the cached
// listing, then the fid's transfers and files (a gone marker stays; a
// malformed fid changes nothing there), then its folder of opened copies
// (a fid that could name another folder, such as "", "..", or one holding a
// "/", "\" or NUL, is left alone). Never fails.
void forget_media(Guarded<MediaState>& media, const std::filesystem::path& data_dir, std::string_view fid);
// forget_media of the message's id when its kind is a media kind.
void forget_if_media(Guarded<MediaState>& media, const std::filesystem::path& data_dir, const Message& message);

// "Photo"; "Voice message (m:ss)"; else the file's name.
std::string media_preview_text(std::string_view kind, const Meta& meta);

}  // namespace sorvane
