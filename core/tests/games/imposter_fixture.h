#pragma once
// Imposter records for the suites: a host's running game in any phase, and
// the copy a member holds of it.
#include <string>

#include "sorvane/core/games/imposter.h"
#include "table_game_fixture.h"

namespace sorvane::imposter_testing {

using table_testing::A;
using table_testing::B;
using table_testing::C;
using table_testing::D;
using table_testing::G;
using table_testing::Q;

// Host A's record of a three-player game in the phase, the secret "penguin",
// the imposter `spy`. Typed games hold A's clue in "clues" and everybody's
// later; in "vote" B has voted for C; in "guess" and "done" C was caught with
// two votes to one. Version 2 keeps the counts.
inline ImposterGame hosted(const std::string& phase, const std::string& mode = "typed", std::int32_t version = 2,
                           const std::string& spy = C) {
  ImposterGame g = new_imposter_game(G, Q, A, {A, B, C});
  g.accepted = {A, C, B};
  g.phase = phase;
  g.revision = 8;
  g.mode = mode;
  g.version = version;
  g.secret = "penguin";
  g.spy = spy;
  g.role = spy == A ? "imposter" : "crew";
  g.word = spy == A ? "" : "penguin";
  g.processed = {{B, 2}, {C, 1}, {A, 3}};
  g.acknowledgements = {{B, 7}, {C, 8}};
  g.sent = 3;
  if (mode == "typed") {
    if (phase == "clues")
      g.clues = {{A, "ice"}};
    else
      g.clues = {{A, "ice"}, {B, "tuxedo"}, {C, "flippers"}};
  }
  if (phase == "vote") {
    g.voters = {B};
    g.ballots = {{B, C}};
  } else if (phase == "guess" || phase == "done") {
    g.voters = {B, A, C};
    g.ballots = {{B, C}, {A, C}, {C, A}};
    g.suspect = C;
  }
  if (version == 2) g.counts = tally_ballots(g.ballots);
  if (phase == "done") {
    g.winner = "crew";
    g.revealed_word = "penguin";
    g.revealed_spy = spy;
  }
  return g;
}

// What member `me` holds of the host's record: no host-only field, its own
// role and word.
inline ImposterGame member_copy(const ImposterGame& host, const std::string& me) {
  ImposterGame g = host;
  g.secret = "";
  g.spy = "";
  g.ballots.clear();
  g.processed.clear();
  g.acknowledgements.clear();
  g.sent = 0;
  if (host.phase == "lobby" || host.phase == "canceled") {
    g.role = "";
    g.word = "";
  } else {
    g.role = host.spy == me ? "imposter" : "crew";
    g.word = host.spy == me ? "" : host.secret;
  }
  return g;
}

// A command of the game with `s` and `r` as given, any JSON value.
inline OrderedJson command(const ImposterGame& g, std::string_view word, OrderedJson s, OrderedJson r,
                           std::string_view value = "") {
  OrderedJson c = imposter_envelope(g, word, 1, value);
  c["s"] = std::move(s);
  c["r"] = std::move(r);
  return c;
}

}  // namespace sorvane::imposter_testing
