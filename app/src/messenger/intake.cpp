// The intake of the link layer's events: cards, the badge exchange, file
// chunks and sealed mesh messages.
#include "sorvane/app/messenger/intake.h"

#include <optional>
#include <utility>
#include <vector>

#include "sorvane/app/log_names.h"
#include "sorvane/app/messenger/mesh_messaging.h"
#include "sorvane/app/messenger/messenger.h"
#include "sorvane/app/messenger/sending.h"
#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/core/envelope.h"
#include "sorvane/core/json_read.h"
#include "sorvane/core/log.h"
#include "sorvane/core/random.h"
#include "sorvane/core/transfer.h"

namespace sorvane {

namespace {

// Only these three kinds of message row receive file chunks; takes_chunks turns away every other
// kind.
bool file_kind(std::string_view kind) { return kind == "file" || kind == "image" || kind == "voice"; }

// Forgets the peer's proven badge: out of the badge state, then its officials
// row, with the badges lock let go around the store write.
void forget_official(Messenger& m, std::optional<Guarded<BadgeState>::Lock>& badges, const std::string& id) {
  // erase returns 0 when the peer had no proven badge, and then nothing is written to the store
  // and the caller's lock is never let go.
  if (!(*badges)->officials.erase(id)) return;
  badges.reset();
  m.features.badges->store_official(m, id, std::nullopt);
  // The lock is taken again, so on return the caller's optional holds a lock once more, though the
  // badge state may have changed while it was let go.
  badges.emplace(badges_state(m));
}

}  // namespace

// Shapes 16 random bytes as a version-4 UUID: the version nibble of byte 6 and the variant bits of
// byte 8 are forced, and the 32 hex digits are cut 8-4-4-4-12 into 36 characters.
std::string challenge_text(std::array<std::uint8_t, 16> bytes) {
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  const std::string hex = to_hex(bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

// Judges the peer's badge bundle, challenges a badge not yet proven, and offers our revocation
// lists when the peer's digest differs. Messages are only gathered while the badges lock is held
// and are sent once it is let go, because a lock held across an await can be released on another
// thread, which aborts.
Task<void> badge_exchange(Messenger& m, const Identity& peer) {
  const std::string id = peer_id_text(peer.id);
  std::vector<WireMessage> outgoing;
  {
    // An optional, so that forget_official can drop and retake the lock.
    std::optional<Guarded<BadgeState>::Lock> badges;
    badges.emplace(badges_state(m));
    if (peer.badge_bundle.empty()) {
      forget_official(m, badges, id);
    } else {
      const std::int64_t now_seconds = now_ms(m) / 1000;
      CredentialCheck check = m.features.badges->verify_credential(**badges, peer.badge_bundle, peer.pub,
                                                                   revoked_set((*badges)->crls), now_seconds);
      if (!check) {
        // No text is no verdict: the badge component is not there to judge.
        if (!check.error.empty())
          warn_limited(m, kBadgesLog, "rejected credential", "rejected credential from " + id + ": " + check.error);
        forget_official(m, badges, id);
      } else {
        const std::string& serial = check.badge->serial;
        const Instant now = m.time->now();
        const auto proven = (*badges)->officials.find(id);
        const auto pending = (*badges)->pending.find(id);
        // A send time later than now (the clock went back) also counts as recent, so no second
        // challenge goes out until the clock passes it and kProofWindow has run.
        const bool already_proven = proven != (*badges)->officials.end() && proven->second.serial == serial;
        const bool recently_asked = pending != (*badges)->pending.end() &&
                                    pending->second.badge.serial == serial &&
                                    (now < pending->second.sent || now - pending->second.sent < kProofWindow);
        // The pending entry for this peer is replaced, so only the latest challenge, badge and
        // send time are kept.
        if (!already_proven && !recently_asked) {
          std::array<std::uint8_t, 16> random{};
          os_random_fill(random);
          std::string challenge = challenge_text(random);
          outgoing.push_back(new_message(m, "prove", challenge, ""));
          (*badges)->pending[id] = PendingProof{std::move(challenge), std::move(*check.badge), now};
        }
      }
    }
    const InstalledLists& lists = (*badges)->crls;
    if (!lists.empty()) {
      const auto rh = peer.extra_tags.find("rh");
      // An absent "rh" tag counts as an empty digest.
      const std::string peer_digest = rh == peer.extra_tags.end() ? std::string() : rh->second;
      const std::string own = crl_digest(lists);
      if (peer_digest != own) {
        // The marker ties an offer to both digests, so a change on either side offers the lists
        // again at once; otherwise they are repeated only after kOfferLifetime. operator[]
        // default-builds the entry for a peer not offered before.
        std::string marker = own + peer_digest;
        const Instant now = m.time->now();
        ListOffer& offer = (*badges)->offered[id];
        const bool lapsed = now >= offer.at && now - offer.at >= kOfferLifetime;
        if (offer.marker != marker || lapsed) {
          offer = ListOffer{std::move(marker), now};
          const std::int64_t now_wall = now_ms(m);
          // Each list goes only if, as a crl message, it fits one sealed envelope; larger ones are
          // skipped, not split.
          for (const std::string& text : crl_texts(lists))
            if (list_travels(text, now_wall)) outgoing.push_back(new_message(m, "crl", text, ""));
        }
      }
    }
  }
  // Sent one at a time in the order queued, so a challenge goes before any lists.
  for (auto& message : outgoing) co_await send_json(m, id, std::move(message));
}

// Measures the crl message as it would be sealed at the given time against kMaxEnvelopeText.
bool list_travels(std::string_view text, std::int64_t now) {
  return sealed_json_size(json_dump(new_message(now, "crl", text, "")).size()) <= kMaxEnvelopeText;
}

bool takes_chunks(const Message& row, std::string_view from, std::int64_t now) {
  // Accepts only someone else's file message whose sender is the chunk's sender and which has not
  // expired; expires 0 means it never expires.
  return !row.mine && file_kind(row.kind) && row.sender == from && (row.expires == 0 || now < row.expires);
}

Task<void> take_chunk(Messenger& m, BleEvent::Message payload) {
  // Chunks not addressed to us from this sender are dropped before any store access or decryption.
  if (!chunk_addressed(payload.payload, m.own_identity.id(), payload.from)) co_return;
  const std::string from = peer_id_text(payload.from);
  {
    // Unknown or blocked senders are dropped; the store lock is scoped so it is not held into the
    // later steps.
    auto db = db_lock(m);
    auto row = get_peer(*db, from);
    if (!row || row->blocked) co_return;
  }
  auto identity = peer_identity(m, from);
  if (!identity) co_return;
  auto plaintext = open_binary(m.own_identity, *identity, payload.payload);
  if (!plaintext) co_return;
  auto chunk = parse_chunk(*plaintext);
  if (!chunk) co_return;
  std::optional<Message> row;
  {
    auto db = db_lock(m);
    // The chunk's fid names the message row that the file belongs to.
    row = get_message(*db, chunk->fid);
  }
  if (!row || !takes_chunks(*row, from, now_ms(m))) co_return;
  // Transfer time is the wall clock shifted by the media offset.
  const std::uint64_t t = media_now(m);
  TransferActions actions;
  {
    auto media = lock_media(m);
    TransferStore* store = media_state(*media, m.dir);
    // No store means the media folder could not be made; this chunk is dropped, and media_state
    // tries again on the next call.
    if (!store) co_return;
    actions = m.features.media->accept_chunk(*store, payload.from, *plaintext, t);
  }
  // The actions run after the media lock is let go, since step is awaited.
  co_await m.features.media->step(m, std::move(actions));
  m.ui->changed();
}

Task<void> take_envelope(Messenger& m, BleEvent::Message payload) {
  // Envelopes not addressed to our id are dropped before any store lookup.
  auto addressed = addressed_envelope(payload.payload, own_id_text(m));
  if (!addressed) co_return;
  const std::string& from = addressed->from;
  std::optional<Peer> sender;
  {
    auto db = db_lock(m);
    sender = get_peer(*db, from);
  }
  if (!sender || sender->blocked) co_return;
  auto identity = peer_identity_of_row(*sender);
  if (!identity) co_return;
  auto plaintext = open_json(m.own_identity, *identity, addressed->fields());
  if (!plaintext) {
    warn_limited(m, kMessengerLog, "undecryptable", "undecryptable packet from " + from);
    co_return;
  }
  auto message = opened_object(*plaintext);
  if (!message) co_return;
  // The sender row is moved into handle_message once its identity has been taken from it.
  co_await handle_message(m, std::move(*sender), std::move(*message));
  m.ui->changed();
}

// ---- MeshMessaging

Task<void> MeshMessaging::handle_card(Messenger& m, Identity identity, Bytes card) {
  if (!store_heard_card(m, identity, std::move(card))) co_return;
  co_await badge_exchange(m, identity);
}

Task<void> MeshMessaging::handle_payload(Messenger& m, BleEvent::Message payload) {
  // The first byte tells a binary chunk from an envelope; an empty payload takes the envelope
  // path, where addressed_envelope judges it.
  if (!payload.payload.empty() && payload.payload[0] == kBinaryEnvelopeTag)
    co_await take_chunk(m, std::move(payload));
  else
    co_await take_envelope(m, std::move(payload));
}

}  // namespace sorvane
