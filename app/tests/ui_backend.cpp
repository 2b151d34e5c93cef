#include "ui_backend.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "sorvane/app/badges/badges.h"
#include "sorvane/app/desktop/desktop_ui.h"
#include "sorvane/app/extras/extras.h"
#include "sorvane/app/keys/keys.h"
#include "sorvane/app/media/media_module.h"
#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/app/store/store.h"
#include "sorvane/app/tasks/setup.h"
#include "sorvane/core/envelope.h"
#include "sorvane/core/json_read.h"
#include "sorvane/platform/credential_store.h"
#include "sorvane/testing/sealed_payloads.h"
#include "sorvane/core/games/chess_exchange.h"
#include "sorvane/core/envelope.h"
#include "sorvane/core/json_read.h"

namespace sorvane {

namespace {
// The fixed identity of every test installation.
constexpr std::uint64_t kIdentitySeed = 4711;
}  // namespace

TestBackEnd::TestBackEnd(AppHandle app, std::function<void()> restart)
    : app_(std::move(app)),
      restart_(std::move(restart)),
      me_(make_test_identity(kIdentitySeed)),
      radio_(app_.runtime().get_executor()) {}

TestBackEnd::~TestBackEnd() { stop(); }

std::optional<std::string> TestBackEnd::start(const std::optional<nlohmann::json>& seed) {
  std::lock_guard lock(mu_);
  try {
    // The clock is moved to the seed's time first, so every row and timer made below follows it.
    if (seed) clock_->run_from(seed_now(*seed));
  } catch (const SeedError& e) {
    return std::string("the seed: ") + e.what();
  }
  folder_ = std::make_unique<TempDir>("sorvane-ui-host");
  {
    const auto key_path = folder_->path() / std::string(kIdentityFileName);
    std::ofstream key(key_path);
    key << encode_identity(*me_.keys);
    key.close();
    // The key file gets owner read and write only, and it is written before assembly so the folder
    // already holds the identity when the set-up opens it.
    std::filesystem::permissions(key_path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  SetupParts parts;
  parts.dir = DataDir{folder_->path().string(), false};
  parts.data_dir = [dir = parts.dir] { return dir; };
  parts.credentials = std::make_shared<MemoryCredentialStore>();
  parts.start_radio = [this](std::uint64_t own_id) { return radio_.start(own_id); };
  parts.make_ui = [app = app_] { return std::make_unique<DesktopUi>(app); };
  parts.features.media = std::make_shared<MediaModule>();
  // Badges issued by the host's own test root are the ones it trusts.
  parts.features.badges = std::make_shared<Badges>(issuer_.anchors());
  parts.blocking = app_.blocking_pool().get_executor();
  // As the program does: the page may name only paths the window handed it.
  parts.page_path = [core = app_.weak_core()](PathUse use, const std::string& path) {
    auto c = core.lock();
    return c && AppHandle(c).page_paths().allowed(use, path);
  };
  parts.restart = restart_;
  parts.time = clock_;
  auto assembled = assemble_messenger(std::move(parts));
  // On failure the error text is returned and messenger_ stays null.
  if (!assembled) return assembled.error();
  messenger_ = std::move(assembled.value().messenger);
  app_.manage(messenger_);
  tasks_ = std::make_unique<BackgroundTasks>(messenger_, std::move(assembled.value().events),
                                             app_.runtime().get_executor());
  if (seed) {
    try {
      // apply_seed returns the seeded peers in order; each becomes a Person with no station yet.
      for (auto& peer : apply_seed(*messenger_, *clock_, *seed)) people_.push_back(Person{std::move(peer), {}});
    } catch (const SeedError& e) {
      return std::string("the seed: ") + e.what();
    }
    try {
      std::vector<SeededPeer> seeded;
      for (const auto& person : people_) seeded.push_back(person.seeded);
      apply_feature_seed(*messenger_, *clock_, *seed, seeded, issuer_, app_.runtime().get_executor());
      // seeded was built from people_ in the same order, so index i matches; only the card filled
      // in by the feature seed is copied back.
      for (std::size_t i = 0; i < seeded.size(); ++i) people_[i].seeded.card = seeded[i].card;
    } catch (const SeedError& e) {
      return std::string("the seed: ") + e.what();
    }
    for (auto& person : people_) {
      // Only people the seed puts in reach get a station now.
      if (person.seeded.reach) put_in_reach(person, *person.seeded.reach);
    }
    // Runs while mu_ is still held, so no other call can change the people during the wait.
    if (!wait_for_reach()) return std::string("the seeded people did not come into reach");
  }
  return std::nullopt;
}

void TestBackEnd::stop() {
  std::lock_guard lock(mu_);
  if (!messenger_) return;
  if (tasks_) tasks_->stop();
  tasks_.reset();
  save_before_exit(*messenger_);
  radio_.stop(messenger_->own_identity.id());
  app_.manage(std::shared_ptr<Messenger>());
  messenger_.reset();
  folder_.reset();
}

std::shared_ptr<Messenger> TestBackEnd::messenger() const {
  std::lock_guard lock(mu_);
  return messenger_;
}

TestBackEnd::Person* TestBackEnd::find(const std::string& who) {
  for (auto& p : people_) {
    // Matches the seed key or the peer id text; the first match wins, and the pointer lasts until
    // people_ grows.
    if (p.seeded.key == who || peer_id_text(p.seeded.keys->id()) == who) return &p;
  }
  return nullptr;
}

// The person's station goes on the air with their card (once) and the link
// to this installation is set; the stand-in then hands both sides the cards
// and reachable lists the link layer would.
void TestBackEnd::put_in_reach(Person& person, const StandInLink& link) {
  if (!person.radio) {
    // A person's station starts once and gets their card once; later calls only change the link.
    auto channels = radio_.start(person.seeded.keys->id());
    if (!channels) {
      std::fprintf(stderr, "ui back end: no station for %s\n", person.seeded.key.c_str());
      // Without a station the person stays out of reach, and the failure shows only on stderr.
      return;
    }
    person.radio = channels.value().handle;
    set_card_command(*person.radio, person.seeded.card, 1, false);
  }
  radio_.link(own_id(), person.seeded.keys->id(), link);
}

bool TestBackEnd::wait_for_reach() {
  std::set<std::string> expected;
  {
    auto db = db_lock(*messenger_);
    for (const auto& p : people_) {
      const std::string id = peer_id_text(p.seeded.keys->id());
      auto row = get_peer(*db, id);
      // Only people seeded in reach whose peer row exists and is not blocked are waited for; with
      // none, the wait returns true at once.
      if (p.seeded.reach && row && !row->blocked) expected.insert(id);
    }
  }
  // Up to 1,000 polls 10 ms apart, about ten seconds, before giving up.
  for (int i = 0; i < 1000; ++i) {
    {
      auto live = live_lock(*messenger_);
      if (std::all_of(expected.begin(), expected.end(), [&](const auto& id) { return live->reachable.count(id) > 0; }))
        return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::optional<std::string> TestBackEnd::reach(const std::string& who, int hops, std::optional<std::int32_t> rssi) {
  std::lock_guard lock(mu_);
  Person* person = find(who);
  if (!person) return "nobody called " + who;
  // Checked before the cast, so the count fits the link's 8-bit hops.
  if (hops < 0 || hops > 255) return "hops from 0 to 255";
  if (hops == 0) {
    // Zero hops cuts the link but keeps the station for a later reach.
    radio_.cut(own_id(), person->seeded.keys->id());
    return std::nullopt;
  }
  StandInLink link;
  link.hops = static_cast<std::uint8_t>(hops);
  link.rssi = rssi;
  put_in_reach(*person, link);
  return std::nullopt;
}

std::string TestBackEnd::own_credential(const std::string& name, const std::string& role, const std::string& serial) {
  // The credential covers this installation's public key and is issued at the clock's current time
  // in seconds.
  return issuer_.bundle(ByteView(me_.keys->pub().data(), me_.keys->pub().size()), name, role,
                        clock_->wall_ms() / 1000, serial);
}

std::string TestBackEnd::revocation(const std::string& ver, const std::string& revoked) const {
  return issuer_.revocation(ver, revoked);
}

std::optional<std::string> TestBackEnd::deliver(const std::string& who, const std::string& text) {
  return send_as(who, "text", text);
}

// A seeded person's side of chess: their games and how far they have read
// what this installation sent them.
struct PersonChess {
  ChessStore store;
  // Index into the list of what this installation sent, marking how far this person has looked.
  std::size_t read = 0;
};

std::optional<std::string> TestBackEnd::chess_as(const std::string& who, const std::string& action,
                                                 const std::string& move) {
  std::lock_guard lock(mu_);
  Person* person = find(who);
  if (!person) return "nobody called " + who;
  if (!person->radio) return who + " has never been in reach";
  const OwnKeys& keys = *person->seeded.keys;
  const std::string me = peer_id_text(own_id());
  // Each person's games are created on first use, with the store's own id set to theirs, and kept
  // across calls.
  auto& held = chess_[person->seeded.key];
  if (!held) {
    held = std::make_shared<PersonChess>();
    held->store.own_id = peer_id_text(keys.id());
  }
  PersonChess& games = *held;
  ChessHost host;
  // The engine treats this installation as the only peer it plays, always saves, and takes its
  // time from the host clock.
  host.peer_check = [me](std::string_view player) { return player == me; };
  host.display_name = [](std::string_view) { return std::string("Ada"); };
  host.save = [](std::string_view) { return true; };
  host.now = [clock = clock_] { return clock->wall_ms(); };

  GameOutputList output;
  const Identity sender = identity_of(*me_.keys);
  const auto sent = radio_.sent(own_id());
  // Every sent item up to the end is passed, including those for others or those that fail to
  // open, so each is looked at only once across calls.
  for (; games.read < sent.size(); ++games.read) {
    const auto& s = sent[games.read];
    if (s.destination != keys.id()) continue;
    auto envelope = parse_json_object(as_text(s.payload));
    auto plaintext = envelope ? open_json(keys, sender, *envelope) : std::nullopt;
    auto message = plaintext ? parse_json_object(as_text(*plaintext)) : std::nullopt;
    if (!message || json_str_or_empty(*message, "k") != "chess") continue;
    // The chess body under b goes to the engine, and its answers join the output ahead of the
    // action's.
    GameOutputList got = receive_chess_message(games.store, me, json_str_or_empty(*message, "b"), host);
    output.insert(output.end(), got.begin(), got.end());
  }
  if (action == "invite") {
    ChessInviteResult r = invite_chess(games.store, me, host);
    if (!r.id) return who + ": the invitation was refused";
    output.insert(output.end(), r.output.begin(), r.output.end());
  } else if (action != "read") {
    if (games.store.games.empty()) return who + " has no chess game";
    // Actions apply to the last game in the store.
    ChessActionResult r = chess_local_action(games.store, games.store.games.back().id, action, move, host);
    if (!r.accepted) return who + ": the " + action + " was refused";
    output.insert(output.end(), r.output.begin(), r.output.end());
  }
  // Sent one after the other, in the engine's order.
  std::vector<Bytes> payloads;
  for (const GameOutput& item : output) {
    // Only outgoing game messages are sealed; other outputs are dropped here.
    if (const auto* message = std::get_if<GameMessage>(&item))
      payloads.push_back(seal_for(keys, sender, new_message(clock_->wall_ms(), "chess", message->body, "")));
  }
  // The coroutine keeps its own copies, so it runs after the lock is released and this call has
  // returned.
  auto send = [radio = *person->radio, payloads = std::move(payloads), to = own_id(),
               who]() -> boost::asio::awaitable<void> {
    // Each payload waits for the previous send, which keeps the engine's order; a failed send is
    // reported and the rest are still tried.
    for (const Bytes& payload : payloads)
      if (!co_await ble_request(radio, payload, to, false))
        std::fprintf(stderr, "ui back end: %s is not in reach; a chess message was lost\n", who.c_str());
  };
  boost::asio::co_spawn(app_.runtime().get_executor(), send, boost::asio::detached);
  return std::nullopt;
}

std::optional<std::string> TestBackEnd::send_as(const std::string& who, const std::string& kind,
                                                const std::string& text) {
  std::lock_guard lock(mu_);
  Person* person = find(who);
  if (!person) return "nobody called " + who;
  if (!person->radio) return who + " has never been in reach";
  WireMessage wire = new_message(clock_->wall_ms(), kind, text, "");
  // An allowing installation says until when it shares: ten minutes on.
  if (kind == "findok") wire["x"] = clock_->wall_ms() + kFindWindowMs;
  // Sealed with the person's keys for this installation's identity, as their installation would
  // seal it.
  Bytes payload = seal_for(*person->seeded.keys, identity_of(*me_.keys), wire);
  auto send = [radio = *person->radio, payload = std::move(payload), to = own_id(),
               who = person->seeded.key]() -> boost::asio::awaitable<void> {
    if (!co_await ble_request(radio, payload, to, false))
      std::fprintf(stderr, "ui back end: %s is not in reach; nothing delivered\n", who.c_str());
  };
  boost::asio::co_spawn(app_.runtime().get_executor(), send, boost::asio::detached);
  return std::nullopt;
}

std::optional<std::vector<OrderedJson>> TestBackEnd::sent_to(const std::string& who, const std::string& kind) {
  std::lock_guard lock(mu_);
  Person* person = find(who);
  if (!person) return std::nullopt;
  const Identity sender = identity_of(*me_.keys);
  std::vector<OrderedJson> out;
  for (const auto& sent : radio_.sent(own_id())) {
    if (sent.destination != person->seeded.keys->id()) continue;
    auto envelope = parse_json_object(as_text(sent.payload));
    if (!envelope) continue;
    auto plaintext = open_json(*person->seeded.keys, sender, *envelope);
    if (!plaintext) continue;
    auto message = parse_json_value(as_text(*plaintext));
    // A payload that does not parse or open with the person's keys is skipped; an empty kind keeps
    // every message.
    if (message && (kind.empty() || json_str_or_empty(*message, "k") == kind)) out.push_back(std::move(*message));
  }
  // A known person with nothing sent gets an empty list, not nullopt.
  return out;
}

}  // namespace sorvane
