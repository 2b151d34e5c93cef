/*
 * Reads and writes the JSON metadata that describes a file transfer, with lenient field readers
 * that fall back rather than fail on odd types. read_meta rejects oversized text, a missing or
 * inconsistent size and chunk count, and a sha or fid of the wrong form, then cleans and clips the
 * free-text fields. write_meta emits the same keys, leaving out optional ones that are zero or
 * empty.
 */
#include "sorvane/core/meta.h"

#include <algorithm>
#include <limits>

#include "sorvane/core/crypto.h"
#include "sorvane/core/media_names.h"
#include "sorvane/core/random.h"

namespace sorvane {

namespace {

// Null both for a missing key and for a value that isn't an object, so callers never index a
// non-object.
const OrderedJson* find(const OrderedJson& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A numeric string: trimmed of Unicode white space, then a decimal float.
std::optional<double> read_number_text(const OrderedJson& value) {
  return parse_decimal_float(trim_unicode(value.get_ref<const std::string&>()));
}

// json_i32 without the missing-key and other-type cases: none when the value
// is neither a number nor a readable string.
std::optional<std::int32_t> number_as_i32(const OrderedJson& v) {
  if (v.is_string()) {
    auto d = read_number_text(v);
    if (!d) return std::nullopt;
    return saturate_to_i32(*d);
  }
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // Unsigned values beyond int64 range saturate; smaller ones keep their low 32 bits, so
    // 4294967297 reads as 1.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(u));  // low 32 bits
  }
  if (v.is_number_integer()) {
    // Signed values wrap the same way: -4294967295 reads as 1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v.get<std::int64_t>()));
  }
  if (v.is_number_float()) return saturate_to_i32(v.get<double>());
  return std::nullopt;
}

bool is_fid(std::string_view s) {
  return s.size() >= 8 && s.size() <= 32 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

}  // namespace

// A non-string value comes back as its JSON text, so 5 gives "5", and a missing key gives an empty
// string.
std::string json_str(const OrderedJson& object, std::string_view key) {
  const OrderedJson* v = find(object, key);
  if (v == nullptr) return {};
  if (v->is_string()) return v->get<std::string>();
  return json_dump(*v);
}

std::int32_t json_i32(const OrderedJson& object, std::string_view key, std::int32_t fallback) {
  const OrderedJson* v = find(object, key);
  if (v == nullptr) return fallback;
  return number_as_i32(*v).value_or(fallback);
}

std::int64_t json_i64(const OrderedJson& object, std::string_view key) {
  const OrderedJson* v = find(object, key);
  if (v == nullptr) return 0;
  // A numeric string passes through double precision, as peers that send one
  // read it; only a JSON integer is taken exactly.
  if (v->is_string()) {
    auto d = read_number_text(*v);
    return d ? saturate_to_i64(*d) : 0;
  }
  return json_lenient_i64(*v).value_or(0);
}

// Counts UTF-16 units from UTF-8 lead bytes, two for a four-byte character: with limit 3, "ab"
// followed by an emoji keeps only "ab", never half a character.
std::string clip_utf16(std::string_view text, std::size_t limit) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) == 0x80) continue;  // inside a character
    std::size_t add = b >= 0xF0 ? 2 : 1;
    if (units + add > limit) return std::string(text.substr(0, i));
    units += add;
  }
  return std::string(text);
}

std::string write_meta(const Meta& m) {
  OrderedJson o = OrderedJson::object();
  o["fid"] = m.fid;
  o["name"] = m.name;
  o["mime"] = m.mime;
  o["size"] = m.size;
  o["sha"] = m.sha;
  o["n"] = m.n;
  // Width and height travel together, and only when the width is positive.
  if (m.w > 0) {
    o["w"] = static_cast<std::uint32_t>(m.w);
    o["h"] = m.h;
  }
  if (!m.thumb.empty()) o["thumb"] = m.thumb;
  if (m.dur > 0) o["dur"] = m.dur;
  if (!m.wave.empty()) o["wave"] = m.wave;
  return json_dump(o);
}

std::optional<Meta> read_meta(std::string_view text) {
  // Length is checked before parsing so oversized text never reaches the JSON parser.
  if (utf16_length(text) > kMaxMetaText) return std::nullopt;
  auto parsed = parse_json_value(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const OrderedJson& o = *parsed;

  const OrderedJson* size_value = find(o, "size");
  if (size_value == nullptr) return std::nullopt;
  auto size = json_lenient_i64(*size_value);
  if (!size) return std::nullopt;
  const OrderedJson* n_value = find(o, "n");
  if (n_value == nullptr) return std::nullopt;
  auto n = number_as_i32(*n_value);
  if (!n) return std::nullopt;
  if (*size < 0 || *size > kMaxFileSize) return std::nullopt;
  std::int64_t chunks = *n;
  // A chunk count of 0 is accepted only for an empty file, which is stored as one chunk.
  if (*size == 0 && chunks == 0) chunks = 1;
  // n must be the size in chunks rounded up, at least 1: a size of kChunkSize + 1 needs exactly 2.
  if (chunks != std::max<std::int64_t>(1, (*size + kChunkSize - 1) / kChunkSize)) return std::nullopt;

  Meta m;
  m.size = *size;
  m.n = static_cast<std::uint32_t>(chunks);
  if (find(o, "sha") == nullptr) return std::nullopt;
  m.sha = json_str(o, "sha");
  if (!is_lower_hex(m.sha, 64)) return std::nullopt;
  if (find(o, "fid") == nullptr) return std::nullopt;
  m.fid = json_str(o, "fid");
  if (!is_fid(m.fid)) return std::nullopt;

  // Names are drawn and saved from here on, so the characters that could
  // disguise a file's type go before the name is judged or cut.
  m.name = clip_file_name_units(without_format_characters(json_str(o, "name")), 120);
  // A name left blank by cleaning falls back to "file".
  if (is_all_white_space(m.name)) m.name = "file";
  m.mime = clip_utf16(json_str(o, "mime"), 80);
  m.w = json_i32(o, "w", 0);
  m.h = json_i32(o, "h", 0);
  m.thumb = clip_utf16(json_str(o, "thumb"), 12'000);
  // Negative or oversized durations are clamped into 0 to kMaxVoiceMillis rather than rejected.
  m.dur = std::clamp<std::int64_t>(json_i64(o, "dur"), 0, kMaxVoiceMillis);
  m.wave = clip_utf16(json_str(o, "wave"), 120);
  return m;
}

// Random bytes get the version and variant bits of a random UUID, so hex position 12 is always 4;
// only the first 10 bytes, as 20 hex characters, are returned.
std::string new_transfer_id() {
  std::array<std::uint8_t, 16> b{};
  os_random_fill(b);
  b[6] = static_cast<std::uint8_t>(0x40 | (b[6] & 0x0F));
  b[8] = static_cast<std::uint8_t>(0x80 | (b[8] & 0x3F));
  return to_hex(b).substr(0, 20);
}

std::string sha256_hex(ByteView bytes) { return to_hex(sha256(bytes)); }

}  // namespace sorvane
