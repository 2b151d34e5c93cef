#pragma once
// Installations playing games over an in-memory network, for suites and fuzz
// targets of the game engines. Each installation has its id, its engine
// stores, its own name, a contact and group table the test edits (behind the
// peer check, the member check and the display names), an in-memory saver
// that can be made to fail, a seeded byte source, and records of the chat
// lines and notifications it was given. Message items travel as their body
// text between installations with seeded loss, duplication and reordering;
// the sweep runs each engine's resend step.
//
// The engines are plugged in as drivers (receive, resend, waiting): chess,
// the table games and Imposter, each with its store in Installation. The harness
// calls the engines as the games host does: one engine call with that
// installation's hooks, then its output handed over (messages onto the
// network, lines and notifications recorded). Table calls are followed by the
// host's save step, which may fail and roll the store back.
//
// Single-threaded; one network per test.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/core/bytes.h"
#include "sorvane/core/games/chess_exchange.h"
#include "sorvane/core/games/game_output.h"
#include "sorvane/core/games/imposter_replication.h"
#include "sorvane/core/games/table_replication.h"
#include "sorvane/core/random.h"

namespace sorvane {

// What befalls each message sent over the network.
struct NetworkFaults {
  double loss = 0.0;       // chance a sent message never arrives
  double duplicate = 0.0;  // chance it arrives twice
  bool reorder = false;    // messages in flight arrive in random order, not in sending order
};

// A row of an installation's contact table.
struct GameContact {
  std::string name;
  bool accepted = true;
  bool blocked = false;
  bool has_key = true;  // a stored 32-byte public key
};

// A group as an installation stores it.
struct GameGroup {
  std::vector<std::string> members;
  bool active = true;
};

// A message on its way: the body text and what the envelope around it says.
struct GameWire {
  std::size_t to = 0;
  std::string from;  // the verified sender's id
  GameKind kind = GameKind::chess;
  std::string group;
  std::string body;
};

struct Installation {
  std::string id;
  std::string name;                             // the own profile name
  std::map<std::string, GameContact> contacts;  // by peer id
  std::map<std::string, GameGroup> groups;      // by group id, without "g:"

  ChessStore chess;
  TableStore table;  // its random source is set to this installation's bytes at every call
  ImposterStore imposter;  // its writer ("imposter.json") and bytes are set at every call

  std::map<std::string, std::string> files;  // what the savers wrote, by file name
  bool saves_fail = false;                   // every save answers false and writes nothing
  std::size_t saves = 0;                     // successful saves
  std::size_t saved_bytes = 0;               // bytes of every successful save
  std::size_t failed_saves = 0;              // saves refused while saves fail

  std::vector<GameChatLine> lines;  // in order of first posting; a repeated key replaces the text
  std::map<std::string, std::size_t> line_posts;  // how often each key was posted
  std::vector<GameNotification> notifications;

  std::deque<std::uint8_t> fed_bytes;  // handed out before the seeded ones
  std::mt19937_64 bytes;               // the seeded byte source
};

class GameNetwork;

// One engine's part: how an installation takes a message of its kind, the
// engine's resend step of the sweep, and whether the installation still waits
// for something of it (unacknowledged commands or states).
struct GameEngineDriver {
  GameKind kind = GameKind::chess;
  std::function<GameOutputList(GameNetwork&, std::size_t at, const GameWire& wire)> receive;
  std::function<GameOutputList(GameNetwork&, std::size_t at)> resend;
  std::function<bool(const GameNetwork&, std::size_t at)> waiting;
};

class GameNetwork {
 public:
  // The clock moves by this much at every sweep.
  static constexpr std::int64_t kSweepMs = 5000;

  // n installations with distinct seeded ids, named "Player 1" .. "Player n",
  // each holding every other as an accepted contact under its own name.
  // The chess, table and Imposter drivers are plugged in.
  GameNetwork(std::size_t n, std::uint64_t seed, NetworkFaults faults = {});

  std::size_t size() const { return nodes_.size(); }
  Installation& at(std::size_t i) { return nodes_[i]; }
  const Installation& at(std::size_t i) const { return nodes_[i]; }
  const std::string& id(std::size_t i) const { return nodes_[i].id; }
  std::optional<std::size_t> index_of(std::string_view id) const;

  void add_engine(GameEngineDriver driver);

  // ------------------------------------------------ the host's hooks
  // An accepted, unblocked contact with a key (16 lower-case hex characters).
  bool peer_check(std::size_t at, std::string_view player) const;
  // The member check of group games: with an empty group the own id, or the
  // peer check; with a group, an active stored group listing both the own id
  // and the member, and for another member a stored unblocked contact with a
  // key.
  bool member_check(std::size_t at, std::string_view group, std::string_view member) const;
  // The own name ("You" when blank), a contact's name, else "Friend".
  std::string display_name(std::size_t at, std::string_view player) const;
  // Writes into files[file] unless saves fail.
  GameSaver saver(std::size_t at, std::string file);
  // The fed bytes first, then the seeded ones.
  RandomFill random(std::size_t at);
  void feed_bytes(std::size_t at, const Bytes& bytes);
  ChessHost chess_host(std::size_t at);
  // The member check and the display names, with an empty output list.
  GameContext table_context(std::size_t at) const;
  // The installation's table store, its random source set to random(at).
  TableStore& table_store(std::size_t at);
  // The installation's imposter store, its writer saver(at, "imposter.json")
  // and its bytes random(at); its own random source is left as the test set it.
  ImposterStore& imposter_store(std::size_t at);

  // Every listed installation stores the group with these members.
  void add_group(const std::string& group, const std::vector<std::size_t>& members);

