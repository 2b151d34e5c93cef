#pragma once
// The window's media scheme: serves the finished photos and voice notes of
// stored messages, whole or by byte range, and answers every failure with a
// bare status. Runs on the blocking pool; takes the store lock and then the
// media lock, each for one look-up, and reads the file with neither held.
#include <filesystem>

#include "sorvane/app/messenger/feature_media.h"
#include "sorvane/app/messenger/guarded.h"
#include "sorvane/app/store/store.h"

namespace sorvane {

// Status 404, no headers, no body.
MediaResponse not_found_response();

// One request against the store and media folder of a data folder.
MediaResponse serve_media(Guarded<Db>& store, Guarded<MediaState>& media, const std::filesystem::path& data_dir,
                          const MediaRequest& request);

}  // namespace sorvane
