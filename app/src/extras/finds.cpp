// Find my friend: the window's three actions and the four message kinds.
#include <utility>

#include "extras_internal.h"
#include "sorvane/app/extras/extras.h"
#include "sorvane/app/messenger/messenger.h"
#include "sorvane/app/messenger/sending.h"
#include "sorvane/app/messenger/wire_message.h"

namespace sorvane {

namespace {

// A contact qualifies only if it has a stored row that is accepted and not blocked. The db lock is
// released before the check.
bool may_be_found(Messenger& m, const std::string& id) {
  std::optional<Peer> row;
  {
    auto db = db_lock(m);
    row = get_peer(*db, id);
  }
  // A group's display row may well be accepted; a group is nobody to find.
  return row && row->accepted && !row->blocked && !id.starts_with("g:");
}

}  // namespace

Task<ExtAnswer> find_ask(Messenger& m, std::string id) {
  if (!may_be_found(m, id)) co_return Error{kFindNotAccepted};
  bool sharing = false;
  {
    auto extras = extras_state(m);
    auto it = extras->finds.find(id);
    // Only a window that is still open counts as sharing. An entry that is merely asked, incoming
    // or declined gets replaced below.
    sharing = it != extras->finds.end() && it->second.until > now_ms(m);
  }
  // The contact already shares: nothing to ask.
  if (sharing) co_return OrderedJson(nullptr);
  {
    auto extras = extras_state(m);
    FindEntry entry;
    entry.asked = true;
    // This overwrites any earlier entry, which clears the declined flag and note from a previous
    // refusal.
    extras->finds[id] = entry;
  }
  WireMessage ask = new_message(m, "find", "", "");
  // The send runs after the extras lock is released, because it suspends.
  co_await send_json(m, id, std::move(ask));
  m.ui->changed();
  co_return OrderedJson(nullptr);
}

Task<ExtAnswer> find_answer(Messenger& m, std::string id, bool allow, std::string note) {
  if (allow) {
    const std::int64_t until = now_ms(m) + kFindWindowMs;
    {
      auto extras = extras_state(m);
      FindEntry entry;
      entry.until = until;
      entry.asked = true;
      // allowed marks this side as the sharer, so receive_findok ignores a findok for this entry.
      entry.allowed = true;
      extras->finds[id] = entry;
    }
    WireMessage ok = new_message(m, "findok", "", "");
    // "x" carries the absolute end time, which the receiver clamps to its own clock.
    ok["x"] = until;
    co_await send_json(m, id, std::move(ok));
    prune_finds(m);
  } else {
    extras_state(m)->finds.erase(id);
    // The note is trimmed and clipped to kFindNoteChars characters, then sent as the message body.
    const std::string b = clip_chars(trim_unicode(note), kFindNoteChars);
    WireMessage no = new_message(m, "findno", b, "");
    co_await send_json(m, id, std::move(no));
  }
  m.ui->changed();
  co_return OrderedJson(nullptr);
}

Task<ExtAnswer> find_stop(Messenger& m, std::string id) {
  // findend is sent only when an entry existed, so a repeated stop sends nothing.
  const bool removed = extras_state(m)->finds.erase(id) > 0;
  if (removed) {
    WireMessage end = new_message(m, "findend", "", "");
    co_await send_json(m, id, std::move(end));
  }
  prune_finds(m);
  m.ui->changed();
  co_return OrderedJson(nullptr);
}

void receive_find(Messenger& m, const Peer& sender, const OrderedJson& message) {
  // Only accepted contacts may ask, and never inside a group.
  if (!json_str_or_empty(message, "g").empty() || !sender.accepted) return;
  {
    auto extras = extras_state(m);
    FindEntry entry;
    entry.incoming = true;
    // This replaces whatever entry the sender had, including an open window.
    extras->finds[sender.id] = entry;
  }
  if (pref_on(m, "notifications")) m.ui->notify(sender.name, kFindNotice);
}

void receive_findok(Messenger& m, const Peer& sender, const OrderedJson& message) {
  const std::int64_t now = now_ms(m);
  auto x = message.find("x");
  const std::int64_t asked_until = x == message.end() ? 0 : json_integer(*x).value_or(0);
  // The window never ends before now or later than now + kFindWindowMs. For example, with now =
  // 1000 a missing "x" reads 0 and clamps to 1000, a window that is already over, while a
  // far-future "x" clamps to 1000 + kFindWindowMs.
  const std::int64_t until = clamp_ms(asked_until, now, now + kFindWindowMs);
  {
    auto extras = extras_state(m);
    auto it = extras->finds.find(sender.id);
    // Only the side that asked takes a window: an acceptance of a find this
    // installation allowed would let the asker renew its own sharing.
    if (it != extras->finds.end() && it->second.asked && !it->second.allowed) {
      it->second.until = until;
      it->second.accepted_at = now;
    }
  }
  prune_finds(m);
}

void receive_findno(Messenger& m, const Peer& sender, const OrderedJson& message) {
  auto extras = extras_state(m);
  auto it = extras->finds.find(sender.id);
  // A findno for a find this side never asked is ignored.
  if (it == extras->finds.end() || !it->second.asked) return;
  it->second.declined = true;
  // The note is clipped again on receipt, whatever length the sender used.
  it->second.note = clip_chars(json_str_or_empty(message, "b"), kFindNoteChars);
}

void receive_findend(Messenger& m, const Peer& sender) {
  extras_state(m)->finds.erase(sender.id);
  prune_finds(m);
}

}  // namespace sorvane
