// Sealing and sending, the per-peer send queues and the recipients of a
// conversation.
#include "sorvane/app/messenger/sending.h"

#include <algorithm>
#include <utility>

#include "sorvane/app/messenger/messenger.h"
#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/ble/radio.h"
#include "sorvane/core/envelope.h"
#include "sorvane/core/json_read.h"

namespace sorvane {

// Stamps the message with the messenger's clock in milliseconds.
WireMessage new_message(const Messenger& m, std::string_view kind, std::string_view body, std::string_view target,
                        std::optional<std::string_view> id) {
  return new_message(now_ms(m), kind, body, target, id);
}

namespace {

std::optional<Identity> identity_of(std::string_view id, const std::string& name, const std::string& emoji,
                                    const Bytes& pub, const Bytes& card, const Bytes& spki) {
  // A card that verifies but belongs to someone else is not this peer's identity.
  if (auto identity = verify_card_kept(ByteView(card)); identity && peer_id_text(identity->id) == id)
    return identity;
  // Keys without a card count only when they derive the very id they are stored under.
  if (pub.size() != 32 || spki.empty()) return std::nullopt;
  Identity identity;
  std::copy(pub.begin(), pub.end(), identity.pub.begin());
  identity.spki = spki;
  identity.id = peer_id_of(identity.pub, identity.spki);
  if (peer_id_text(identity.id) != id) return std::nullopt;
  identity.name = name;
  identity.emoji = emoji;
  // A peer without a card gets version 0 and the stored row's name and emoji.
  identity.card_version = 0;
  return identity;
}

}  // namespace

std::optional<Identity> peer_identity_of_row(const Peer& row) {
  return identity_of(row.id, row.name, row.emoji, row.pub, row.card, row.spki);
}

// The caller must already hold the database; peer_identity takes the hold itself.
std::optional<Identity> peer_identity_locked(Db& db, std::string_view peer) {
  // Every sealed message asks, so only the identity's columns are read.
  auto keys = get_peer_keys(db, peer);
  if (!keys) return std::nullopt;
  return identity_of(keys->id, keys->name, keys->emoji, keys->pub, keys->card, keys->spki);
}

std::optional<Identity> peer_identity(Messenger& m, std::string_view peer) {
  auto db = db_lock(m);
  return peer_identity_locked(*db, peer);
}

// Gives false when the peer has no usable identity or sealing fails, otherwise the result of the
// send.
Task<bool> seal_and_send(Messenger& m, std::string peer, const WireMessage& message, bool flood) {
  auto identity = peer_identity(m, peer);
  if (!identity) co_return false;
  co_return co_await seal_and_send_to(m, *identity, std::move(peer), message, flood);
}

Task<bool> seal_and_send_to(Messenger& m, const Identity& identity, std::string peer, const WireMessage& message,
                            bool flood) {
  auto envelope = seal_message_text(m.own_identity, identity, json_dump(message));
  if (!envelope) co_return false;
  co_return co_await send_sealed(m, identity, std::move(peer), std::move(*envelope), flood);
}

std::optional<std::string> seal_message_text(const OwnKeys& own, const Identity& identity, std::string_view text) {
  return seal_json(own, identity, as_bytes(text));
}

Task<bool> send_sealed(Messenger& m, const Identity& identity, std::string peer, std::string envelope, bool flood) {
  Bytes payload(envelope.begin(), envelope.end());
  // The request is addressed by the peer's derived id; flood asks the radio to flood when there is
  // no route.
  const bool routed = co_await ble_request(m.ble, std::move(payload), identity.id, flood);
  if (routed) co_return true;
  if (!flood) co_return false;
  // A flood reaches the peer only if it is around; only then does it count as sent.
  const bool listed = live_lock(m)->reachable.contains(peer);
  co_return listed;
}

// A send is tried only for a reachable peer; otherwise, or on failure, the message waits in that
// peer's queue.
Task<void> send_json(Messenger& m, std::string peer, WireMessage message) {
  // The live lock is released before the await and taken again to queue.
  const bool reachable = live_lock(m)->reachable.contains(peer);
  if (reachable) {
    const bool sent = co_await seal_and_send(m, peer, message, true);
    if (sent) co_return;
  }
  auto live = live_lock(m);
  auto& queue = live->send_queue[peer];
  // A full queue drops the new message; deliver_on_contact drains the queue once the peer comes
  // back in reach.
  if (queue.size() < kSendQueueLimit) queue.push_back(std::move(message));
}

Task<void> transmit_message(Messenger& m, std::string convo, Message msg, std::int64_t timer) {
  {
    auto live = live_lock(m);
    const Instant mono = m.time->now();
    // An attempt a minute old counts as none, so older entries can go.
    std::erase_if(live->sent_at, [mono](const auto& e) { return mono >= e.second && mono - e.second >= kSentAtLifetime; });
    live->sent_at[msg.id] = mono;
  }
  const std::int64_t now = now_ms(m);
  bool sent = false;
  if (is_group_convo(convo)) {
    const WireMessage wire = add_group_key(message_json(msg, timer, now), convo);
    const std::vector<std::string> recipients = recipients_of(m, convo);
    // Recipients exclude the user's own id; one successful send is enough to count as sent.
    for (const auto& peer : recipients)
      if (co_await seal_and_send(m, peer, wire, true)) sent = true;
  } else {
    // A wave carries nothing but its id and time.
    const WireMessage wire =
        msg.kind == "wave" ? new_message(now, "wave", "", "", msg.id) : message_json(msg, timer, now);
    sent = co_await seal_and_send(m, convo, wire, true);
  }
  // The status is only ever raised; on failure it stays as it was, yet the window is still told.
  if (sent) {
    auto db = db_lock(m);
    (void)raise_statuses(*db, {msg.id}, kStatusSent, std::nullopt);
  }
  m.ui->changed();
}

WireMessage message_json(const Message& msg, std::int64_t timer, std::int64_t now) {
  // The "here" conversation goes out as "room", every other one as "text".
  const std::string_view word = msg.convo == kHereConvo ? "room" : "text";
  const auto tab = msg.body.find('\t');
  std::string body;
  if (msg.kind == "poll") {
    body = preview_text(msg);
  } else if (msg.kind == "sticker") {
    // A sticker body is split at the tab: "cat\t🐱" sends "🐱" as the body and "cat" as "sk".
    // Without a tab, the default emoji is sent and "sk" takes the whole body.
    body = tab == std::string::npos ? std::string(kDefaultStickerEmoji) : msg.body.substr(tab + 1);
  } else {
    body = msg.body;
  }
  WireMessage wire = new_message(now, word, body, "", msg.id);
  // The timer is sent only when positive.
  if (timer > 0) wire["x"] = static_cast<std::uint64_t>(timer);
  if (msg.kind == "poll") wire["pl"] = msg.body;
  if (msg.kind == "sticker") wire["sk"] = msg.body.substr(0, tab);
  if (msg.reply_to) {
    wire["rp"] = *msg.reply_to;
    // Missing quote fields go out as empty strings.
    wire["rq"] = msg.quote.value_or("");
    wire["ra"] = msg.quote_author.value_or("");
  }
  return wire;
}

// Group conversation ids start with "g:".
bool is_group_convo(std::string_view convo) { return convo.size() > 1 && convo.substr(0, 2) == "g:"; }

// A one-to-one conversation id is its own single recipient; an unknown or inactive group has none.
std::vector<std::string> recipients_of_locked(Db& db, std::string_view own_id, std::string_view convo) {
  if (!is_group_convo(convo)) return {std::string(convo)};
  auto group = get_group(db, convo);
  if (!group || !group->active) return {};
  std::vector<std::string> out;
  for (auto& member : group->members)
    if (member != own_id) out.push_back(std::move(member));
  return out;
}

std::vector<std::string> recipients_of(Messenger& m, std::string_view convo) {
  const std::string own = own_id_text(m);
  auto db = db_lock(m);
  return recipients_of_locked(*db, own, convo);
}

std::vector<std::string> room_recipients_locked(const LiveState& live) {
  std::vector<std::pair<std::string, std::uint8_t>> near;
  for (const auto& [id, peer] : live.reachable)
    if (peer.hops <= kRoomMaxHops) near.emplace_back(id, peer.hops);
  // A stable sort on hops keeps equal-hop peers in id order, so hops a:2, b:1 and c:1 give b, c, a
  // before the cap.
  std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  if (near.size() > kRoomRecipientLimit) near.resize(kRoomRecipientLimit);
  std::vector<std::string> out;
  out.reserve(near.size());
  for (auto& entry : near) out.push_back(std::move(entry.first));
  return out;
}

std::vector<std::string> room_recipients(Messenger& m) {
  auto live = live_lock(m);
  return room_recipients_locked(*live);
}

std::vector<std::string> convo_recipients(Messenger& m, std::string_view convo) {
  // The "here" conversation goes to nearby peers, all others to stored recipients.
  if (convo == kHereConvo) return room_recipients(m);
  return recipients_of(m, convo);
}

WireMessage add_group_key(WireMessage message, std::string_view convo) {
  // The key is the id without its "g:" prefix ("g:abc" gives "abc"); other conversations are left
  // unchanged.
  if (is_group_convo(convo)) message["g"] = std::string(convo.substr(2));
  return message;
}

bool is_group_member_locked(Db& db, std::string_view convo, std::string_view peer) {
  if (!is_group_convo(convo)) return false;
  auto group = get_group(db, convo);
  // An unknown or inactive group has no members; otherwise the peer id must match exactly.
  if (!group || !group->active) return false;
  return std::find(group->members.begin(), group->members.end(), peer) != group->members.end();
}

bool is_group_member(Messenger& m, std::string_view convo, std::string_view peer) {
  auto db = db_lock(m);
  return is_group_member_locked(*db, convo, peer);
}

}  // namespace sorvane
