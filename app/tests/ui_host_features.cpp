/*
 * Writes the feature modules' share of a test host seed into a live Messenger through each
 * module's own operations. apply_feature_seed works out the seed's now and a Signers lookup, then
 * writes the posts (with the clock held), the badges, the extras and the chess players, and
 * finally signals the UI once. Every name in the seed ("me" or a peer key) is turned into signing
 * keys by Signers. Any malformed part throws SeedError with a place such as "post 2 answer 1".
 * HostIssuer keeps its kit behind a pointer and makes its issuer on the first bundle only.
 */
#include "ui_host_features.h"

#include <cstdio>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "sorvane/app/badges/badges.h"
#include "sorvane/app/extras/extras.h"
#include "sorvane/app/games/game_tags.h"
#include "sorvane/app/messenger/feature_board.h"
#include "sorvane/app/messenger/feature_extras.h"
#include "sorvane/app/messenger/profile.h"
#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/app/store/store.h"
#include "sorvane/app/store/store_extras.h"
#include "sorvane/core/base64.h"
#include "sorvane/core/board.h"
#include "sorvane/core/identity.h"
#include "sorvane/core/json_read.h"
#include "sorvane/testing/official_kit.h"

namespace sorvane {

using nlohmann::json;

// The kit, the issuer made lazily by bundle(), and the kit's anchors copied once at construction.
struct HostIssuer::Kit {
  testing_support::IssuerKit kit;
  testing_support::IssuerKit::Issuer issuer;
  TrustAnchors anchors;
};

// Anchors are copied here so anchors() always hands back the same object, before any issuer
// exists.
HostIssuer::HostIssuer() : kit_(std::make_unique<Kit>()) { kit_->anchors = kit_->kit.anchors(); }
HostIssuer::~HostIssuer() = default;

const TrustAnchors& HostIssuer::anchors() const { return kit_->anchors; }

// Each bundle is valid from one day before now_seconds to 30 days after it. Only the first call
// decides the issuer's own window, which ends 90 days after that first now.
std::string HostIssuer::bundle(ByteView account, const std::string& name, const std::string& role,
                               std::int64_t now_seconds, const std::string& serial) const {
  using testing_support::IssuerKit;
  // The kit's own issuer is current around its fixed instant; the host's
  // clock is elsewhere, so every window is laid around the host's now.
  const testing_support::Entries times{{"iat", std::to_string(now_seconds - IssuerKit::kDay)},
                                       {"exp", std::to_string(now_seconds + 30 * IssuerKit::kDay)}};
  // The issuer outlives every credential it signs later in the run.
  if (kit_->issuer.chain.empty())
    kit_->issuer = kit_->kit.first_level(
        testing_support::with(times, "exp", std::to_string(now_seconds + 90 * IssuerKit::kDay)), "host-issuer");
  return IssuerKit::bundle(kit_->issuer, account,
                           testing_support::with(times, {{"name", name}, {"role", role}}), serial);
}

// Before any bundle there is no issuer to sign a list, so the result is empty.
std::string HostIssuer::revocation(const std::string& ver, const std::string& revoked) const {
  if (kit_->issuer.chain.empty()) return {};
  return testing_support::IssuerKit::issuer_list(kit_->issuer, ver, revoked);
}

namespace {

// Milliseconds per minute: seed minutes are scaled by this, so "at": -5 becomes now - 300000.
constexpr std::int64_t kMinute = 60'000;

// Every seed error carries its place as a prefix, for example "post 1: not an object".
[[noreturn]] void fail(const std::string& where, const std::string& what) { throw SeedError(where + ": " + what); }

// A missing or null key gives the fallback; any other non-text value throws, so "from": 3 fails
// with "\"from\" is not a text".
std::string text_at(const json& o, const char* key, const std::string& where, std::string fallback = {}) {
  if (!o.contains(key) || o[key].is_null()) return fallback;
  if (!o[key].is_string()) fail(where, std::string("\"") + key + "\" is not a text");
  return o[key].get<std::string>();
}

// Any number is accepted, fractions included: 1.5 minutes scales to 90000 ms.
double minutes_at(const json& o, const char* key, const std::string& where, double fallback) {
  if (!o.contains(key) || o[key].is_null()) return fallback;
  if (!o[key].is_number()) fail(where, std::string("\"") + key + "\" is not minutes");
  return o[key].get<double>();
}

// Only a real true counts; 1, "yes" or a missing key all read as false, and none of them throws.
bool flag_at(const json& o, const char* key) { return o.contains(key) && o[key].is_boolean() && o[key].get<bool>(); }

// An absent or null list gives a shared static empty array, so callers can loop over the result
// without checking for it.
const json& list_at(const json& seed, const char* key) {
  static const json empty = json::array();
  if (!seed.contains(key) || seed[key].is_null()) return empty;
  if (!seed[key].is_array()) fail(key, "not a list");
  return seed[key];
}

// Resolves seed names to keys: "me" is the own identity, and anything else must match a seeded
// peer's key. The first match wins, and an unknown name throws.
struct Signers {
  Messenger& m;
  const std::vector<SeededPeer>& peers;

