/*
 * Maps a stored media message to its file on disk, forgets a file's transfer and opened copy, and
 * words the chat preview for a media message. media_file reads the message under the database lock
 * and releases it before taking the media lock. So the two locks are never held together.
 * forget_media clears the cached folder listing, the transfer record and the opened-copy folder
 * under .open. forget_if_media passes the message id as the fid.
 */
#include "sorvane/app/media/media_files.h"

#include <system_error>

#include "sorvane/core/media_names.h"
#include "sorvane/core/transfer.h"

namespace sorvane {

namespace fs = std::filesystem;

namespace {

constexpr const char* kGone = "That file is gone";
constexpr const char* kNotYet = "The file hasn't arrived yet";

// A fid that names exactly one folder inside .open: not empty, no separator,
// no dot (so neither "." nor ".."), and no NUL, which would end the path early
// and name .open itself.
bool names_one_open_folder(std::string_view fid) {
  // The four-character view keeps the NUL inside the set; a plain literal would end at the NUL.
  // "abc" passes, while "a/b", "x.y" and "" are refused.
  return !fid.empty() && fid.find_first_of(std::string_view("./\\\0", 4)) == std::string_view::npos;
}

}  // namespace

Result<MediaFile> media_file(Guarded<Db>& store, Guarded<MediaState>& media, const fs::path& data_dir,
                             std::string_view id) {
  std::optional<Message> message;
  {
    auto db = store.lock();
    message = get_message(*db, id);
  }
  // A missing row, a non-media kind or unreadable metadata all read as gone to the caller.
  if (!message || !is_media_kind(message->kind)) return Error{kGone};
  auto meta = read_meta(message->body);
  if (!meta) return Error{kGone};
  fs::path folder;
  {
    auto locked = media.lock();
    TransferStore* state = media_state(*locked, data_dir);
    if (state == nullptr) return Error{kGone};
    // A missing transfer store means gone, but a known file not yet complete means not yet, so the
    // caller can tell waiting from lost.
    if (!media_file_ready(state->dir, meta->fid)) return Error{kNotYet};
    folder = state->dir;
  }
  std::string name = meta->name;
  // An image name without a dot gets a type suffix, so "photo" becomes "photo.webp" while
  // "photo.jpg" stays as it is.
  if (message->kind == "image" && name.find('.') == std::string::npos) name += ".webp";
  return MediaFile{folder / meta->fid, std::move(name)};
}

void forget_media(Guarded<MediaState>& media, const fs::path& data_dir, std::string_view fid) {
  auto locked = media.lock();
  // Dropping the cached listing makes the next snapshot rescan the folder instead of showing the
  // forgotten file.
  locked->listing.reset();
  if (TransferStore* state = media_state(*locked, data_dir)) forget_transfer(*state, fid);
  if (names_one_open_folder(fid)) {
    std::error_code ec;
    // Errors land in ec and are ignored, so a copy that was never opened costs nothing.
    fs::remove_all(data_dir / kMediaFolder / kOpenFolder / fs::path(std::string(fid)), ec);
  }
}

void forget_if_media(Guarded<MediaState>& media, const fs::path& data_dir, const Message& message) {
  if (is_media_kind(message.kind)) forget_media(media, data_dir, message.id);
}

std::string media_preview_text(std::string_view kind, const Meta& meta) {
  if (kind == "image") return "Photo";
  if (kind == "voice") {
    // dur is in milliseconds: 125000 gives 2 minutes and 5 seconds, shown as "2:05" after the pad
    // below.
    const std::int64_t minutes = meta.dur / 60'000;
    const std::int64_t seconds = (meta.dur / 1'000) % 60;
    std::string secs = std::to_string(seconds);
    if (secs.size() < 2) secs.insert(0, "0");
    return "Voice message (" + std::to_string(minutes) + ":" + secs + ")";
  }
  return meta.name;
}

}  // namespace sorvane
