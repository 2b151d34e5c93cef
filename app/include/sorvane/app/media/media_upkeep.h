#pragma once
// What the media module does without being asked by a message: the media
// pass of the 2-second tick, and the media section of the snapshot.
//
// The pass keeps the transfer state and the media folder in step with the
// messages table. Every tick: a transfer whose message went (no row, deleted
// for everyone, expired) is forgotten; an own file idle for more than 8 s is
// offered again to its peer when that peer is in reach (so one that waits for
// a link large enough to carry its chunks goes within that time of one
// appearing); the state file is written when something changed. Once an hour (and at the first tick of a
// run): transfer records, files and opened copies that no media message
// refers to go, and removal markers older than seven days.
//
// A store that cannot answer never counts as "no such message": a failed
// lookup keeps that transfer for this tick, a failed id query postpones the
// clean-up to the next tick. Fids in hand (a row about to be written) count
// as referenced.
#include <filesystem>
#include <set>
#include <string>

#include "sorvane/app/messenger/feature_media.h"
#include "sorvane/core/json_read.h"
#include "sorvane/core/task.h"

namespace sorvane {

struct Messenger;

inline constexpr std::int64_t kMediaCleanupEveryMs = 3'600'000;

// The media pass; the caller holds no lock. Ends at once (after the warning
// media_state logs) when the media folder cannot be used.
Task<void> media_upkeep(Messenger& m);

// Removes every folder inside <media>/.open whose name is not among keep;
// plain files there, and anything that cannot be removed, stay.
void sweep_open_copies(const std::filesystem::path& media_folder, const std::set<std::string>& keep);

// The media folder as the snapshot shows it: finished files and removal
// markers (without ".gone"), in the folder's order; names beginning with "."
// and partial files are left out. A folder that cannot be listed gives two
// empty lists.
MediaListing list_media_folder(const std::filesystem::path& media_folder);

// Snapshot.ext.media: {"progress": {fid: fraction}, "waiting": [...],
// "done": [...], "gone": [...]}, or null when the media folder cannot be
// used. Progress keys come in ascending order; a fraction that is not finite
// shows as null. Waiting lists, in ascending order, the own files with an
// open transfer whose chunks the link of its route cannot frame. The
// listing is cached in the media state until the folder changes.
OrderedJson media_snapshot(Messenger& m);

}  // namespace sorvane
