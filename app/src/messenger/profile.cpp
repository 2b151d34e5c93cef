/*
 * Converts the profile to and from JSON and builds the card body. Stored profiles are written as a
 * seven-key object. They are read back strictly: each key exactly once with a fixed type, or
 * nothing at all. normalise_profile trims, clips and masks fields before saving.
 * parse_card_version and choose_card_version derive the card's 16-bit version from stored text.
 * card_body assembles the short-key JSON that gets signed.
 */
#include "sorvane/app/messenger/profile.h"

#include <array>

#include "sorvane/core/base64.h"
#include "sorvane/core/identity.h"

namespace sorvane {

namespace {

// card_fields_key casts an index here to CardField, so this order must match that enum's order.
constexpr std::array<std::string_view, 7> kFieldKeys = {"name",   "emoji",     "color",  "status",
                                                       "gender", "interests", "visible"};

// These limits count Unicode scalars through first_scalars, not bytes.
constexpr std::size_t kNameChars = 32;
constexpr std::size_t kEmojiChars = 8;
constexpr std::size_t kStatusChars = 80;
constexpr std::size_t kMaxInterests = 5;

std::string clip_chars(std::string_view text, std::size_t n) { return std::string(first_scalars(text, n)); }

OrderedJson fields_object(const CardFields& p) {
  OrderedJson o = OrderedJson::object();
  o["name"] = p.name;
  o["emoji"] = p.emoji;
  o["color"] = p.color;
  o["status"] = p.status;
  o["gender"] = p.gender;
  o["interests"] = p.interests;
  o["visible"] = p.visible;
  return o;
}

}  // namespace

// A linear search; an unknown key gives nullopt.
std::optional<CardField> card_fields_key(std::string_view key) {
  for (std::size_t i = 0; i < kFieldKeys.size(); ++i)
    if (kFieldKeys[i] == key) return static_cast<CardField>(i);
  return std::nullopt;
}

void write_card_fields(const CardFields& profile, std::string& out) { out += json_dump(fields_object(profile)); }

std::string card_fields_json(const CardFields& profile) {
  std::string out;
  write_card_fields(profile, out);
  return out;
}

std::optional<CardFields> read_card_fields(std::string_view text) {
  // A plain parse keeps the last of a repeated key; a profile with one of its
  // own keys given twice is not a profile, so the keys are counted as they pass.
  std::array<int, kFieldKeys.size()> seen{};
  // Only keys of the top-level object (depth 1) are counted, so keys nested in values are ignored;
  // returning true keeps every value.
  auto count_keys = [&](int depth, OrderedJson::parse_event_t event, OrderedJson& parsed) {
    if (event == OrderedJson::parse_event_t::key && depth == 1 && parsed.is_string())
      if (auto field = card_fields_key(parsed.get_ref<const std::string&>()))
        ++seen[static_cast<std::size_t>(*field)];
    return true;
  };
  // With exceptions off, bad JSON yields a discarded value instead of throwing.
  OrderedJson v = OrderedJson::parse(text.begin(), text.end(), count_keys, /*allow_exceptions=*/false);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  // Zero means a key is missing and two or more mean it is repeated; unknown extra keys are not
  // counted and pass.
  for (int n : seen)
    if (n != 1) return std::nullopt;

  CardFields p;
  const auto& name = v["name"];
  const auto& emoji = v["emoji"];
  const auto& status = v["status"];
  const auto& gender = v["gender"];
  const auto& interests = v["interests"];
  const auto& visible = v["visible"];
  if (!name.is_string() || !emoji.is_string() || !status.is_string() || !gender.is_string() ||
      !interests.is_array() || !visible.is_boolean())
    return std::nullopt;
  // The colour must read as an integer; anything else rejects the whole profile.
  auto color = json_integer(v["color"]);
  if (!color) return std::nullopt;
  p.name = name.get<std::string>();
  p.emoji = emoji.get<std::string>();
  p.color = *color;
  p.status = status.get<std::string>();
  p.gender = gender.get<std::string>();
  for (const auto& item : interests) {
    // One non-string interest rejects the whole profile.
    if (!item.is_string()) return std::nullopt;
    p.interests.push_back(item.get<std::string>());
  }
  p.visible = visible.get<bool>();
  return p;
}

CardFields normalise_profile(CardFields p) {
  // Name and status are trimmed, then clipped; emoji is only clipped.
  p.name = clip_chars(trim_unicode(p.name), kNameChars);
  p.status = clip_chars(trim_unicode(p.status), kStatusChars);
  p.emoji = clip_chars(p.emoji, kEmojiChars);
  // Only the low three bits are kept, so 13 becomes 5.
  p.color &= 7;
  // Gender text that gender_code does not accept becomes empty.
  p.gender = gender_code(p.gender).value_or("");
  // Interests beyond the fifth are dropped; each interest itself is left unclipped.
  if (p.interests.size() > kMaxInterests) p.interests.resize(kMaxInterests);
  return p;
}

CardFields default_profile(std::uint8_t random_byte) {
  CardFields p;
  p.emoji = std::string(kDefaultEmoji);
  // The colour takes the low three bits of the byte; all other fields keep their defaults.
  p.color = random_byte & 7;
  return p;
}

CardFields erased_profile() { return default_profile(0); }

// One leading '+' is allowed. "+42" gives 42, while "", "-1", "4a" and "65536" all give 0.
std::uint16_t parse_card_version(const std::optional<std::string>& text) {
  if (!text) return 0;
  std::string_view digits = *text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after every digit keeps the sum at most 655359, far below uint32 overflow.
    if (value > 0xFFFF) return 0;
  }
  return static_cast<std::uint16_t>(value);
}

