// The transfer state file and the media folder's housekeeping.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "sorvane/core/json_read.h"
#include "sorvane/core/json_store.h"
#include "sorvane/core/log.h"
#include "sorvane/core/log_names.h"
#include "sorvane/core/transfer.h"
#include "transfer_files.h"

namespace sorvane {

namespace tf = transfer_files;

namespace {

inline constexpr std::uint64_t kGoneKeepMs = 604'800'000;  // 7 days

// A std::set iterates in ascending order, so saved index arrays are always sorted.
OrderedJson index_array(const std::set<std::uint32_t>& indices) {
  OrderedJson a = OrderedJson::array();
  for (auto i : indices) a.push_back(i);
  return a;
}

OrderedJson meta_json(const Meta& m) {
  // Unlike a file message body, the state file writes all eleven members.
  OrderedJson j = OrderedJson::object();
  j["fid"] = m.fid;
  j["name"] = m.name;
  j["mime"] = m.mime;
  j["size"] = m.size;
  j["sha"] = m.sha;
  j["n"] = m.n;
  j["w"] = m.w;
  j["h"] = m.h;
  j["thumb"] = m.thumb;
  j["dur"] = m.dur;
  j["wave"] = m.wave;
  return j;
}

// Readers of the state file's members. Each answers false when the member is
// missing or of another type; one such member voids the whole file.
const OrderedJson* member(const OrderedJson& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

bool read(const OrderedJson& obj, const char* key, std::string& out) {
  auto v = member(obj, key);
  if (!v || !v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

bool read(const OrderedJson& obj, const char* key, std::uint64_t& out) {
  auto v = member(obj, key);
  // Only non-negative JSON integers pass; negative numbers and fractions fail.
  if (!v || !v->is_number_unsigned()) return false;
  out = v->get<std::uint64_t>();
  return true;
}

bool read(const OrderedJson& obj, const char* key, std::uint32_t& out) {
  std::uint64_t v;
  // Values above the 32-bit range fail instead of being truncated.
  if (!read(obj, key, v) || v > std::numeric_limits<std::uint32_t>::max()) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

bool read(const OrderedJson& obj, const char* key, std::int64_t& out) {
  auto v = member(obj, key);
  if (!v) return false;
  auto i = json_integer(*v);
  if (!i) return false;
  out = *i;
  return true;
}

bool read(const OrderedJson& obj, const char* key, std::int32_t& out) {
  std::int64_t v;
  if (!read(obj, key, v) || v < std::numeric_limits<std::int32_t>::min() ||
      v > std::numeric_limits<std::int32_t>::max())
    return false;
  out = static_cast<std::int32_t>(v);
  return true;
}

bool read(const OrderedJson& obj, const char* key, std::set<std::uint32_t>& out) {
  auto v = member(obj, key);
  if (!v || !v->is_array()) return false;
  // One bad element fails the whole set. Elements already inserted stay in out, but
  // parse_transfers_json then discards the whole state.
  for (const auto& e : *v) {
    if (!e.is_number_unsigned()) return false;
    auto i = e.get<std::uint64_t>();
    if (i > std::numeric_limits<std::uint32_t>::max()) return false;
    out.insert(static_cast<std::uint32_t>(i));
  }
  return true;
}

bool read(const OrderedJson& obj, const char* key, Meta& m) {
  auto v = member(obj, key);
  return v && v->is_object() && read(*v, "fid", m.fid) && read(*v, "name", m.name) && read(*v, "mime", m.mime) &&
         read(*v, "size", m.size) && read(*v, "sha", m.sha) && read(*v, "n", m.n) && read(*v, "w", m.w) &&
         read(*v, "h", m.h) && read(*v, "thumb", m.thumb) && read(*v, "dur", m.dur) && read(*v, "wave", m.wave);
}

const OrderedJson* object_member(const OrderedJson& obj, const char* key) {
  auto v = member(obj, key);
  return v && v->is_object() ? v : nullptr;
}

}  // namespace

// An outgoing entry saves only peer, fid, n, acked and last; cursor and in_flight are not written,
// and start_outgoing resets both.
std::string transfers_json(const State& state) {
  OrderedJson root = OrderedJson::object();
  OrderedJson outgoing = OrderedJson::object();
  for (const auto& [key, o] : state.outgoing) {
    OrderedJson j = OrderedJson::object();
    j["peer"] = o.peer;
    j["fid"] = o.fid;
    j["n"] = o.n;
    j["acked"] = index_array(o.acked);
    j["last"] = o.last;
    outgoing[key] = std::move(j);
  }
  OrderedJson incoming = OrderedJson::object();
  for (const auto& [fid, in] : state.incoming) {
    OrderedJson j = OrderedJson::object();
    j["peer"] = in.peer;
    j["fid"] = in.fid;
    j["n"] = in.n;
    j["size"] = in.size;
    j["sha"] = in.sha;
    j["got"] = index_array(in.got);
    j["last"] = in.last;
    incoming[fid] = std::move(j);
  }
  OrderedJson announced = OrderedJson::object();
  for (const auto& [fid, a] : state.announced) {
    OrderedJson j = OrderedJson::object();
    j["from"] = a.from;
    j["convo"] = a.convo;
    j["meta"] = meta_json(a.meta);
    announced[fid] = std::move(j);
  }
  OrderedJson mine = OrderedJson::array();
  for (const auto& fid : state.mine) mine.push_back(fid);
  root["outgoing"] = std::move(outgoing);
  root["incoming"] = std::move(incoming);
  root["announced"] = std::move(announced);
  root["mine"] = std::move(mine);
  return json_dump(root);
}

std::optional<State> parse_transfers_json(std::string_view text) {
  auto root = parse_json_object(text);
  if (!root) return std::nullopt;
  auto outgoing = object_member(*root, "outgoing");
  auto incoming = object_member(*root, "incoming");
  auto announced = object_member(*root, "announced");
  auto mine = member(*root, "mine");
  // All four top-level members must be present with the right type, and any bad entry below
  // rejects the whole text, so a partly read state is never returned.
  if (!outgoing || !incoming || !announced || !mine || !mine->is_array()) return std::nullopt;
  State state;
  for (const auto& [key, j] : outgoing->items()) {
    Out o;
    if (!j.is_object() || !read(j, "peer", o.peer) || !read(j, "fid", o.fid) || !read(j, "n", o.n) ||
        !read(j, "acked", o.acked) || !read(j, "last", o.last))
      return std::nullopt;
    // Entries are keyed by their JSON key as written; the key is not checked against the entry's
    // fid and peer.
    state.outgoing.insert_or_assign(key, std::move(o));
  }
  for (const auto& [key, j] : incoming->items()) {
    In in;
    if (!j.is_object() || !read(j, "peer", in.peer) || !read(j, "fid", in.fid) || !read(j, "n", in.n) ||
        !read(j, "size", in.size) || !read(j, "sha", in.sha) || !read(j, "got", in.got) ||
        !read(j, "last", in.last))
      return std::nullopt;
    state.incoming.insert_or_assign(key, std::move(in));
  }
  for (const auto& [key, j] : announced->items()) {
    Announced a;
    if (!j.is_object() || !read(j, "from", a.from) || !read(j, "convo", a.convo) || !read(j, "meta", a.meta))
      return std::nullopt;
    state.announced.insert_or_assign(key, std::move(a));
  }
  for (const auto& e : *mine) {
    if (!e.is_string()) return std::nullopt;
    state.mine.insert(e.get<std::string>());
  }
  return state;
}

TransferStore load_transfers(const std::filesystem::path& dir) {
  TransferStore store;
  store.dir = dir;
  const auto path = dir / kTransfersFile;
  struct stat st {};
  // Only a missing file means nothing was saved; any other lstat failure falls through and is
  // handled as an unreadable file.
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return store;  // nothing saved yet
  // The file is ours and written whole; anything too big to be one is not read.
  if (auto bytes = tf::read_whole(path, std::uint64_t{1} << 30)) {
    if (auto state = parse_transfers_json(as_text(*bytes))) {
      store.state = std::move(*state);
      return store;
    }
  }
  // The state starts empty, and the next save would overwrite what may still
  // tell what happened: the file is kept aside first, one copy at a time.
  const auto aside = dir / kTransfersDamagedFile;
  auto log = logger(kMediaLog);
  if (::rename(path.c_str(), aside.c_str()) == 0) {
    log->warn("{} is not a transfer state that can be read; it is kept as {} and the transfers start empty",
              path.string(), aside.string());
  } else {
    log->warn("{} is not a transfer state that can be read, and it cannot be kept aside ({}); the transfers start empty",
              path.string(), std::strerror(errno));
  }
  return store;
}

std::error_code save_transfers(TransferStore& store) {
  const auto target = store.dir / kTransfersFile;
  // replace_file writes through a temporary path; on failure dirty stays set, so a later save
  // tries again.
  if (!replace_file(target, json_tmp_path(target), transfers_json(store.state)))
    return std::make_error_code(std::errc::io_error);
  store.dirty = false;
  return {};
}

void forget_transfer(TransferStore& store, std::string_view fid) {
  // A malformed fid is ignored outright, which also makes the fid_path dereferences below valid.
  if (!is_fid(fid)) return;
  tf::remove_quietly(*tf::fid_path(store.dir, fid));
  tf::remove_quietly(*tf::fid_path(store.dir, fid, tf::kPartSuffix));
  {
    // Creating the empty .gone marker is enough, and the scope closes it at once. From then on
    // register_incoming_file, accept_chunk and start_outgoing refuse the fid.
    tf::Fd marker = tf::open_file(*tf::fid_path(store.dir, fid, tf::kGoneSuffix), O_WRONLY | O_CREAT | O_TRUNC);
  }
  auto& outgoing = store.state.outgoing;
  const std::string prefix = std::string(fid) + '|';
  // The keys of one fid with any peer all start with "fid|" and sit together in the sorted map.
  // Erasing from lower_bound until the prefix stops matching therefore covers every peer. A longer
  // fid that starts with the same letters is not touched, because its next character is not '|'.
  for (auto it = outgoing.lower_bound(prefix); it != outgoing.end() && it->first.starts_with(prefix);)
    it = outgoing.erase(it);
  const std::string key(fid);
  store.state.incoming.erase(key);
  store.state.announced.erase(key);
  store.state.mine.erase(key);
  store.dirty = true;
}

void clear_media_dir(TransferStore& store) {
  std::error_code ec;
  // The loop stops quietly at the first listing error; entries removed up to then stay removed.
  for (std::filesystem::directory_iterator it(store.dir, ec), end; !ec && it != end; it.increment(ec))
    tf::remove_quietly(it->path());  // unlink leaves sub-folders such as .open in place
  store.state = State{};
  store.dirty = false;
}

void prune_transfers(TransferStore& store, const std::set<std::string>& keep, std::uint64_t now) {
  std::set<std::string> active;
  // A fid is active while any outgoing or incoming entry names it; forgetting it removes its files
  // and leaves a .gone marker.
  for (const auto& [key, o] : store.state.outgoing) active.insert(o.fid);
  for (const auto& [fid, in] : store.state.incoming) active.insert(fid);
  for (const auto& fid : active)
    if (!keep.contains(fid)) forget_transfer(store, fid);
  // Announcements and own-fid records outside keep are dropped without touching files or markers.
  std::erase_if(store.state.announced, [&](const auto& kv) { return !keep.contains(kv.first); });
  std::erase_if(store.state.mine, [&](const auto& fid) { return !keep.contains(fid); });

  // The cutoff is clamped at 0 so an early now cannot wrap. With now at 10 days in ms, the cutoff
  // is day 3, so a marker written on day 5 is kept and one from day 2 is deleted.
  const std::uint64_t cutoff = now > kGoneKeepMs ? now - kGoneKeepMs : 0;
  std::vector<std::filesystem::path> doomed;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(store.dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Names starting with a dot are never touched by the sweep.
    if (name.empty() || name.front() == '.') continue;
    std::string_view base = name;
    if (base.ends_with(tf::kPartSuffix)) base.remove_suffix(tf::kPartSuffix.size());
    // Both suffixes are stripped, so a fid's finished file, .part file and .gone marker all match
    // its keep entry; "x.part" and "x.gone" are both tested as "x".
    if (base.ends_with(tf::kGoneSuffix)) base.remove_suffix(tf::kGoneSuffix.size());
    if (keep.contains(std::string(base))) continue;
    // Only .gone markers get a grace period, so the markers forget_transfer just wrote above carry
    // a fresh time and survive this sweep.
    if (name.size() >= 5 && name.ends_with(tf::kGoneSuffix)) {
      struct stat st {};
      // A marker whose time cannot be read, or is negative, is deleted along with the rest.
      if (::stat(it->path().c_str(), &st) == 0) {
        const auto written_ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
        if (written_ms >= 0 && static_cast<std::uint64_t>(written_ms) >= cutoff) continue;
      }
    }
    // Every other name outside keep is deleted, whether a finished file, a .part file or anything
    // else.
    doomed.push_back(it->path());
  }
  // Deleting after the listing keeps the iteration over a folder that does not change under it.
  for (const auto& path : doomed) tf::remove_quietly(path);
  // Marked dirty unconditionally, since forget_transfer and the erase_if calls above may have
  // changed the state.
  store.dirty = true;
}

}  // namespace sorvane
