#pragma once
// The own profile (CardFields) and the pure rules of the own identity card:
// the profile's JSON form and its strict reader, the normalisation a saved
// profile goes through, the card body with its key order, and the card
// version rule. No I/O; any thread. The operations that store the profile
// and hand the card to the radio are in own_card.h.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/core/bytes.h"
#include "sorvane/core/crypto.h"
#include "sorvane/core/json_read.h"

namespace sorvane {

// What the user enters on the profile screen. Once saved: name 1 to 32
// characters, emoji at most 8, colour 0 to 7, status at most 80, gender
// empty or "m", "f" or "x", at most five interests.
struct CardFields {
  std::string name;
  std::string emoji;
  std::int64_t color = 0;
  std::string status;
  std::string gender;
  std::vector<std::string> interests;
  bool visible = true;  // false: the card carries the ghost flag

  bool operator==(const CardFields&) const = default;
};

enum class CardField { Name, Emoji, Color, Status, Gender, Interests, Visible };
// The field a JSON key names exactly, or none (the key is then skipped).
std::optional<CardField> card_fields_key(std::string_view key);

// Appends the profile's JSON form: one compact object with exactly the keys
// name, emoji, color, status, gender, interests, visible, in this order.
void write_card_fields(const CardFields& profile, std::string& out);
std::string card_fields_json(const CardFields& profile);

// The profile in a JSON text: one object holding each of the seven keys
// exactly once with its JSON type (color an integer, interests an array of
// strings, visible a boolean); other keys are ignored. None otherwise.
std::optional<CardFields> read_card_fields(std::string_view text);

// What saving does to a profile before it is kept: name and status trimmed of
// Unicode white space and clipped to 32 and 80 characters, emoji clipped to 8
// (not trimmed), colour reduced to its low three bits, gender read as a gender
// code ("" when not one), interests cut to the first five.
CardFields normalise_profile(CardFields profile);

// The profile used while none is saved: no name, U+1F642, the colour from the
// low three bits of one random byte, visible.
CardFields default_profile(std::uint8_t random_byte);
// The profile that erasing everything leaves: the default with colour 0.
CardFields erased_profile();

// The stored card version: decimal digits with one optional leading "+",
// within 0..65535; anything else (missing, empty, letters, too large) is 0.
std::uint16_t parse_card_version(const std::optional<std::string>& text);

// The text whose change raises the card version: the profile's JSON form
// followed directly by the compact JSON of the feature fields.
std::string card_change_text(const CardFields& profile, const OrderedJson& feature_fields);

struct CardVersion {
  std::uint16_t version = 0;
  bool store = false;  // the new version and change text are to be stored
};
// The version of the card being built. The old version is the stored one,
// or the one this run last built when that is newer (wrap-around): a stored
// version whose write failed must not be handed out again for another body,
// since peers keep the card they already hold for it. An unchanged change
// text keeps the old version; a changed one takes the next (65535 wraps to 0).
CardVersion choose_card_version(const std::optional<std::string>& stored_version,
                                std::optional<std::uint16_t> built_this_run,
                                const std::optional<std::string>& stored_change_text, std::string_view change_text);

// The card body, compact JSON with its keys in this order: v (2), k and p (the
// X25519 key and the P-256 SubjectPublicKeyInfo, standard base64), n (name,
// 32 characters), e, c, s (status, 80 characters), g, then gh (1) only when
// invisible, it (the first five interests joined with ",") only when there
// are interests, then every feature field in its map's order (a key already
// present, such as a badge's n or g, keeps its place with the new value), and
// cv (the version) last.
std::string card_body(const Key32& x25519_public, ByteView p256_spki, const CardFields& profile,
                      const OrderedJson& feature_fields, std::uint16_t version);

}  // namespace sorvane
