/*
 * Runs both ends of a chunked file transfer over files named by fid in store.dir: a finished file,
 * a .part file being filled and a .gone marker for a forgotten fid. Handlers change store.state,
 * set store.dirty for the caller to save, and return actions for the caller to carry out instead
 * of sending anything. The sender keeps up to kSendWindow chunks in flight per fid and peer, and
 * each acknowledgement frees a slot. The receiver writes chunks into the .part file, acknowledges
 * them, then verifies the whole file and renames it.
 */
#include "sorvane/core/transfer.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>

#include "sorvane/core/log.h"
#include "transfer_files.h"

namespace sorvane {

using namespace transfer;
namespace tf = transfer_files;

namespace {

auto& media_log() {
  static auto log = logger(kMediaLog);
  return log;
}

// Only digits and lowercase ASCII letters, which keeps '|', the key separator, out of any fid.
bool fid_char(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }

// The length of chunk index of a file of the given size: min(size - index*8192, 8192), 0 past the end.
std::size_t chunk_len(std::int64_t size, std::uint32_t index) {
  const std::int64_t start = static_cast<std::int64_t>(index) * kChunkSize;
  if (size <= start) return 0;
  return static_cast<std::size_t>(std::min<std::int64_t>(size - start, kChunkSize));
}

}  // namespace

bool is_fid(std::string_view fid) {
  if (fid.size() < kMinFidLen || fid.size() > kMaxFidLen) return false;
  for (char c : fid)
    if (!fid_char(c)) return false;
  return true;
}

std::uint32_t chunk_count(std::int64_t size) {
  if (size < 0) return 0;
  // Rounds up, so a size one byte past a whole number of chunks needs one more chunk. Counts above
  // UINT32_MAX are capped, and an empty file still has one chunk, of zero bytes.
  const auto chunks = (static_cast<std::uint64_t>(size) + kChunkBytes - 1) / kChunkBytes;
  if (chunks > UINT32_MAX) return UINT32_MAX;
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(chunks));
}

std::string format_id_text(std::string_view fid, std::uint64_t peer) {
  char hex[17];
  // Sixteen zero-padded lowercase hex digits, so peer 255 gives "<fid>|00000000000000ff", and all
  // keys of one fid share the prefix "<fid>|".
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(peer));
  std::string key(fid);
  key += '|';
  key += hex;
  return key;
}

// ---------------------------------------------------------------- chunk payloads

std::optional<std::string_view> chunk_fid(ByteView bytes) {
  // The payload layout, as encode_chunk writes it, is a length byte, the fid, a four-byte index
  // and then the data.
  if (bytes.size() < kMinChunkPayload || bytes.size() > kMaxChunkPayload) return std::nullopt;
  const std::size_t len = bytes[0];
  // Requiring len + 5 bytes covers the length byte and the index, so parse_chunk can read the
  // index without running past the end.
  if (len < kMinFidLen || len > kMaxFidLen || bytes.size() < len + 5) return std::nullopt;
  std::string_view fid = as_text(bytes.subspan(1, len));
  if (!is_fid(fid)) return std::nullopt;
  return fid;
}

std::optional<ChunkPayload> parse_chunk(ByteView bytes) {
  const std::optional<std::string_view> fid = chunk_fid(bytes);
  if (!fid) return std::nullopt;
  const std::size_t len = fid->size();
  const std::uint32_t index = get_u32(bytes.data() + 1 + len);
  // Only fixed bounds are checked here; accept_chunk checks that the index and length fit the
  // announced file size.
  if (index > kMaxChunkIndex) return std::nullopt;
  ByteView data = bytes.subspan(5 + len);
  if (data.size() > kChunkBytes) return std::nullopt;
  return ChunkPayload{std::string(*fid), index, Bytes(data.begin(), data.end())};
}

