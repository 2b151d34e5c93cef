// Reading the transfer state file. The rules judge form and type only: every
// field of every record once, integers as written integers inside their
// type's range, texts as JSON strings. One break anywhere voids the whole
// file, so a damaged file never yields half a state the engine would then
// act on. Content is not compared (a key with its record's fid, an index with
// n): the engine uses the values as they were saved.
#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

#include "sorvane/core/json_strict.h"
#include "sorvane/core/transfer.h"

namespace sorvane {

namespace {

using Members = OrderedJson::object_t;

// A record is an object holding each field exactly once (other members are
// skipped, whatever they hold), or an array of exactly its field values in
// declaration order. Answers the field values in that order.
template <std::size_t N>
std::optional<std::array<const OrderedJson*, N>> record(const OrderedJson& value,
                                                        const std::array<std::string_view, N>& names) {
  std::array<const OrderedJson*, N> fields{};
  if (value.is_array()) {
    if (value.size() != N) return std::nullopt;
    for (std::size_t i = 0; i < N; ++i) fields[i] = &value[i];
    return fields;
  }
  if (!value.is_object()) return std::nullopt;
  // The document keeps a repeated key's every member, so a field given twice is seen here.
  for (const auto& [key, member] : value.get_ref<const Members&>()) {
    for (std::size_t i = 0; i < N; ++i) {
      if (key != names[i]) continue;
      if (fields[i] != nullptr) return std::nullopt;
      fields[i] = &member;
      break;
    }
  }
  for (const auto* f : fields)
    if (f == nullptr) return std::nullopt;
  return fields;
}

bool read(const OrderedJson* v, std::string& out) {
  if (!v->is_string()) return false;
  out = v->get_ref<const std::string&>();
  return true;
}

// Unsigned fields: a non-negative integer; a negative one, a float (even a
// whole one) and anything in quotes do not read.
bool read(const OrderedJson* v, std::uint64_t& out) {
  if (!v->is_number_unsigned()) return false;
  out = v->get<std::uint64_t>();
  return true;
}

bool read(const OrderedJson* v, std::uint32_t& out) {
  std::uint64_t wide = 0;
  if (!read(v, wide) || wide > std::numeric_limits<std::uint32_t>::max()) return false;
  out = static_cast<std::uint32_t>(wide);
  return true;
}

bool read(const OrderedJson* v, std::int64_t& out) {
  auto i = json_integer(*v);
  if (!i) return false;
  out = *i;
  return true;
}

bool read(const OrderedJson* v, std::int32_t& out) {
  std::int64_t wide = 0;
  if (!read(v, wide) || wide < std::numeric_limits<std::int32_t>::min() ||
      wide > std::numeric_limits<std::int32_t>::max())
    return false;
  out = static_cast<std::int32_t>(wide);
  return true;
}

// A set of chunk indices: an array in any order, a repeat counting once.
bool read(const OrderedJson* v, std::set<std::uint32_t>& out) {
  if (!v->is_array()) return false;
  for (const auto& e : *v) {
    std::uint32_t i = 0;
    if (!read(&e, i)) return false;
    out.insert(i);
  }
  return true;
}

bool read(const OrderedJson* v, Meta& m) {
  static constexpr std::array<std::string_view, 11> kNames{"fid", "name", "mime",  "size", "sha", "n",
                                                           "w",   "h",    "thumb", "dur",  "wave"};
  auto f = record(*v, kNames);
  return f && read((*f)[0], m.fid) && read((*f)[1], m.name) && read((*f)[2], m.mime) && read((*f)[3], m.size) &&
         read((*f)[4], m.sha) && read((*f)[5], m.n) && read((*f)[6], m.w) && read((*f)[7], m.h) &&
         read((*f)[8], m.thumb) && read((*f)[9], m.dur) && read((*f)[10], m.wave);
}

bool read(const OrderedJson* v, Out& o) {
  static constexpr std::array<std::string_view, 5> kNames{"peer", "fid", "n", "acked", "last"};
  auto f = record(*v, kNames);
  return f && read((*f)[0], o.peer) && read((*f)[1], o.fid) && read((*f)[2], o.n) && read((*f)[3], o.acked) &&
         read((*f)[4], o.last);
}

bool read(const OrderedJson* v, In& in) {
  static constexpr std::array<std::string_view, 7> kNames{"peer", "fid", "n", "size", "sha", "got", "last"};
  auto f = record(*v, kNames);
  return f && read((*f)[0], in.peer) && read((*f)[1], in.fid) && read((*f)[2], in.n) && read((*f)[3], in.size) &&
         read((*f)[4], in.sha) && read((*f)[5], in.got) && read((*f)[6], in.last);
}

bool read(const OrderedJson* v, Announced& a) {
  static constexpr std::array<std::string_view, 3> kNames{"from", "convo", "meta"};
  auto f = record(*v, kNames);
  return f && read((*f)[0], a.from) && read((*f)[1], a.convo) && read((*f)[2], a.meta);
}

// A map from any key text to records. A key given again replaces the earlier
// entry, which must still have been a record.
template <class R>
bool read(const OrderedJson* v, std::map<std::string, R>& out) {
  if (!v->is_object()) return false;
  for (const auto& [key, member] : v->get_ref<const Members&>()) {
    R r;
    if (!read(&member, r)) return false;
    out.insert_or_assign(key, std::move(r));
  }
  return true;
}

bool read(const OrderedJson* v, std::set<std::string>& out) {
  if (!v->is_array()) return false;
  for (const auto& e : *v) {
    if (!e.is_string()) return false;
    out.insert(e.get<std::string>());
  }
  return true;
}

}  // namespace

std::optional<State> parse_transfers_json(std::string_view text) {
  auto doc = read_strict_json(text, kMaxJsonDepth, JsonRepeats::KeepEach);
  if (!doc) return std::nullopt;
  static constexpr std::array<std::string_view, 4> kNames{"outgoing", "incoming", "announced", "mine"};
  auto f = record(doc->value, kNames);
  State state;
  if (!f || !read((*f)[0], state.outgoing) || !read((*f)[1], state.incoming) || !read((*f)[2], state.announced) ||
      !read((*f)[3], state.mine))
    return std::nullopt;
  return state;
}

}  // namespace sorvane
