// The window's small settings changes, and erasing everything.
#include <algorithm>
#include <array>
#include <optional>

#include "sorvane/app/commands/inline_bodies.h"
#include "sorvane/app/log_names.h"
#include "sorvane/app/messenger/own_card.h"
#include "sorvane/app/messenger/wipe.h"
#include "sorvane/app/store/store.h"
#include "sorvane/core/log.h"

namespace sorvane {

namespace {

constexpr std::string_view kSetPrefSql =
    "INSERT INTO prefs(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value";
constexpr std::string_view kClearChatSql = "DELETE FROM messages WHERE convo=?1";

// The flags the window sets through set_flag; blocking has a command of its own.
constexpr std::array<std::string_view, 3> kWindowFlags = {"archived", "verified", "pinned"};

// A failed write changes nothing the window shows; it is only logged.
void log_write_failure(std::string_view command, std::string_view what) {
  logger(kAppLog)->warn("{}: the store did not take the change: {}", command, what);
}

// Runs a cached write statement whose parameters `bind` sets; SQLite's message when it fails.
template <class Bind>
std::optional<std::string> run_write(Db& db, std::string_view sql, Bind&& bind) {
  CachedStmt stmt = db.cached(sql);
  if (!stmt || !bind(*stmt) || stmt->step() != Stmt::Step::Done) return db.last_message();
  return std::nullopt;
}

}  // namespace

Reply set_pref_command(Messenger& m, std::string key, std::string value) {
  if (!pref_settable(key, value)) return Reply::null();
  {
    auto db = db_lock(m);
    if (auto failed = run_write(*db, kSetPrefSql, [&](Stmt& s) { return s.bind_text(1, key) && s.bind_text(2, value); }))
      log_write_failure("set_pref", *failed);
  }
  m.ui->changed();
  return Reply::null();
}

Reply set_flag_command(Messenger& m, std::string id, std::string flag, bool value) {
  if (std::find(kWindowFlags.begin(), kWindowFlags.end(), flag) == kWindowFlags.end()) return Reply::null();
  {
    auto db = db_lock(m);
    if (auto done = set_peer_flag(*db, id, *peer_flag_named(flag), value ? 1 : 0); !done)
      log_write_failure("set_flag", done.error());
  }
  m.ui->changed();
  return Reply::null();
}

Reply set_profile_command(Messenger& m, CardFields me) {
  save_profile(m, std::move(me));
  return Reply::null();
}

Reply block_command(Messenger& m, std::string id, bool blocked) {
  {
    auto db = db_lock(m);
    if (auto done = set_peer_flag(*db, id, PeerFlag::Blocked, blocked ? 1 : 0); !done)
      log_write_failure("block", done.error());
  }
  // The entry comes back with the link layer's next report while the peer stays in range.
  if (blocked) live_lock(m)->reachable.erase(id);
  m.ui->changed();
  return Reply::null();
}

Reply clear_chat_command(Messenger& m, std::string id) {
  {
    auto db = db_lock(m);
    if (auto failed = run_write(*db, kClearChatSql, [&](Stmt& s) { return s.bind_text(1, id); }))
      log_write_failure("clear_chat", *failed);
  }
  m.ui->changed();
  return Reply::null();
}

Reply wipe_command(Messenger& m) {
  wipe(m);
  return Reply::never();
}

}  // namespace sorvane