Bytes encode_chunk(std::string_view fid, std::uint32_t index, ByteView data) {
  Bytes out;
  out.reserve(1 + fid.size() + 4 + data.size());
  put_u8(out, static_cast<std::uint8_t>(fid.size()));
  out.insert(out.end(), fid.begin(), fid.end());
  put_u32(out, index);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// ---------------------------------------------------------------- queries

bool media_file_ready(const std::filesystem::path& dir, std::string_view fid) {
  auto path = tf::fid_path(dir, fid);
  return path && tf::exists(*path);
}

bool media_file_gone(const std::filesystem::path& dir, std::string_view fid) {
  auto path = tf::fid_path(dir, fid, tf::kGoneSuffix);
  return path && tf::exists(*path);
}

std::map<std::string, float> transfer_progress(const TransferStore& store) {
  std::map<std::string, float> out;
  for (const auto& [key, o] : store.state.outgoing) {
    const float f = static_cast<float>(o.acked.size()) / static_cast<float>(o.n);
    auto [it, inserted] = out.try_emplace(o.fid, f);
    // The slowest open transfer shows; a value that is not a number never wins over one that is.
    if (!inserted && (std::isnan(it->second) || f < it->second)) it->second = f;
  }
  for (const auto& [fid, in] : store.state.incoming)
    out[fid] = static_cast<float>(in.got.size()) / static_cast<float>(in.n);
  return out;
}

// ---------------------------------------------------------------- sender side

std::optional<TransferError> store_file(TransferStore& store, const Meta& meta, ByteView bytes) {
  // A fid, size or hash that disagrees with the bytes is refused before any file is touched.
  if (!is_fid(meta.fid) || meta.size < 0 || static_cast<std::uint64_t>(meta.size) != bytes.size() ||
      sha256_hex(bytes) != meta.sha)
    return TransferError{TransferError::Kind::InvalidInput, std::make_error_code(std::errc::invalid_argument),
                         kBytesDoNotMatch};
  const auto path = *tf::fid_path(store.dir, meta.fid);
  tf::Fd fd = tf::open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
  std::error_code ec;
  if (!fd.valid()) {
    ec = tf::errno_code();
  } else {
    ec = tf::write_all_at(fd.get(), bytes, 0);
    auto closed = fd.close();
    // A failing close counts too, because it can report a write that never reached the file; if
    // both fail, the write's error is kept.
    if (!ec) ec = closed;
    // A half-written file would pass for a finished one and go out with the wrong bytes.
    if (ec) tf::remove_quietly(path);
  }
  if (ec) {
    media_log()->debug("could not store file {}: {}", meta.fid, ec.message());
    return TransferError{TransferError::Kind::Io, ec, ec.message()};
  }
  // Marks the fid as this side's own, so register_incoming_file refuses it as an incoming file.
  store.state.mine.insert(meta.fid);
  store.dirty = true;
  return std::nullopt;
}

TransferActions start_outgoing(TransferStore& store, std::string_view fid, std::uint64_t peer, std::uint32_t n,
                               std::uint64_t now) {
  // A forgotten fid, or one with no finished file, yields no actions and creates no entry.
  if (media_file_gone(store.dir, fid) || !media_file_ready(store.dir, fid)) return {};
  store.state.mine.emplace(fid);
  const std::string key = format_id_text(fid, peer);
  // There is one entry per fid and peer. An existing entry keeps its acked set, so a restart sends
  // only what the peer has not confirmed.
  auto [it, inserted] = store.state.outgoing.try_emplace(key);
  Out& o = it->second;
  if (inserted) {
    o.fid = std::string(fid);
    o.peer = peer;
    o.n = n;
  }
  // Everything acknowledged yet no "fd": the receiver lost the file, so all of it goes again.
  if (o.acked.size() == o.n) o.acked.clear();
  // Rewinding and emptying in_flight makes read_chunk scan from chunk 0 again, skipping acked
  // chunks, so chunks lost in flight go out again.
  o.cursor = 0;
  o.in_flight.clear();
  o.last = now;
  store.dirty = true;
  return read_chunk(store, key);
}

TransferActions read_chunk(TransferStore& store, const std::string& key) {
  TransferActions actions;
  auto it = store.state.outgoing.find(key);
  if (it == store.state.outgoing.end()) return actions;
  Out& o = it->second;
  auto path = tf::fid_path(store.dir, o.fid);
  if (!path) return actions;
  tf::Fd fd = tf::open_file(*path, O_RDONLY);
  if (!fd.valid()) return actions;
  struct stat st {};
  const std::int64_t size = ::fstat(fd.get(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
  Bytes buf;
  // Fills the window until kSendWindow chunks are in flight or the cursor passes the last chunk.
  // For example, with a window of 4 and chunks 0 and 2 acked, a fresh pass sends 1, 3, 4 and 5.
  while (o.in_flight.size() < kSendWindow && o.cursor < o.n) {
    const std::uint32_t j = o.cursor;
    o.cursor = j + 1;
    if (o.acked.contains(j) || o.in_flight.contains(j)) continue;
    buf.resize(chunk_len(size, j));
    if (auto ec = tf::read_exact_at(fd.get(), buf, static_cast<std::uint64_t>(j) * kChunkBytes)) {
      media_log()->debug("could not read chunk {} of {}: {}", j, o.fid, ec.message());
      // A read error stops this fill, but the chunks already queued are still returned.
      break;
    }
    o.in_flight.insert(j);
    actions.push_back(SendChunk{encode_chunk(o.fid, j, buf), o.peer});
  }
  return actions;
}

TransferActions handle_file_ask(TransferStore& store, std::uint64_t peer, std::string_view fid, std::int64_t index,
                                std::uint64_t now) {
  const std::string key = format_id_text(fid, peer);
  auto it = store.state.outgoing.find(key);
  if (it == store.state.outgoing.end()) return {};
  Out& o = it->second;
  if (index < 0 || index >= static_cast<std::int64_t>(o.n)) return {};
  const auto j = static_cast<std::uint32_t>(index);
  // Only an index that is actually in flight counts; a repeated or unasked-for acknowledgement
  // changes nothing and sends nothing.
  if (o.in_flight.erase(j) == 0) return {};
  o.acked.insert(j);
  o.last = now;
  store.dirty = true;
  // Each acknowledgement frees a window slot, and read_chunk refills it at once.
  return read_chunk(store, key);
}

TransferActions handle_file_done(TransferStore& store, std::uint64_t peer, std::string_view fid) {
  if (store.state.outgoing.erase(format_id_text(fid, peer)) > 0) store.dirty = true;
  // Delivered is reported even when no transfer was open for this fid and peer.
  Delivered delivered{std::string(fid), peer};
  TransferActions actions;
  actions.emplace_back(std::move(delivered));
  return actions;
}

TransferActions resend_due(TransferStore& store, const std::set<std::uint64_t>& reachable, std::uint64_t now) {
  TransferActions actions;
  if (reachable.empty()) return actions;
  for (auto& [key, o] : store.state.outgoing) {
    if (!reachable.contains(o.peer)) continue;
    // A clock that went back counts as no time passed, so the unsigned subtraction cannot wrap.
    const std::uint64_t elapsed = o.last > now ? 0 : now - o.last;
    // Only queues a ResendFile and resets last, so each stalled transfer is asked for at most once
    // per delay.
    if (elapsed > kResendDelayMs) {
      o.last = now;
      actions.push_back(ResendFile{o.fid, o.peer});
    }
  }
  return actions;
}

// ---------------------------------------------------------------- receiver side

std::optional<TransferActions> register_incoming_file(TransferStore& store, std::uint64_t sender,
                                                      std::string_view convo, const Meta& meta, std::uint64_t now) {
  // Returning nullopt rejects the announcement; an empty action list accepts it with nothing to
  // send yet.
  const std::string& fid = meta.fid;
  if (!is_fid(fid) || media_file_gone(store.dir, fid)) return std::nullopt;
  if (store.state.mine.contains(fid)) return std::nullopt;
  if (auto a = store.state.announced.find(fid); a != store.state.announced.end()) {
    // The first announcement of a fid wins; anything else claiming it is dropped.
    if (a->second.from != sender || a->second.convo != convo || a->second.meta != meta)
      return std::nullopt;
  } else {
    store.state.announced.emplace(fid, Announced{sender, std::string(convo), meta});
    store.dirty = true;
  }
  TransferActions actions;
  // The file is already complete here, so the sender is told to stop instead of a transfer
  // starting.
  if (media_file_ready(store.dir, fid)) {
    actions.push_back(SendDone{fid, sender});
    return actions;
  }
  auto [it, inserted] = store.state.incoming.try_emplace(fid);
  // A repeated announcement keeps the chunks already received and only refreshes last.
  if (inserted) it->second = In{fid, meta.sha, sender, meta.size, {}, 0, meta.n};
  it->second.last = now;
  store.dirty = true;
  return actions;
}

std::error_code write_chunk_at(int fd, std::uint32_t index, ByteView data) {
  return tf::write_all_at(fd, data, static_cast<std::uint64_t>(index) * kChunkBytes);
}

TransferActions accept_chunk(TransferStore& store, std::uint64_t sender, ByteView plaintext, std::uint64_t now) {
  TransferActions actions;
  auto p = parse_chunk(plaintext);
  // Chunks of forgotten or unannounced fids, or of fids announced by another sender, are dropped
  // silently.
  if (!p || media_file_gone(store.dir, p->fid)) return actions;
  auto a = store.state.announced.find(p->fid);
  if (a == store.state.announced.end() || a->second.from != sender) return actions;
  auto it = store.state.incoming.find(p->fid);
  if (it == store.state.incoming.end()) {
    // A late chunk of a file that is already here: tell the sender again to stop.
    if (media_file_ready(store.dir, p->fid)) actions.push_back(SendDone{p->fid, sender});
    return actions;
  }
  In& in = it->second;
  // The index and the exact length must match the announced size. With 8192-byte chunks, chunk 2
  // of a 20000-byte file must carry 20000 - 16384 = 3616 bytes.
  if (in.peer != sender || in.size < 0 || in.size > kMaxFileSize || p->index >= chunk_count(in.size) ||
      p->data.size() != chunk_len(in.size, p->index))
    return actions;
  // A chunk already held is not written again but is still acknowledged, because the earlier
  // acknowledgement may have been lost.
  if (!in.got.contains(p->index)) {
    const auto path = *tf::fid_path(store.dir, p->fid, tf::kPartSuffix);
    // No O_TRUNC is used, so the .part file keeps the chunks written by earlier calls, each at its
    // own offset.
    tf::Fd fd = tf::open_file(path, O_WRONLY | O_CREAT);
    if (!fd.valid()) {
      media_log()->debug("could not open the partial file of {}: {}", p->fid, tf::errno_code().message());
      return actions;
    }
    auto ec = write_chunk_at(fd.get(), p->index, p->data);
    auto closed = fd.close();
    if (!ec) ec = closed;
    if (ec) {
      // Not acknowledged: the sender's next round brings the chunk again.
      media_log()->debug("could not write chunk {} of {}: {}", p->index, p->fid, ec.message());
      return actions;
    }
    in.got.insert(p->index);
  }
  in.last = now;
  store.dirty = true;
  actions.push_back(SendAck{p->fid, sender, p->index});
  // Completion is judged by the count of distinct chunks received against the announced n.
  if (in.got.size() == in.n) actions.push_back(finish_incoming(store, p->fid));
  return actions;
}

TransferAction finish_incoming(TransferStore& store, const std::string& fid) {
  auto it = store.state.incoming.find(fid);
  // Without an open transfer, Failed carries peer 0.
  if (it == store.state.incoming.end()) return Failed{fid, 0};
  // The entry is removed before any check, so a file that fails verification is not retried from
  // this state, and its .part file is deleted as well.
  In in = std::move(it->second);
  store.state.incoming.erase(it);
  store.dirty = true;
  auto part = tf::fid_path(store.dir, fid, tf::kPartSuffix);
  auto done = tf::fid_path(store.dir, fid);
  if (part && done && in.size >= 0 && in.size <= kMaxFileSize) {
    auto bytes = tf::read_whole(*part, static_cast<std::uint64_t>(kMaxFileSize));
    // The whole file is read back, and it must match both the announced size and the announced
    // hash before it becomes the finished file.
    if (bytes && static_cast<std::int64_t>(bytes->size()) == in.size && sha256_hex(*bytes) == in.sha) {
      std::error_code ec;
      // Renaming within the folder makes the finished file appear in one step, so media_file_ready
      // never sees it half-built.
      std::filesystem::rename(*part, *done, ec);
      if (!ec) return Completed{fid, in.peer};
      media_log()->debug("could not rename the partial file of {}: {}", fid, ec.message());
    }
  }
  if (part) tf::remove_quietly(*part);
  return Failed{fid, in.peer};
}

}  // namespace sorvane
