#pragma once
// Game records written as JSON text directly, for the lists the games files
// hold and the states a host sends.

#include <cstdint>
#include <string>
#include <string_view>

#include "sorvane/core/games/table_game.h"

namespace sorvane {

// Writes compact JSON straight into a string: byte for byte what json_dump
// gives for the same tree built key by key, without building the tree. Game
// lists are written on every commit and states for every member, and the
// tree's nodes and its key searches were most of that work.
class JsonTextWriter {
 public:
  explicit JsonTextWriter(std::string& out) : out_(out) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The key of the next value; keys are the caller's to keep distinct.
  void key(std::string_view name);
  void string(std::string_view text);
  void integer(std::int64_t value);
  void boolean(bool value);

  void id_list(const IdList& ids);
  void int_list(const std::vector<std::int32_t>& values);
  // Maps as an object tree takes them: a repeated id keeps its first place
  // and its last value.
  void int_map(const IntMap& map);
  void dice_map(const DiceMap& map);
  void text_map(const IdMap<std::string>& map);

 private:
  void separate();
  template <class V, class Write>
  void id_map(const IdMap<V>& map, Write write);

  std::string& out_;
  bool need_comma_ = false;
  bool after_key_ = false;
};

// Opens a state message for `member` and its view: the envelope's keys ("v"
// as given, "g", "a" "state", "r", "s" 0, "x" ""), then "to" and "last"; the
// caller writes the view's keys and closes both objects.
void begin_state_message(JsonTextWriter& w, std::int64_t version, std::string_view game, std::int64_t revision,
                         std::string_view member, std::int64_t last);

// The keys of table_shared_json (with `mine` as given) or, with `full`, of
// table_game_json, inside an object the caller opened.
void write_table_game_keys(JsonTextWriter& w, const TableGame& game, const DiceHand& mine, bool full);

}  // namespace sorvane