std::string card_change_text(const CardFields& profile, const OrderedJson& feature_fields) {
  std::string text;
  write_card_fields(profile, text);
  // A null feature set is written as {}, so it compares equal to an empty one.
  text += json_dump(feature_fields.is_null() ? OrderedJson::object() : feature_fields);
  return text;
}

CardVersion choose_card_version(const std::optional<std::string>& stored_version,
                                std::optional<std::uint16_t> built_this_run,
                                const std::optional<std::string>& stored_change_text, std::string_view change_text) {
  std::uint16_t old = parse_card_version(stored_version);
  if (built_this_run && u16_newer(*built_this_run, old)) old = *built_this_run;
  // Unchanged text keeps the version and asks for no store.
  if (stored_change_text && *stored_change_text == change_text) return {old, false};
  // Otherwise the version goes up by one (7 becomes 8); 65535 wraps to 0 through the cast.
  return {static_cast<std::uint16_t>(old + 1), true};
}

std::string card_body(const Key32& x25519_public, ByteView p256_spki, const CardFields& p,
                      const OrderedJson& feature_fields, std::uint16_t version) {
  OrderedJson body = OrderedJson::object();
  body["v"] = 2;
  body["k"] = base64_encode(ByteView(x25519_public.data(), x25519_public.size()));
  body["p"] = base64_encode(p256_spki);
  // Name and status are clipped again, so the body stays bounded even for an unnormalised profile.
  body["n"] = clip_chars(p.name, kNameChars);
  body["e"] = p.emoji;
  body["c"] = p.color;
  body["s"] = clip_chars(p.status, kStatusChars);
  body["g"] = p.gender;
  if (!p.visible) body["gh"] = 1;
  if (!p.interests.empty()) {
    std::string joined;
    // At most five interests are joined, so {"a","b"} gives "a,b".
    for (std::size_t i = 0; i < p.interests.size() && i < kMaxInterests; ++i) {
      if (i) joined += ',';
      joined += p.interests[i];
    }
    body["it"] = joined;
  }
  if (feature_fields.is_object())
    for (const auto& [key, value] : feature_fields.items()) body[key] = value;
  body["cv"] = version;
  return json_dump(body);
}

}  // namespace sorvane