  std::int64_t now() const { return now_; }
  void advance(std::int64_t ms) { now_ += ms; }

  // --------------------------------------------------- engine calls
  // An engine call's output, as the host delivers it: messages go on the
  // network (to an installation with that id; others vanish), chat lines with
  // a "game:" key and notifications are recorded.
  void deliver(std::size_t from, GameOutputList output);

  // The user's own chess command and chess invitation, delivered.
  bool chess_action(std::size_t at, std::string_view game_id, std::string_view action, std::string_view move = "");
  std::optional<std::string> invite_chess(std::size_t at, std::size_t peer);
  // The host's removal of a finished or closed game: the tombstone replaces
  // the record and nothing is sent or posted.
  bool remove_chess_game(std::size_t at, std::string_view game_id);

  // The save step after every table call, as the games host takes it: the
  // store's text is written to "table-games.json" when it differs from what
  // was written last ("[]" before the first write). When the write fails the
  // store is loaded again from the last written text and the call's output
  // is dropped (false); otherwise the output is delivered.
  bool persist_table(std::size_t at, GameOutputList output);
  // The user's own table command, saved and delivered.
  bool table_action(std::size_t at, std::string_view game_id, std::string_view action, std::string_view value = "");
  // The games host's table invitation, reduced to what the engine needs: a
  // lobby of the inviter and the invited installations in that order, with an
  // id from the inviter's bytes, committed, synced, saved and delivered.
  std::optional<std::string> invite_table(std::size_t at, std::string kind, std::string group,
                                          const std::vector<std::size_t>& invited, std::string mode = "app");
  // The text last written to "table-games.json" ("[]" before any).
  std::string saved_table_text(std::size_t at) const;

  // The user's own imposter command; the store's output is taken and delivered.
  bool imposter_action(std::size_t at, std::string_view game_id, std::string_view word, std::string_view value = "");
  // The games host's imposter invitation, reduced to what the engine needs:
  // a lobby of the inviter and the invited installations in that order, with
  // its category, mode and version, an id from the inviter's bytes,
  // committed, synced and delivered.
  std::optional<std::string> invite_imposter(std::size_t at, std::string group, const std::vector<std::size_t>& invited,
                                             std::string category = "Animals", std::string mode = "typed",
                                             std::int32_t version = 2);

  // -------------------------------------------------------- running
  std::size_t queued() const { return wire_.size(); }
  const std::deque<GameWire>& in_flight() const { return wire_; }
  // Takes one message off the network (the oldest, or a random one when
  // reordering) and hands it to its receiver; false when none is queued.
  bool deliver_one();
  // Delivers until nothing is queued (answers included).
  void deliver_all();
  // Every message in flight is lost.
  void lose_in_flight() { wire_.clear(); }
  // Every installation's resend step of every engine, delivered; the clock
  // moves by kSweepMs.
  void sweep();
  // Whether any installation still waits for an engine.
  bool waiting() const;
  // Delivers and sweeps until nothing is queued and nothing waits; false
  // when `sweeps` sweeps were not enough.
  bool run_until_quiet(std::size_t sweeps);
  // Delivers one message at a time, sweeping whenever nothing is queued,
  // until the condition holds; false when `sweeps` sweeps were not enough.
  bool run_until(const std::function<bool()>& done, std::size_t sweeps);

  // The text of the recorded line with this key, or none.
  std::optional<std::string> line(std::size_t at, std::string_view key) const;

  // Called with every message an installation hands to the network, before
  // loss and duplication.
  std::function<void(std::size_t from, const GameMessage& message)> on_send;

 private:
  void send(std::size_t from, const GameMessage& message);
  bool chance(double p);

  std::vector<Installation> nodes_;
  std::vector<GameEngineDriver> drivers_;
  std::deque<GameWire> wire_;
  NetworkFaults faults_;
  std::mt19937_64 rng_;
  std::int64_t now_ = 1'700'000'000'000;
};

// A driver that only sets the installation's saves to fail while the
// network's clock is inside [from, to), checked at every sweep.
GameEngineDriver failing_saves(GameKind kind, std::size_t at, std::int64_t from, std::int64_t to);

// The driver of the chess engine: receive_chess_message for a message
// without a group, chess_outbox with the peer check, waiting while any game
// holds a pending command.
GameEngineDriver chess_engine_driver();

// The driver of the table engine: receive_table_message, sync_table_games as
// the resend step, each followed by persist_table; waiting while a member
// copy holds a pending command or a hosted game has a member that passes the
// host's check and has not acknowledged its revision.
GameEngineDriver table_engine_driver();

// Empty when a member's copy agrees with the host's record: with `sent`,
// `pending` and `archived` set aside it equals the view the host would send
// it (read back with parse_table_game), the host's `processed` entry for the
// member equals the member's `sent`, the member's acknowledgement equals the
// host's revision, and nothing is pending. Otherwise what differs.
std::string table_copy_difference(const TableGame& host, const TableGame& member_copy, std::string_view member);

// The driver of Imposter: receive_imposter_message, sync_imposter_games with
// the store's output taken as the resend step; waiting like the table driver.
GameEngineDriver imposter_engine_driver();

// Empty when a member's copy agrees with the host's record, as
// table_copy_difference says for table games (imposter_games_equal to the
// host's view for the member read back with parse_imposter_game).
std::string imposter_copy_difference(const ImposterGame& host, const ImposterGame& member_copy,
                                     std::string_view member);

// Empty when two installations' copies of one game agree: every field equal
// but `created`, `sent` of one equal to `received` of the other, and nothing
// pending on either side; otherwise what differs.
std::string chess_copy_difference(const ChessGame& a, const ChessGame& b);

}  // namespace sorvane