  const OwnKeys& keys(const std::string& who, const std::string& where) const {
    if (who == "me") return m.own_identity;
    for (const auto& p : peers)
      if (p.key == who) return *p.keys;
    fail(where, "nobody called \"" + who + "\"");
  }
  std::string id(const std::string& who, const std::string& where) const { return peer_id_text(keys(who, where).id()); }
};

// A record as the author's device writes it: id, a, x, s, ts, exp first,
// then the rest, signed over its compact text.
std::string signed_record(const OwnKeys& keys, const std::string& record_id, std::int64_t ts, std::int64_t exp,
                          const OrderedJson& more) {
  // The signature covers the compact text of this ordered object, so the fixed fields are set
  // first and the extra keys follow in their given order.
  OrderedJson o = OrderedJson::object();
  o["id"] = record_id;
  o["a"] = peer_id_text(keys.id());
  o["x"] = base64_encode(ByteView(keys.pub().data(), keys.pub().size()));
  o["s"] = base64_encode(keys.spki());
  o["ts"] = ts;
  o["exp"] = exp;
  for (const auto& [k, v] : more.items()) o[k] = v;
  const std::string text = json_dump(o);
  return wire_record_text(text, base64_encode(keys.sign(as_bytes(text))));
}

// Record ids the same every run, so a test can name them.
std::string record_id(std::size_t post, std::size_t answer) {
  // Five fixed characters, five and six hex digits, and a NUL make 17 bytes. Post 2 gets
  // "b0a4d00002000000"; its first answer ends in "000001".
  char buf[17];
  std::snprintf(buf, sizeof buf, "b0a4d%05zx%06zx", post, answer);
  return buf;
}

void seed_posts(Messenger& m, HostTimebase& clock, std::int64_t now, const json& seed, const Signers& signers) {
  // Counts posts from 1. The same number feeds the error place and the record id.
  std::size_t n = 0;
  for (const auto& p : list_at(seed, "posts")) {
    ++n;
    const std::string where = "post " + std::to_string(n);
    if (!p.is_object()) fail(where, "not an object");
    const std::string id = record_id(n, 0);
    // The post time is now plus `at` minutes: "at": -10 gives now - 600000.
    const std::int64_t ts = now + static_cast<std::int64_t>(minutes_at(p, "at", where, 0) * kMinute);
    // Expiry counts from the post's own time, with 60 minutes of life when none is given.
    const std::int64_t exp = ts + static_cast<std::int64_t>(minutes_at(p, "life", where, 60) * kMinute);
    OrderedJson more = OrderedJson::object();
    // The keys the seed itself uses are left out. Every other key is copied through its text into
    // the ordered form that gets signed.
    for (const auto& [k, v] : p.items()) {
      if (k == "from" || k == "at" || k == "life" || k == "answers") continue;
      more[k] = OrderedJson::parse(v.dump());
    }
    // The post goes in first and its answers after it, so the board holds the post before any
    // answer that refers to it through "re".
    std::vector<std::pair<std::string, std::string>> records;  // wire text, author
    const std::string from = text_at(p, "from", where, "me");
    records.emplace_back(signed_record(signers.keys(from, where), id, ts, exp, more), signers.id(from, where));
    std::size_t a = 0;
    for (const auto& ans : p.contains("answers") ? p["answers"] : json::array()) {
      ++a;
      const std::string place = where + " answer " + std::to_string(a);
      const std::string by = text_at(ans, "from", place, "me");
      const std::int64_t at = now + static_cast<std::int64_t>(minutes_at(ans, "at", place, 0) * kMinute);
      // The answer's keys come in the order the respond action writes them.
      OrderedJson o = OrderedJson::object();
      const OwnKeys& keys = signers.keys(by, place);
      o["id"] = record_id(n, a);
      o["a"] = peer_id_text(keys.id());
      o["x"] = base64_encode(ByteView(keys.pub().data(), keys.pub().size()));
      o["s"] = base64_encode(keys.spki());
      o["re"] = id;
      // Missing "ch" means choice 0. The answer takes the post's expiry, not one of its own.
      o["ch"] = ans.value("ch", 0);
      o["ts"] = at;
      o["exp"] = exp;
      const std::string text = json_dump(o);
      records.emplace_back(wire_record_text(text, base64_encode(keys.sign(as_bytes(text)))), signers.id(by, place));
    }
    // The clock is held at the seed's now, the same instant given to accept_wire_record below.
    clock.hold(now);
    // One board lock covers all the records of this post.
    auto board = lock_board(m);
    for (const auto& [wire, author] : records) {
      auto result = accept_wire_record(*board->board, *parse_peer_id(author), wire, now, {}, {});
      if (auto* refusal = std::get_if<BoardRefusal>(&result))
        fail(where, "the board refused it: " + std::string(board_refusal_name(*refusal)));
    }
    // Marked once per post, after all of its records are in.
    board->dirty = true;
  }
}

// The peer's card again, a version up, carrying the badge as its holder's card does.
std::string card_with_badge(Messenger& m, const SeededPeer& peer, const std::string& bundle, const std::string& name) {
  // The stored row is read in its own block, so the database lock is released before the card is
  // signed.
  std::optional<Peer> row;
  {
    auto db = db_lock(m);
    row = get_peer(*db, peer_id_text(peer.keys->id()));
  }
  if (!row) fail("official " + peer.key, "not stored");
  CardFields profile{row->name, row->emoji, row->color, row->status, row->gender, row->interests, true};
  OrderedJson fields = OrderedJson::object();
  fields["cr"] = bundle;
  fields["n"] = clip_chars(name, 32);
  // Version 2 of the card, with the bundle under "cr" and the official name clipped to 32
  // characters.
  return sign_card(*peer.keys, card_body(peer.keys->pub(), peer.keys->spki(), profile, fields, 2));
}

void seed_badges(Messenger& m, std::int64_t now, const json& seed, std::vector<SeededPeer>& peers,
                 const Signers& signers, const HostIssuer& issuer,
                 boost::asio::any_io_executor runtime) {
  const json& officials = list_at(seed, "officials");
  const bool own = seed.contains("badge") && !seed["badge"].is_null();
  // With neither officials nor an own badge, the badge state is left alone.
  if (officials.empty() && !own) return;
  // Storing and importing need the program's Badges type, so any other badge module stops the
  // seed.
  auto badges = std::dynamic_pointer_cast<Badges>(m.features.badges);
  if (!badges) fail("badge", "the host's badge module is not the program's");
  { auto state = badges_state(m); }  // the officials table exists from here on
  std::size_t n = 0;
  for (const auto& o : officials) {
    const std::string where = "official " + std::to_string(++n);
    const std::string with = text_at(o, "with", where);
    const OwnKeys& keys = signers.keys(with, where);
    // The seed's now is in milliseconds, so it is divided by 1000 for the issuer. Serials run
    // "official-1", "official-2" and so on.
    const std::string bundle = issuer.bundle(ByteView(keys.pub().data(), keys.pub().size()), text_at(o, "name", where),
                                             text_at(o, "role", where, "Official"), now / 1000,
                                             "official-" + std::to_string(n));
    // A bundle the module would drop at load says why here instead.
    if (auto check = verify_credential(bundle, ByteView(keys.pub().data(), keys.pub().size()), RevokedSet{}, now / 1000,
                                       issuer.anchors());
        !check)
      fail(where, "its credential does not verify: " + check.error);
    m.features.badges->store_official(m, peer_id_text(keys.id()), bundle);
    // Every peer with that key gets its outgoing card replaced by the badged one.
    for (auto& p : peers)
      if (p.key == with) p.card = card_with_badge(m, p, bundle, text_at(o, "name", where));
  }
  // Loaded again from the table, each bundle checked as at start-up.
  *badges_state(m) = BadgeState{};
  { auto state = badges_state(m); }
  if (!own) return;
  const json& b = seed["badge"];
  const std::string text = issuer.bundle(ByteView(m.own_identity.pub().data(), m.own_identity.pub().size()),
                                         text_at(b, "name", "badge"), text_at(b, "role", "badge", "Official"),
                                         now / 1000, "own-badge");
  // The import coroutine runs on `runtime` while this thread blocks on the future. The executor
  // must therefore be driven by another thread, and the lambda's reference captures stay valid
  // only because of that wait.
  std::promise<BadgeImportResult> done;
  auto import = [&]() -> Task<void> {
    done.set_value(co_await badges->import_credential(m, text, Badges::Origin::Paste));
  };
  boost::asio::co_spawn(runtime, import, boost::asio::detached);
  const BadgeImportResult result = done.get_future().get();
  if (!result.ok) fail("badge", "not installed: " + result.msg);
}

// Chess players: their cards signed again carrying the game tags, as an
// installation with games sends them.
void seed_players(Messenger& m, const json& seed, std::vector<SeededPeer>& peers) {
  // Each entry must be a text that names a seeded peer. If several peers share the key, the last
  // one is used.
  for (const auto& key : list_at(seed, "players")) {
    if (!key.is_string()) fail("players", "not a list of keys");
    SeededPeer* peer = nullptr;
    for (auto& p : peers)
      if (p.key == key.get<std::string>()) peer = &p;
    if (!peer) fail("players", "nobody called " + key.get<std::string>());
    std::optional<Peer> row;
    {
      auto db = db_lock(m);
      row = get_peer(*db, peer_id_text(peer->keys->id()));
    }
    if (!row) fail("player " + peer->key, "not stored");
    CardFields profile{row->name, row->emoji, row->color, row->status, row->gender, row->interests, true};
    OrderedJson fields = OrderedJson::object();
    // This runs after seed_badges, so a peer that is both official and player ends up with a card
    // that holds only the game tags.
    insert_game_tags(fields);
    peer->card = sign_card(*peer->keys, card_body(peer->keys->pub(), peer->keys->spki(), profile, fields, 2));
  }
}

void seed_extras(Messenger& m, std::int64_t now, const json& seed, const Signers& signers) {
  // An absent or null time gives 0; otherwise the value is now plus that many minutes.
  auto at = [&](const json& o, const char* key, const std::string& where) {
    return o.contains(key) && !o[key].is_null()
               ? now + static_cast<std::int64_t>(minutes_at(o, key, where, 0) * kMinute)
               : std::int64_t{0};
  };
  {
    // The extras lock lives only in this block, so it is released before the database lock below.
    auto extras = extras_state(m);  // makes the tables
    for (const auto& f : list_at(seed, "finds")) {
      const std::string with = text_at(f, "with", "finds");
      FindEntry entry;
      entry.note = text_at(f, "note", "finds");
      entry.until = at(f, "until", "finds");
      entry.accepted_at = at(f, "accepted", "finds");
      entry.incoming = flag_at(f, "incoming");
      // An allowed entry is always also marked as asked.
      entry.asked = flag_at(f, "asked") || flag_at(f, "allowed");
      entry.allowed = flag_at(f, "allowed");
      entry.declined = flag_at(f, "declined");
      // Entries are keyed by peer id, so a second find for the same peer replaces the first.
      extras->finds[signers.id(with, "finds")] = entry;
    }
  }
  // One database lock covers both the crossed paths and the carried packets.
  auto db = db_lock(m);
  for (const auto& c : list_at(seed, "crossed")) {
    const std::string with = signers.id(text_at(c, "with", "crossed"), "crossed");
    for (const auto& t : c.contains("at") ? c["at"] : json::array()) {
      if (!t.is_number()) fail("crossed", "\"at\" holds minutes");
      // Each listed instant is recorded as its own sighting; the join and keep constants decide
      // how the sightings are grouped.
      record_encounters(*db, {with}, now + static_cast<std::int64_t>(t.get<double>() * kMinute), kEncounterJoinMs,
                        kEncounterKeepMs);
    }
  }
  std::size_t n = 0;
  for (const auto& c : list_at(seed, "carrying")) {
    const std::string dst = signers.id(text_at(c, "for", "carrying"), "carrying");
    const std::string origin = signers.id(text_at(c, "from", "carrying"), "carrying");
    // Ids run c1, c2 and so on. Each packet is 64 bytes filled with its number and is held for 24
    // hours after now.
    const std::string id = "c" + std::to_string(++n);
    const Bytes packet(64, static_cast<std::uint8_t>(n));
    if (!insert_carry(*db, id, dst, origin, packet, now + 24 * 60 * kMinute)) fail("carrying", "not held");
  }
}

}  // namespace

void apply_feature_seed(Messenger& m, HostTimebase& clock, const nlohmann::json& seed,
                        std::vector<SeededPeer>& peers, const HostIssuer& issuer,
                        boost::asio::any_io_executor runtime) {
  // A seed that is not an object is ignored without an error.
  if (!seed.is_object()) return;
  const std::int64_t now = seed_now(seed);
  const Signers signers{m, peers};
  // The posts are written with the clock held at the seed's now; without
  // posts the clock apply_seed left running is not touched.
  if (!list_at(seed, "posts").empty()) {
    seed_posts(m, clock, now, seed, signers);
    // After the posts are in, the clock runs again starting from the seed's now.
    clock.run_from(now);
  }
  // The executor is passed on only for the own-badge import.
  seed_badges(m, now, seed, peers, signers, issuer, std::move(runtime));
  seed_extras(m, now, seed, signers);
  // Chess players.
  seed_players(m, seed, peers);
  // The UI is signalled once, after every part has been written.
  m.ui->changed();
}

}  // namespace sorvane
