// The commands on one contact: accept and set_timer.
#include <algorithm>

#include "sorvane/app/commands/contact_bodies.h"
#include "sorvane/app/messenger/chat_rules.h"
#include "sorvane/app/messenger/groups.h"
#include "sorvane/app/messenger/messenger.h"
#include "sorvane/app/messenger/read_state.h"
#include "sorvane/app/messenger/sending.h"
#include "sorvane/app/messenger/wire_message.h"

namespace sorvane {

std::int64_t clamped_timer(std::int64_t secs) { return std::clamp<std::int64_t>(secs, 0, kMaxTimerSeconds); }

Task<Reply> accept_command(std::shared_ptr<Messenger> state, std::string id) {
  Messenger& m = *state;
  // What was read while it was a request: the receipts held back for it.
  std::vector<std::string> read_before;
  {
    auto db = db_lock(m);
    auto row = get_peer(*db, id);
    if (row && !row->accepted) read_before = read_incoming_ids(*db, id);
    (void)set_peer_flag(*db, id, PeerFlag::Accepted, 1);
  }
  // The banner promised the person would learn what was read once accepted.
  if (!read_before.empty() && pref_on(m, kPrefReadReceipts))
    co_await send_read_receipts(m, id, std::move(read_before));
  co_await mark_read(m, std::move(id));
  co_return Reply::null();
}

Task<Reply> set_timer_command(std::shared_ptr<Messenger> state, std::string id, std::int64_t secs) {
  Messenger& m = *state;
  const std::int64_t timer = clamped_timer(secs);
  {
    auto db = db_lock(m);
    (void)set_peer_flag(*db, id, PeerFlag::Timer, timer);
  }
  (void)add_system_line(m, id, "You " + timer_text(timer));
  m.ui->changed();
  WireMessage wire = new_message(m, "timer", "", "");
  wire["x"] = timer;
  // Queued for a peer out of reach, so both sides end with the same timer.
  // Only a person with keys can be told: a group's timer stays here.
  if (!is_group_convo(id) && peer_identity(m, id)) co_await send_json(m, id, std::move(wire));
  co_return Reply::null();
}

}  // namespace sorvane
