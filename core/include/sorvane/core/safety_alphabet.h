#pragma once
// The 64 emoji of the safety code. Fixed for ever: every installation must show
// the same six pictures for the same pair of keys. Chosen from four families
// (animals, plants and food, things, sky and symbols) with distinct shapes and
// colours, so two people can compare them aloud or at a glance. Exactly three
// entries carry the variation selector U+FE0F. The front end's pictures are
// generated from this list.
#include <array>
#include <string_view>

namespace sorvane {

inline constexpr std::array<std::string_view, 64> kSafetyAlphabet = {
    // animals
    "\U0001F436", "\U0001F431", "\U0001F43C", "\U0001F438", "\U0001F437", "\U0001F427", "\U0001F989", "\U0001F422",
    "\U0001F419", "\U0001F98B", "\U0001F41D", "\U0001F40C", "\U0001F980", "\U0001F433", "\U0001F992", "\U0001F418",
    // plants and food
    "\U0001F335", "\U0001F33B", "\U0001F344", "\U0001F332", "\U0001F34E", "\U0001F34C", "\U0001F347", "\U0001F349",
    "\U0001F34B", "\U0001F352", "\U0001F955", "\U0001F33D", "\U0001F355", "\U0001F369", "\U0001F9C0", "\U0001F968",
    // things
    "\U0001F388", "\U0001F381", "\U0001F511", "\U0001F514", "\U0001F4A1", "\U0001F4DA", "\U0001F3B8", "\U0001F941",
    "\U0001F3B2", "\u26BD", "\U0001F3C0", "\U0001F6B2", "\U0001F680", "\u26F5", "\U0001F682", "\u23F0",
    // sky and symbols
    "\U0001F319", "\u2B50", "\U0001F308", "\U0001F525", "\U0001F4A7", "\u2744\uFE0F", "\u2600\uFE0F", "\u2764\uFE0F",
    "\U0001F340", "\U0001F30A", "\u26A1", "\U0001F3A9", "\U0001F451", "\U0001F48E", "\u2693", "\U0001F9F2",
};

// The label hashed before the own X25519 key to pick the six emoji the window
// shows as the user's own key. 12 ASCII bytes, fixed for ever like the
// alphabet: changing it would change every user's key pictures.
inline constexpr std::string_view kOwnKeyLabel = "sorvane-me/1";
static_assert(kOwnKeyLabel.size() == 12);

}  // namespace sorvane
