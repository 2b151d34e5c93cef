/*
 * Runs the periodic media upkeep and builds the media part of the UI snapshot. Each tick drops
 * transfers whose message row is gone or expired. At most once per cleanup interval, it prunes
 * transfers and deletes opened copies not named by any media row. It then resends due chunks to
 * reachable peers and saves the transfer store. Database and media locks are taken in turn, never
 * nested. Fids in hand or just released are shielded from pruning while their rows may still be in
 * flight.
 */
#include "sorvane/app/media/media_upkeep.h"

#include <cmath>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "sorvane/app/media/media_files.h"
#include "sorvane/app/media/transfer_driver.h"
#include "sorvane/app/messenger/messenger.h"
#include "sorvane/core/identity.h"
#include "sorvane/core/transfer.h"

namespace sorvane {

namespace fs = std::filesystem;

namespace {

// A name ending in ".part" is left out of the listing, and a ".gone" name is listed as gone
// without the suffix.
constexpr std::string_view kPart = ".part";
constexpr std::string_view kGone = ".gone";

// Unknown leaves the transfer alone, so a store error never deletes anything.
enum class RowCheck { Keep, Drop, Unknown };

// Whether the transfer of this fid still has a live media message. A store
// that cannot answer says Unknown, never "no such row".
RowCheck check_transfer_row(Db& db, const std::string& fid, std::int64_t now) {
  // Cached: the check runs for every active transfer on every tick.
  CachedStmt cached = db.cached("SELECT kind, expires FROM messages WHERE id=?1");
  // A failed bind is a store error, not a missing row.
  if (!cached || !cached->bind_text(1, fid)) return RowCheck::Unknown;
  Stmt& stmt = *cached;
  switch (stmt.step()) {
    case Stmt::Step::Done:
      // The query ran cleanly and found no row, so the message is truly gone.
      return RowCheck::Drop;
    case Stmt::Step::Error:
      return RowCheck::Unknown;
    case Stmt::Step::Row:
      break;
  }
  const std::string_view kind = stmt.column_text(0);
  // A row that is no longer a media kind, for example one marked deleted, no longer needs its
  // transfer.
  if (kind != "file" && kind != "image" && kind != "voice") return RowCheck::Drop;
  const std::int64_t expires = stmt.column_int(1);
  // Zero or less never expires; expires 5000 at now 5000 is already due.
  if (expires > 0 && expires <= now) return RowCheck::Drop;
  return RowCheck::Keep;
}

// The ids every media file, marker and opened copy may be kept for; none
// when the query failed (an empty answer would condemn every file).
std::optional<std::set<std::string>> referenced_ids(Db& db) {
  // Deleted rows are counted too, so ids of deleted messages stay in the keep set.
  Stmt stmt = db.prepare("SELECT id FROM messages WHERE kind IN ('image','file','voice','deleted')");
  if (!stmt) return std::nullopt;
  std::set<std::string> ids;
  for (;;) {
    const Stmt::Step step = stmt.step();
    if (step == Stmt::Step::Done) return ids;
    if (step == Stmt::Step::Error) return std::nullopt;
    // A non-text id cannot name a file and is skipped.
    if (stmt.column_type(0) != ColumnType::Text) continue;
    ids.emplace(stmt.column_text(0));
  }
}

// The keys of the reachable map that are peer ids.
std::set<std::uint64_t> reachable_ids(Messenger& m) {
  std::set<std::uint64_t> out;
  auto live = live_lock(m);
  // Only 16-character keys that parse as peer ids count; other keys are skipped.
  for (const auto& [key, peer] : live->reachable)
    if (key.size() == 16)
      if (auto id = parse_peer_id(key)) out.insert(*id);
  return out;
}

}  // namespace

Task<void> media_upkeep(Messenger& m) {
  const std::set<std::uint64_t> reachable = reachable_ids(m);

  std::vector<std::string> active;
  std::set<std::string> in_hand;
  {
    auto media = lock_media(m);
    TransferStore* store = media_state(*media, m.dir);
    if (!store) co_return;
    for (const auto& [fid, fraction] : transfer_progress(*store)) active.push_back(fid);
    // Copied so the row checks below run without the media lock.
    in_hand = media->in_hand;
  }

  const std::int64_t now = now_ms(m);
  for (const auto& fid : active) {
    // A fid in hand may not have its row written yet, and the check would wrongly say Drop.
    if (in_hand.contains(fid)) continue;
    RowCheck check = RowCheck::Unknown;
    {
      auto db = db_lock(m);
      check = check_transfer_row(*db, fid, now);
    }
    // Keep and Unknown both leave the transfer as it is.
    if (check == RowCheck::Drop) forget_media(m.media, m.dir, fid);
  }

  const std::uint64_t mnow = media_now(m);
  std::int64_t last_cleanup = 0;
  {
    auto media = lock_media(m);
    last_cleanup = media->last_cleanup;
    // From here on, a row written for a fid in hand may be missing from the
    // id query below; such fids are kept through `released`.
    media->released.clear();
  }
  std::optional<std::set<std::string>> keep;
  // Most ticks skip the full cleanup; keep then stays empty, and pruning and sweeping are skipped.
  if (now - last_cleanup >= kMediaCleanupEveryMs) {
    auto db = db_lock(m);
    keep = referenced_ids(*db);
  }

  TransferActions actions;
  fs::path folder;
  {
    auto media = lock_media(m);
    if (keep) {
      // last_cleanup moves only after a successful query, so a failed one is tried again next
      // tick.
      media->last_cleanup = now;
      media->listing.reset();
    }
    TransferStore* store = media_state(*media, m.dir);
    if (!store) co_return;
    if (keep) {
      // Fids in hand, or released since the clear above, are kept even though the id query may
      // have missed their rows.
      keep->insert(media->in_hand.begin(), media->in_hand.end());
      keep->insert(media->released.begin(), media->released.end());
      prune_transfers(*store, *keep, mnow);
      (void)save_transfers(*store);  // still dirty on failure: tried again below
    }
    // too_long entries whose outgoing transfer has ended are dropped.
    std::erase_if(media->too_long, [&](const std::string& key) { return !store->state.outgoing.contains(key); });
    actions = resend_due(*store, reachable, mnow);
    // Saves again when resending or a failed save left the store dirty.
    if (store->dirty) (void)save_transfers(*store);
    folder = store->dir;
  }
  // Deleting folders happens after the media lock is released.
  if (keep) sweep_open_copies(folder, *keep);
  co_await media_step(m, std::move(actions));
}

void sweep_open_copies(const fs::path& media_folder, const std::set<std::string>& keep) {
  std::vector<fs::path> doomed;
  std::error_code ec;
  // Any iteration error ends the scan quietly; a missing .open folder deletes nothing.
  for (fs::directory_iterator it(media_folder / kOpenFolder, ec), end; !ec && it != end; it.increment(ec)) {
    if (keep.contains(it->path().filename().string())) continue;
    std::error_code kind_ec;
    // Only real directories are removed: plain files and symlinks in .open are left.
    if (it->is_directory(kind_ec) && !it->is_symlink(kind_ec)) doomed.push_back(it->path());
  }
  // Paths are gathered first and removed afterwards, so removals do not disturb the running
  // iterator.
  for (const auto& path : doomed) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
}

MediaListing list_media_folder(const fs::path& media_folder) {
  MediaListing listing;
  std::error_code ec;
  for (fs::directory_iterator it(media_folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Hidden names, the .open folder among them, are not media files.
    if (name.empty() || name.front() == '.') continue;
    if (name.size() >= 5 && name.ends_with(kPart)) continue;
    // "abc.gone" is listed as gone under "abc".
    if (name.size() >= 5 && name.ends_with(kGone)) {
      name.resize(name.size() - kGone.size());
      listing.gone.push_back(std::move(name));
    } else {
      listing.done.push_back(std::move(name));
    }
  }
  // An error mid-scan gives an empty listing rather than a partial one.
  if (ec) return MediaListing{};
  return listing;
}

OrderedJson media_snapshot(Messenger& m) {
  auto media = lock_media(m);
  TransferStore* store = media_state(*media, m.dir);
  // No store means no media section: null.
  if (!store) return nullptr;
  OrderedJson progress = OrderedJson::object();
  for (const auto& [fid, fraction] : transfer_progress(*store))
    progress[fid] = std::isfinite(fraction) ? OrderedJson(fraction) : OrderedJson(nullptr);
  std::set<std::string> waiting;
  for (const std::string& key : media->too_long)
    if (auto it = store->state.outgoing.find(key); it != store->state.outgoing.end()) waiting.insert(it->second.fid);
  // The listing is cached until forget_media or a cleanup resets it.
  if (!media->listing) media->listing = list_media_folder(store->dir);
  OrderedJson section = OrderedJson::object();
  section["progress"] = std::move(progress);
  section["waiting"] = std::vector<std::string>(waiting.begin(), waiting.end());
  section["done"] = media->listing->done;
  section["gone"] = media->listing->gone;
  return section;
}

}  // namespace sorvane
