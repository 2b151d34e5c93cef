/*
 * Holds the imposter game's word packs and converts ImposterGame records to and from JSON.
 * parse_imposter_game reads every field, falling back to defaults for a few absent ones, then
 * passes the record to validate_imposter_game, which checks it from the own player's view. The
 * host's copy carries the secret, the spy, the ballots and the sequence maps, and every other copy
 * must leave them empty. imposter_game_json and write_imposter_game_keys produce the same keys in
 * the same order. The writer stops after the shared keys for ImposterKeys::shared, adds host-only
 * keys only for full, and otherwise adds only version, mode and counts.
 */
#include "sorvane/core/games/imposter.h"

#include <algorithm>

namespace sorvane {

namespace {

// Four packs of eight words. A game's category must name a pack, and the crew word, the secret and
// the revealed word must come from that pack.
constexpr std::array<WordPack, 4> kPacks{{
    {"Animals", {"penguin", "elephant", "butterfly", "octopus", "tiger", "rabbit", "dolphin", "turtle"}},
    {"Food", {"popcorn", "pancake", "pizza", "sandwich", "lemon", "chocolate", "noodles", "watermelon"}},
    {"Places", {"beach", "library", "airport", "museum", "forest", "stadium", "bakery", "campsite"}},
    {"Objects", {"umbrella", "camera", "pillow", "bicycle", "candle", "backpack", "mirror", "guitar"}},
}};

// The only phase strings validation accepts. Lobby and canceled count as open, and only done may
// hold results.
constexpr std::array<std::string_view, 7> kPhases{"lobby", "clues", "discussion", "vote", "guess", "done", "canceled"};

// The pointer refers into the object and stays valid only while the object is unchanged.
const OrderedJson* find_key(const OrderedJson& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

OrderedJson text_map_json(const TextMap& map) {
  OrderedJson out = OrderedJson::object();
  for (const auto& [id, text] : map) out[id] = text;
  return out;
}

// Clues and ballots: absent, or anything but an object, reads as none; an
// object may hold at most 8 entries, each a string.
std::optional<TextMap> read_text_map(const OrderedJson& object, const char* key) {
  const OrderedJson* v = find_key(object, key);
  if (!v || !v->is_object()) return TextMap{};
  // Unlike absence, too many entries or a non-string entry rejects the whole record.
  if (v->size() > kTableIdListMax) return std::nullopt;
  TextMap out;
  for (const auto& [id, e] : v->items()) {
    if (!e.is_string()) return std::nullopt;
    out.emplace_back(id, e.get<std::string>());
  }
  return out;
}

// A value taken as text: a string as it is, any other JSON value as its
// compact JSON text; the fallback when absent.
std::string read_as_text(const OrderedJson& object, const char* key, std::string_view fallback) {
  // For example, a stored number 5 becomes "5", and an object becomes its JSON text.
  const OrderedJson* v = find_key(object, key);
  if (!v) return std::string(fallback);
  if (v->is_string()) return v->get<std::string>();
  return json_dump(*v);
}

// Both bounds are inclusive.
bool in_range(std::int64_t v, std::int64_t lo, std::int64_t hi) { return v >= lo && v <= hi; }

bool pack_has(const WordPack& pack, std::string_view word) {
  return std::find(pack.words.begin(), pack.words.end(), word) != pack.words.end();
}

// An empty id stands for unset and passes.
bool empty_or_member(const std::string& id, const IdList& members) { return id.empty() || contains_id(members, id); }

}  // namespace

std::span<const WordPack> word_packs() { return kPacks; }

const WordPack* word_pack(std::string_view name) {
  for (const auto& pack : kPacks)
    if (pack.name == name) return &pack;
  return nullptr;
}

ImposterGame new_imposter_game(std::string id, std::string group, std::string host, IdList members) {
  ImposterGame g;
  g.id = std::move(id);
  g.group = std::move(group);
  // The host is listed as accepted before it is moved into g.host on the next line; reversing the
  // two would copy an emptied string.
  g.accepted = {host};
  g.host = std::move(host);
  g.members = std::move(members);
  // A new game starts in the lobby at revision 1 and version 1, typed, with the Animals pack. The
  // members are not checked here.
  g.phase = "lobby";
  g.revision = 1;
  g.category = "Animals";
  g.mode = "typed";
  g.version = 1;
  return g;
}

// The role and word come from the caller, so each player's copy can carry its own. No host-only
// field is written.
OrderedJson imposter_shared_json(const ImposterGame& g, std::string_view role, std::string_view word) {
  OrderedJson out = OrderedJson::object();
  out["id"] = g.id;
  out["group"] = g.group;
  out["host"] = g.host;
  out["members"] = id_list_json(g.members);
  out["accepted"] = id_list_json(g.accepted);
  out["phase"] = g.phase;
  out["revision"] = g.revision;
  out["category"] = g.category;
  out["clues"] = text_map_json(g.clues);
  out["voters"] = id_list_json(g.voters);
  out["role"] = std::string(role);
  out["word"] = std::string(word);
  out["suspect"] = g.suspect;
  out["winner"] = g.winner;
  out["revealedWord"] = g.revealed_word;
  out["revealedSpy"] = g.revealed_spy;
  return out;
}

void add_imposter_version_keys(OrderedJson& out, const ImposterGame& g) {
  out["version"] = g.version;
  out["mode"] = g.mode;
  out["counts"] = int_map_json(g.counts);
}

// The record's own role and word, then the host-only fields, then the version keys.
OrderedJson imposter_game_json(const ImposterGame& g) {
  OrderedJson out = imposter_shared_json(g, g.role, g.word);
  out["secret"] = g.secret;
  out["spy"] = g.spy;
  out["ballots"] = text_map_json(g.ballots);
  out["processed"] = int_map_json(g.processed);
  out["acknowledgements"] = int_map_json(g.acknowledgements);
  out["sent"] = g.sent;
  out["pending"] = g.pending;
  out["archived"] = g.archived;
  add_imposter_version_keys(out, g);
  return out;
}

std::optional<ImposterGame> parse_imposter_game(const OrderedJson& value, std::string_view own_id) {
  if (!value.is_object()) return std::nullopt;
  ImposterGame g;
  auto members = read_id_list(value, "members");
  auto accepted = read_id_list(value, "accepted");
  auto voters = read_id_list(value, "voters");
  // If any of the three id lists fails to read, the record is rejected.
  if (!members || !accepted || !voters) return std::nullopt;
  g.members = std::move(*members);
  g.accepted = std::move(*accepted);
  g.voters = std::move(*voters);

  auto revision = read_i32(value, "revision");
  if (!revision) return std::nullopt;
  g.revision = *revision;
  // Archived may be absent, but when present it must be a boolean.
  if (const OrderedJson* archived = find_key(value, "archived")) {
    if (!archived->is_boolean()) return std::nullopt;
    g.archived = archived->get<bool>();
  }
  // An absent version keeps ImposterGame's default.
  if (find_key(value, "version")) {
    auto version = read_i32(value, "version");
    if (!version) return std::nullopt;
    g.version = *version;
  }

  struct TextField {
    const char* key;
    std::string* field;
  };
  for (auto [key, field] : {TextField{"host", &g.host}, TextField{"phase", &g.phase}, TextField{"id", &g.id},
                            TextField{"group", &g.group}, TextField{"category", &g.category},
                            TextField{"role", &g.role}, TextField{"word", &g.word},
                            TextField{"suspect", &g.suspect}, TextField{"winner", &g.winner},
                            TextField{"revealedWord", &g.revealed_word}, TextField{"revealedSpy", &g.revealed_spy}}) {
    auto text = read_string(value, key);
    // Any text field that fails read_string rejects the record.
    if (!text) return std::nullopt;
    *field = std::move(*text);
  }

  auto clues = read_text_map(value, "clues");
  auto ballots = read_text_map(value, "ballots");
  auto processed = read_int_map(value, "processed");
  auto acknowledgements = read_int_map(value, "acknowledgements");
  auto counts = read_int_map(value, "counts");
  if (!clues || !ballots || !processed || !acknowledgements || !counts) return std::nullopt;
  g.clues = std::move(*clues);
  g.ballots = std::move(*ballots);
  g.processed = std::move(*processed);
  g.acknowledgements = std::move(*acknowledgements);
  g.counts = std::move(*counts);

  // Sent falls back to 0. The other four are read as text, so a non-string value is stored as its
  // JSON text and left for validation to judge.
  g.sent = read_i32(value, "sent").value_or(0);
  g.secret = read_as_text(value, "secret", "");
  g.spy = read_as_text(value, "spy", "");
  g.pending = read_as_text(value, "pending", "");
  g.mode = read_as_text(value, "mode", "typed");

  // The record is kept only if it passes every rule for the reader's own copy.
  if (!validate_imposter_game(g, own_id)) return std::nullopt;
  return g;
}

bool validate_imposter_game(const ImposterGame& g, std::string_view me) {
  const IdList& members = g.members;
  // Host-only fields are allowed only in the host's own copy.
  const bool host_copy = me == g.host;
  // 1-3: ids, members, phase, pack, revision.
  if (!is_lower_hex(g.id, 32) || !is_lower_hex(g.group, 16)) return false;
  if (members.size() < 3 || members.size() > kTableIdListMax) return false;
  for (const auto& m : members)
    if (!is_lower_hex(m, 16)) return false;
  // Lists and maps built in code may repeat an id; a record read from JSON cannot.
  if (!same_id_set(members, members) || !same_id_set(g.accepted, g.accepted) || !same_id_set(g.voters, g.voters))
    return false;
  if (!unique_keys(g.clues) || !unique_keys(g.ballots) || !unique_keys(g.processed) ||
      !unique_keys(g.acknowledgements) || !unique_keys(g.counts))
    return false;
  if (!contains_id(members, me) || !contains_id(members, g.host)) return false;
  if (std::find(kPhases.begin(), kPhases.end(), g.phase) == kPhases.end()) return false;
  const WordPack* pack = word_pack(g.category);
  // The revision must lie in 1..kImposterRevisionMax.
  if (!pack || !in_range(g.revision, 1, kImposterRevisionMax)) return false;

  // 4-6: joined players, voters and clues.
  if (!contains_id(g.accepted, g.host) || !ids_subset(g.accepted, members) || !ids_subset(g.voters, members))
    return false;
  if (keys_outside(g.clues, members)) return false;
  for (const auto& [id, clue] : g.clues)
    if (!valid_clue(clue)) return false;
  // Clues arrive in member order: with unique keys drawn from the members, k clues must belong to
  // exactly the first k members. With members [a, b, c], two clues must come from a and b.
  for (std::size_t i = 0; i < g.clues.size(); ++i)
    if (!find_id_entry(g.clues, members[i])) return false;

  // 7-12: texts, results, sequence numbers and the vote.
  if (g.role != "" && g.role != "crew" && g.role != "imposter") return false;
  for (const std::string* text : {&g.word, &g.secret, &g.revealed_word})
    if (utf16_length(*text) > kImposterWordUnitsMax) return false;
  if (g.pending.size() > kImposterPendingBytesMax) return false;
  for (const std::string* id : {&g.suspect, &g.revealed_spy, &g.spy})
    if (!empty_or_member(*id, members)) return false;
  if (g.winner != "" && g.winner != "imposter" && g.winner != "crew") return false;
  if (!in_range(g.sent, 0, kImposterSequenceMax)) return false;
  if (keys_outside(g.processed, members) || keys_outside(g.acknowledgements, members)) return false;
  for (const auto& [id, seq] : g.processed)
    if (!in_range(seq, 0, kImposterSequenceMax)) return false;
  for (const auto& [id, rev] : g.acknowledgements)
    if (!in_range(rev, 0, g.revision)) return false;
  for (const auto& [voter, target] : g.ballots)
    if (!contains_id(members, voter) || !contains_id(members, target) || voter == target) return false;
  if (keys_outside(g.counts, members)) return false;
  for (const auto& [id, n] : g.counts)
    if (!in_range(n, 1, 8)) return false;

  // 13: version and mode.
  if (g.mode != "typed" && g.mode != "spoken") return false;
  if (g.version != 1 && g.version != 2) return false;
  // Version 1 keeps no counts, and spoken mode requires version 2 and no typed clues.
  if (g.version == 1 && !g.counts.empty()) return false;
  if (g.mode == "spoken" && (g.version != 2 || !g.clues.empty())) return false;
  // In version 2 the counts add up to the number of voters; for example, counts {a: 2, b: 1} need
  // three voters.
  if (g.version == 2) {
    std::int64_t votes = 0;
    for (const auto& [id, n] : g.counts) votes += n;
    if (votes != static_cast<std::int64_t>(g.voters.size())) return false;
  }

  // 14-16: archiving, role and word, results.
  const bool open = g.phase == "lobby" || g.phase == "canceled";
  const bool done = g.phase == "done";
  // Only a game in a terminal phase may be archived.
  if (g.archived && !is_terminal_phase(g.phase)) return false;
  if (open) {
    if (!g.role.empty() || !g.word.empty()) return false;
  } else {
    // Once past the open phases, every member has joined, and the copy holds either a crew role
    // with a pack word or the imposter role with no word.
    if (g.accepted.size() != members.size()) return false;
    const bool crew = g.role == "crew" && !g.word.empty() && pack_has(*pack, g.word);
    const bool imposter = g.role == "imposter" && g.word.empty();
    if (!crew && !imposter) return false;
  }
  if (!done) {
    if (!g.winner.empty() || !g.revealed_word.empty() || !g.revealed_spy.empty()) return false;
  } else {
    // A finished game names a winner, a revealed word from the pack and a revealed spy who is a
    // member.
    if (g.winner.empty() || !pack_has(*pack, g.revealed_word) || !contains_id(members, g.revealed_spy)) return false;
  }

  // 17: what each phase holds.
  const bool all_voted = g.voters.size() == members.size();
  if (g.phase == "lobby" && (!g.clues.empty() || !g.voters.empty())) return false;
  // While clues are given, at least one member is still without a clue and nobody has voted.
  if (g.phase == "clues" && (!g.voters.empty() || g.clues.size() >= members.size())) return false;
  if (g.phase == "discussion" && !g.voters.empty()) return false;
  if (g.phase == "guess" && !contains_id(members, g.suspect)) return false;
  if ((g.phase == "guess" || done) && !all_voted) return false;
  // From discussion on, a typed game holds a clue from every member.
  if (g.mode == "typed" && (g.phase == "discussion" || g.phase == "vote" || g.phase == "guess" || done) &&
      g.clues.size() != members.size())
    return false;

  // 18-20: what only the host holds.
  if (!host_copy) {
    return g.secret.empty() && g.spy.empty() && g.ballots.empty() && g.processed.empty() &&
           g.acknowledgements.empty();
  }
  // A live host copy past the lobby names a member as spy, holds a pack word as secret and has
  // exactly one ballot per voter.
  if (!open && !g.archived) {
    if (!contains_id(members, g.spy) || !pack_has(*pack, g.secret)) return false;
    if (!same_key_set(g.ballots, g.voters)) return false;
  }
  // For a live version 2 host copy, the public counts must equal a tally of the hidden ballots.
  if (g.version == 2 && !g.archived && g.phase != "canceled" && !same_int_map(g.counts, tally_ballots(g.ballots)))
    return false;
  return true;
}

ImposterGame clone_imposter_game(const ImposterGame& game) { return game; }

// Counts the ballots per target; for example, ballots {a: c, b: c, c: a} give c 2 and a 1.
IntMap tally_ballots(const TextMap& ballots) {
  IntMap counts;
  for (const auto& [voter, target] : ballots) int_map_set(counts, target, int_map_get(counts, target).value_or(0) + 1);
  return counts;
}

void write_imposter_game_keys(JsonTextWriter& w, const ImposterGame& g, std::string_view role, std::string_view word,
                              ImposterKeys keys) {
  // The order of imposter_shared_json, imposter_game_json and add_imposter_version_keys.
  w.key("id");
  w.string(g.id);
  w.key("group");
  w.string(g.group);
  w.key("host");
  w.string(g.host);
  w.key("members");
  w.id_list(g.members);
  w.key("accepted");
  w.id_list(g.accepted);
  w.key("phase");
  w.string(g.phase);
  w.key("revision");
  w.integer(g.revision);
  w.key("category");
  w.string(g.category);
  w.key("clues");
  w.text_map(g.clues);
  w.key("voters");
  w.id_list(g.voters);
  w.key("role");
  w.string(role);
  w.key("word");
  w.string(word);
  w.key("suspect");
  w.string(g.suspect);
  w.key("winner");
  w.string(g.winner);
  w.key("revealedWord");
  w.string(g.revealed_word);
  w.key("revealedSpy");
  w.string(g.revealed_spy);
  // The shared keys end here, with no version keys.
  if (keys == ImposterKeys::shared) return;
  // Only full adds the host-only keys; any other value goes straight to the version keys.
  if (keys == ImposterKeys::full) {
    w.key("secret");
    w.string(g.secret);
    w.key("spy");
    w.string(g.spy);
    w.key("ballots");
    w.text_map(g.ballots);
    w.key("processed");
    w.int_map(g.processed);
    w.key("acknowledgements");
    w.int_map(g.acknowledgements);
    w.key("sent");
    w.integer(g.sent);
    w.key("pending");
    w.string(g.pending);
    w.key("archived");
    w.boolean(g.archived);
  }
  w.key("version");
  w.integer(g.version);
  w.key("mode");
  w.string(g.mode);
  w.key("counts");
  w.int_map(g.counts);
}

}  // namespace sorvane
