/*
 * Turns a seed JSON object into a filled installation through the messenger's own profile, store,
 * group and media operations, and supplies the wall clock the test host runs on. apply_seed reads
 * "now" and holds the HostTimebase there. It then writes the own profile, preferences, peers,
 * groups, chats and Here posts in that order, holding the clock at each event's instant so the
 * store stamps it with the seeded time. A Seeding value carries the state those sections share:
 * the key-to-id map later sections resolve names through, the id counter, and media files waiting
 * for their rows. Every field read goes through a checked getter, so a bad seed ends in a
 * SeedError naming where it failed.
 */
#include "ui_host_seed.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>

#include "sorvane/app/media/media_files.h"
#include "sorvane/app/media/photo.h"
#include "sorvane/app/messenger/chat_rules.h"
#include "sorvane/app/messenger/groups.h"
#include "sorvane/app/messenger/messaging.h"
#include "sorvane/app/messenger/own_card.h"
#include "sorvane/app/messenger/profile.h"
#include "sorvane/app/messenger/sending.h"
#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/app/store/store.h"
#include "sorvane/core/base64.h"
#include "sorvane/core/identity.h"
#include "sorvane/core/meta.h"
#include "sorvane/core/transfer.h"
#include "sorvane/testing/identities.h"

namespace sorvane {

// While an instant is held it is returned as is; otherwise the start wall time plus the
// steady-clock milliseconds since run_from, so the value keeps rising even if the system clock is
// changed. e.g. run_from(1000), then 250 ms later, gives 1250.
std::int64_t HostTimebase::wall_ms() const {
  std::lock_guard lock(mu_);
  if (held_) return *held_;
  return start_wall_ +
         std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_mono_).count();
}

// Freezes wall_ms at this value; the steady start is left alone, and a later run_from rebases it
// anyway.
void HostTimebase::hold(std::int64_t wall_ms) {
  std::lock_guard lock(mu_);
  held_ = wall_ms;
}

// Clears any hold and takes the steady instant that wall_ms measures elapsed time from; done under
// the lock so a concurrent wall_ms sees either the old base or the new one, never a mix.
void HostTimebase::run_from(std::int64_t wall_ms) {
  std::lock_guard lock(mu_);
  held_.reset();
  start_wall_ = wall_ms;
  start_mono_ = std::chrono::steady_clock::now();
}

namespace {

using nlohmann::json;
// Seed times are minutes and are multiplied by this to get milliseconds.
constexpr std::int64_t kMinute = 60'000;

// Every seed error comes through here as "where: what", so the message names the section and entry
// that was wrong.
[[noreturn]] void fail(const std::string& where, const std::string& what) { throw SeedError(where + ": " + what); }

// The checked getters share one rule: a missing or null key gives the fallback, a present key of
// the wrong type throws a SeedError, and anything else is returned.
std::string text_of(const json& o, const char* key, const std::string& where, std::string fallback = {}) {
  if (!o.contains(key) || o[key].is_null()) return fallback;
  if (!o[key].is_string()) fail(where, std::string("\"") + key + "\" is not a text");
  return o[key].get<std::string>();
}

std::int64_t int_of(const json& o, const char* key, const std::string& where, std::int64_t fallback = 0) {
  if (!o.contains(key) || o[key].is_null()) return fallback;
  if (!o[key].is_number()) fail(where, std::string("\"") + key + "\" is not a number");
  return o[key].get<std::int64_t>();
}

bool flag_of(const json& o, const char* key, const std::string& where, bool fallback = false) {
  if (!o.contains(key) || o[key].is_null()) return fallback;
  if (!o[key].is_boolean()) fail(where, std::string("\"") + key + "\" is not true or false");
  return o[key].get<bool>();
}

// A missing list is one static empty array, so the returned reference stays valid and callers can
// loop over it without checking.
const json& list_of(const json& o, const char* key, const std::string& where) {
  static const json empty = json::array();
  if (!o.contains(key) || o[key].is_null()) return empty;
  if (!o[key].is_array()) fail(where, std::string("\"") + key + "\" is not a list");
  return o[key];
}

// Name, status and gender default to empty, emoji to kDefaultEmoji, color to 0 and visible to
// true; one interest that is not a text fails the whole seed.
CardFields profile_of(const json& o, const std::string& where) {
  CardFields p;
  p.name = text_of(o, "name", where);
  p.emoji = text_of(o, "emoji", where, std::string(kDefaultEmoji));
  p.color = int_of(o, "color", where);
  p.status = text_of(o, "status", where);
  p.gender = text_of(o, "gender", where);
  for (const auto& i : list_of(o, "interests", where)) {
    if (!i.is_string()) fail(where, "an interest is not a text");
    p.interests.push_back(i.get<std::string>());
  }
  p.visible = flag_of(o, "visible", where, true);
  return p;
}


// ---- media messages: the finished file's bytes, made here ----

// A photo of the size asked: a sky fading into a hill, so a picture of it
// shows whether it was drawn the right way up and at its own proportions.
Bytes seed_photo(std::uint32_t w, std::uint32_t h, std::string& thumb, const std::string& where) {
  // Zero and sizes over 2000 per side are rejected before w*h*3 bytes are allocated, which caps
  // the buffer at 12,000,000 bytes.
  if (w == 0 || h == 0 || w > 2000 || h > 2000) fail(where, "a photo is 1 to 2000 pixels each way");
  Image image;
  image.width = w;
  image.height = h;
  image.channels = 3;
  image.samples8.resize(std::size_t{w} * h * 3);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = &image.samples8[(std::size_t{y} * w + x) * 3];
      // At the left edge the hill begins below two thirds of the height and it rises to five
      // ninths at the right edge. e.g. w = h = 480: at x = 0 a pixel is hill when y*3 > 960, so
      // from y = 321.
      const bool hill = y * 3 > h * 2 - (h * x / w) / 3;
      // Vertical position scaled to 0..254; it shades both the sky and the hill from top to
      // bottom.
      const unsigned t = 255 * y / h;
      px[0] = static_cast<std::uint8_t>(hill ? 60 + t / 6 : 90 + t / 2);
      px[1] = static_cast<std::uint8_t>(hill ? 140 - t / 8 : 160 + t / 4);
      px[2] = static_cast<std::uint8_t>(hill ? 70 : 235 - t / 6);
    }
  }
  // The full picture and a thumbnail scaled to kThumbLongestSide are encoded separately. Either
  // encoding failing fails the seed, while a thumbnail text that cannot be made just leaves thumb
  // empty.
  auto main = encode_webp(image, kPhotoQuality);
  auto small = encode_webp(scale_to_fit(image, kThumbLongestSide), kThumbQuality);
  if (!main || !small) fail(where, "the photo could not be encoded");
  thumb = thumb_text(small.value()).value_or("");
  return std::move(main.value());
}

// Appends the low `bytes` bytes of v, least significant first, as Ogg and Opus headers store
// numbers; e.g. 48000 with 4 bytes gives 0x80 0xbb 0x00 0x00.
void put_le(Bytes& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// One Ogg page holding whole packets of under 255 bytes each.
void ogg_page(Bytes& out, std::uint8_t flags, std::uint64_t granule, std::uint32_t sequence,
              const std::vector<Bytes>& packets) {
  // The page start is kept so the checksum covers just this page and can be written back at start
  // + 22.
  const std::size_t start = out.size();
  for (char c : std::string_view("OggS")) out.push_back(static_cast<std::uint8_t>(c));
  out.push_back(0);
  out.push_back(flags);
  put_le(out, granule, 8);
  put_le(out, 0x5eed, 4);  // stream serial
  put_le(out, sequence, 4);
  put_le(out, 0, 4);  // checksum, filled in below
  // Segment table: a count byte, then one lacing value per packet. This holds only because each
  // packet is under 255 bytes and the packet count fits in a byte.
  out.push_back(static_cast<std::uint8_t>(packets.size()));
  for (const auto& p : packets) out.push_back(static_cast<std::uint8_t>(p.size()));
  for (const auto& p : packets) out.insert(out.end(), p.begin(), p.end());
  // Ogg's CRC-32: polynomial 0x04c11db7, most significant bit first, no reflection, start 0.
  std::uint32_t crc = 0;
  // The whole page, header and body, goes through the CRC while its checksum field is still zero,
  // as the Ogg format requires; the result is then stored least significant byte first.
  for (std::size_t i = start; i < out.size(); ++i) {
    crc ^= std::uint32_t{out[i]} << 24;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
  }
  for (int i = 0; i < 4; ++i) out[start + 22 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
}

// A voice note as the phone records it (Ogg Opus, mono, 48 kHz) of `ms`
// milliseconds of silence: 20 ms frames of Opus's silent CELT frame.
Bytes seed_voice(std::int64_t ms) {
  // Whole 20 ms frames, rounded down, at least one; e.g. 8000 ms gives 400 frames, and 30 ms gives
  // 1.
  const std::int64_t frames = std::max<std::int64_t>(1, ms / 20);
  // Identification header: magic, version, one channel, no pre-skip, 48000 Hz input rate, no gain,
  // mapping family 0.
  Bytes head;
  for (char c : std::string_view("OpusHead")) head.push_back(static_cast<std::uint8_t>(c));
  head.push_back(1);   // version
  head.push_back(1);   // channels
  put_le(head, 0, 2);  // pre-skip
  put_le(head, 48000, 4);
  put_le(head, 0, 2);  // output gain
  head.push_back(0);   // channel mapping family
  // Comment header: magic, a vendor string of length 4 with its text, then a user comment count of
  // zero.
  Bytes tags;
  for (char c : std::string_view("OpusTags")) tags.push_back(static_cast<std::uint8_t>(c));
  put_le(tags, 4, 4);
  for (char c : std::string_view("seed")) tags.push_back(static_cast<std::uint8_t>(c));
  put_le(tags, 0, 4);
  Bytes out;
  std::uint32_t sequence = 0;
  // Each header page holds one header with granule 0, and the first page is flagged as the
  // beginning of the stream, as Ogg Opus requires.
  ogg_page(out, 0x02, 0, sequence++, {head});
  ogg_page(out, 0x00, 0, sequence++, {tags});
  const Bytes silence{0xf8, 0xff, 0xfe};
  // Audio pages hold at most 50 frames each. A page's granule is the sample count at its end, 960
  // samples per 20 ms frame at 48 kHz, and only the last page is flagged as the end of the stream;
  // e.g. 400 frames make 8 pages, the last ending at granule 384000.
  for (std::int64_t done = 0; done < frames;) {
    const std::int64_t take = std::min<std::int64_t>(50, frames - done);
    done += take;
    ogg_page(out, done == frames ? 0x04 : 0x00, static_cast<std::uint64_t>(done) * 960, sequence++,
             std::vector<Bytes>(static_cast<std::size_t>(take), silence));
  }
  return out;
}

// A media message of the seed: "photo" {w, h, name}, "voice" {dur, wave}
// or "file" {name, mime, size}, each with "arriving" (still coming from its
// sender: registered as the intake registers an announced file) or, by
// default, finished (stored as a picked file is).
struct SeedMedia {
  // kind becomes the row's kind and meta its body. bytes are the file's contents, and size, hash
  // and chunk count are taken from them even for an arriving file.
  std::string kind;
  Meta meta;
  Bytes bytes;
  bool arriving = false;
};

// Any of the three keys makes a message a media message; media_of settles which one is used.
bool is_media(const json& o) { return o.contains("photo") || o.contains("voice") || o.contains("file"); }

SeedMedia media_of(const json& o, const std::string& fid, const std::string& where) {
  SeedMedia out;
  // When several keys are given, photo is taken before voice and voice before file.
  const char* key = o.contains("photo") ? "photo" : o.contains("voice") ? "voice" : "file";
  const json& d = o[key];
  if (!d.is_object()) fail(where, std::string("\"") + key + "\" is not an object");
  if (std::string_view(key) == "photo") {
    out.kind = "image";
    out.meta.w = static_cast<std::int32_t>(int_of(d, "w", where, 640));
    out.meta.h = static_cast<std::int32_t>(int_of(d, "h", where, 480));
    // A negative width or height becomes 0 here, so seed_photo rejects it instead of the cast
    // making it a huge unsigned size.
    out.bytes = seed_photo(static_cast<std::uint32_t>(std::max(0, out.meta.w)), static_cast<std::uint32_t>(std::max(0, out.meta.h)),
                           out.meta.thumb, where);
    out.meta.name = text_of(d, "name", where, "photo.webp");
    out.meta.mime = "image/webp";
  } else if (std::string_view(key) == "voice") {
    out.kind = "voice";
    out.meta.dur = int_of(d, "dur", where, 8000);
    // The asked duration is kept in meta while the audio is whole 20 ms frames; e.g. dur 8010
    // makes 8000 ms of audio but a row that says 8010.
    if (out.meta.dur <= 0 || out.meta.dur > kMaxVoiceMillis) fail(where, "\"dur\" is 1 to 305000 ms");
    out.bytes = seed_voice(out.meta.dur);
    out.meta.name = text_of(d, "name", where, "voice.ogg");
    out.meta.mime = "audio/ogg";
    // The waveform is a fixed pattern of 40 values, each in 40..239, stored as base64; "wave":
    // false leaves it out.
    if (flag_of(d, "wave", where, true)) {
      Bytes wave;
      for (int i = 0; i < 40; ++i) wave.push_back(static_cast<std::uint8_t>(40 + (i * 37 + (i % 5) * 53) % 200));
      out.meta.wave = base64_encode(wave);
    }
  } else {
    out.kind = "file";
    const std::int64_t size = int_of(d, "size", where, 2048);
    if (size < 0 || size > kMaxFileSize) fail(where, "\"size\" is 0 to 4 MiB");
    const std::string line = "a seeded file of the test host\n";
    // The contents repeat the line cyclically, cut to exactly `size` bytes; size 0 gives an empty
    // file.
    for (std::int64_t i = 0; i < size; ++i) out.bytes.push_back(static_cast<std::uint8_t>(line[static_cast<std::size_t>(i) % line.size()]));
    out.meta.name = text_of(d, "name", where, "notes.txt");
    out.meta.mime = text_of(d, "mime", where, "text/plain");
  }
  // "arriving" is read inside the media object, not on the message.
  out.arriving = flag_of(d, "arriving", where);
  // The file id is the message id, so the row and its file are found by the same text.
  out.meta.fid = fid;
  out.meta.size = static_cast<std::int64_t>(out.bytes.size());
  out.meta.sha = sha256_hex(out.bytes);
  // The chunk count rounds up and is at least 1: an empty file still has one chunk, and a file one
  // byte over kChunkSize has two.
  out.meta.n = static_cast<std::uint32_t>(std::max<std::int64_t>(1, (out.meta.size + kChunkSize - 1) / kChunkSize));
  return out;
}

// State shared by every section of apply_seed: the clock, the seed's start instant, the key-to-id
// map later sections resolve names through, the counter behind generated ids, and media waiting
// for their rows.
struct Seeding {
  Messenger& m;
  HostTimebase& clock;
  std::int64_t now = 0;
  std::string own;
  std::map<std::string, std::string> ids;  // seed key -> peer id; "me" -> own id
  // Incremented before use, so the first generated id ends in 1.
  std::uint64_t generated = 0;
  std::map<std::string, SeedMedia> media;  // message id -> its file, until the row is stored

  // Minutes relative to now, fractional ones too; missing or null gives fallback_min. e.g. -90
  // gives now - 5,400,000 ms, and 1.5 gives now + 90,000.
  std::int64_t at(const json& o, const char* key, const std::string& where, std::int64_t fallback_min) const {
    if (o.contains(key) && !o[key].is_null() && !o[key].is_number()) fail(where, std::string("\"") + key + "\" is not minutes");
    const double minutes = o.contains(key) && !o[key].is_null() ? o[key].get<double>() : double(fallback_min);
    return now + static_cast<std::int64_t>(minutes * double(kMinute));
  }

  // Resolves "me", a peer key or, once its group is saved, a group key; an unknown key fails, so a
  // section can name only what earlier sections made.
  std::string who(const std::string& key, const std::string& where) const {
    auto it = ids.find(key);
    if (it == ids.end()) fail(where, "nobody called \"" + key + "\"");
    return it->second;
  }

  // e.g. the first call gives "5eed0000000000000001": the counter as 16 zero-padded hex digits
  // after a fixed prefix, 20 characters, well within buf.
  std::string next_id() {
    char buf[32];
    std::snprintf(buf, sizeof buf, "5eed%016llx", static_cast<unsigned long long>(++generated));
    return buf;
  }

  // One stored message of a conversation, as the send command or the intake would store it.
  Message message(const std::string& convo, const json& o, const std::string& where) {
    if (!o.is_object()) fail(where, "a message is not an object");
    Message row;
    // A row without "id" gets a generated one. "from" defaults to "me", and only the literal "me"
    // makes the row mine.
    row.id = text_of(o, "id", where);
    if (row.id.empty()) row.id = next_id();
    row.convo = convo;
    const std::string from = text_of(o, "from", where, "me");
    row.sender = who(from, where);
    row.mine = from == "me";
    // A missing "at" puts the message at now itself; fill overwrites this time afterwards.
    row.ts = at(o, "at", where, 0);
    const bool here = convo == kHereConvo;
    // Content keys are tried in this order, so a message with several keeps only the first of
    // sticker, poll, media, sys and text.
    if (o.contains("sticker")) {
      // "hi" or "hi 👋": a sticker key with its emoji.
      const std::string s = text_of(o, "sticker", where);
      const auto space = s.find(' ');
      row.kind = "sticker";
      // The key is everything before the first space and the emoji everything after it; e.g. "hi"
      // becomes "sor:hi", a tab, then kDefaultEmoji.
      row.body = "sor:" + s.substr(0, space) + "\t" + (space == std::string::npos ? std::string(kDefaultEmoji) : s.substr(space + 1));
    } else if (o.contains("poll")) {
      const json& p = o["poll"];
      Poll poll;
      poll.question = text_of(p, "q", where + " poll");
      for (const auto& opt : list_of(p, "o", where + " poll")) {
        if (!opt.is_string()) fail(where, "a poll option is not a text");
        poll.options.push_back(opt.get<std::string>());
      }
      if (poll.question.empty() || poll.options.size() < kPollMinOptions) fail(where, "a poll needs a question and two options");
      row.kind = "poll";
      row.body = poll_body(poll);
    } else if (is_media(o)) {
      if (here) fail(where, "Here takes no photos or files");
      // The message id doubles as the file id, so it must pass is_fid.
      if (!is_fid(row.id))
        fail(where, "a media message's \"id\" is 8 to 32 of a-z and 0-9");
      SeedMedia item = media_of(o, row.id, where);
      // An arriving file is registered as coming from the row's sender, so an own message cannot
      // carry one.
      if (item.arriving && row.mine) fail(where, "only someone else's file can be arriving");
      row.kind = item.kind;
      row.body = write_meta(item.meta);
      media[row.id] = std::move(item);
    } else if (o.contains("sys")) {
      row.kind = "sys";
      row.body = text_of(o, "sys", where);
      // A system line is always mine, whatever "from" says, so its status defaults to read.
      row.mine = true;
    } else {
      row.kind = here ? "room" : "text";
      row.body = text_of(o, "text", where);
      if (row.body.empty()) fail(where, "a message needs text, sticker, poll or sys");
    }
    // Here posts expire kRoomLifetimeMs after their seeded time.
    if (here) row.expires = row.ts + kRoomLifetimeMs;
    const bool unread = flag_of(o, "unread", where);
    // Own messages default to read, others to incoming-read unless "unread" is true; "status" is
    // looked at only for own messages and must be one of four names.
    row.status = row.mine ? kStatusRead : unread ? kStatusUnread : kStatusIncomingRead;
    if (row.mine && o.contains("status")) {
      static const std::map<std::string, std::int64_t> kStatuses{
          {"queued", kStatusQueued}, {"sent", kStatusSent}, {"delivered", kStatusDelivered}, {"read", kStatusRead}};
      auto it = kStatuses.find(text_of(o, "status", where));
      if (it == kStatuses.end()) fail(where, "\"status\" is not queued, sent, delivered or read");
      row.status = it->second;
    }
    if (o.contains("reactions")) {
      if (!o["reactions"].is_object()) fail(where, "\"reactions\" is not an object");
      // Each key is a seed key resolved to its id, so the row keeps one reaction per person.
      for (const auto& [k, v] : o["reactions"].items()) {
        if (!v.is_string()) fail(where, "a reaction is not a text");
        row.reactions[who(k, where)] = v.get<std::string>();
      }
    }
    return row;
  }

  // Stores a conversation's messages, replies quoting what they answer,
  // then the edits and deletions as the store's own operations.
  void store_messages(const std::string& convo, std::vector<std::pair<Message, json>> rows, const std::string& where) {
    // The stable sort keeps the seed's order among messages of the same time. That order matters
    // for replies, which are resolved against rows already stored.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first.ts < b.first.ts; });
    for (auto& [row, o] : rows) {
      const std::string place = where + " message " + row.id;
      // The quoted message must already be stored, so it has to sort before the reply; the quote
      // is its preview cut to kReplyQuoteChars, plus its sender.
      if (o.contains("reply")) {
        const std::string target = text_of(o, "reply", place);
        std::optional<Message> quoted;
        {
          // Database locks are taken in short scopes and released before put_media takes the media
          // lock, so the two are never held together here.
          auto db = db_lock(m);
          quoted = get_message(*db, target);
        }
        if (!quoted) fail(place, "replies to \"" + target + "\", which comes later or not at all");
        row.reply_to = quoted->id;
        row.quote = clip_chars(preview_text(*quoted), kReplyQuoteChars);
        row.quote_author = quoted->sender;
      }
      auto item = media.find(row.id);
      if (item != media.end()) put_media(row, item->second, place);
      {
        auto db = db_lock(m);
        // Any outcome other than Inserted, such as an id used twice, fails the seed.
        if (insert_message_outcome(*db, row) != InsertOutcome::Inserted) fail(place, "not stored (the same id twice?)");
        // Edits and deletion run after the insert under the same lock, so the row ends in the
        // state those store operations leave.
        if (o.contains("edit")) {
          if (auto r = edit_message(*db, row.id, text_of(o, "edit", place)); !r) fail(place, r.error());
        }
        if (flag_of(o, "deleted", place)) {
          if (auto r = mark_deleted(*db, row.id); !r) fail(place, r.error());
        }
      }
      // Only once the row is stored is the file released from in_hand and dropped from the pending
      // map.
      if (item != media.end()) {
        release_in_hand(*lock_media(m), row.id);
        media.erase(item);
      }
    }
  }

  // The file of a media message into the media folder before its row, held
  // from the upkeep as the application holds a picked or announced file.
  void put_media(const Message& row, const SeedMedia& item, const std::string& where) {
    auto locked = lock_media(m);
    locked->listing.reset();
    TransferStore* store = media_state(*locked, m.dir);
    if (!store) fail(where, "no media folder");
    // An arriving file gets only a registration under its sender's parsed id, the conversation and
    // the row's time; a finished file has its bytes written. A sender id that does not parse fails
    // the seed, like a refused registration.
    if (item.arriving) {
      const auto sender = parse_peer_id(row.sender);
      if (!sender || !register_incoming_file(*store, *sender, row.convo, item.meta, static_cast<std::uint64_t>(row.ts)))
        fail(where, "the arriving file was not registered");
    } else if (auto failed = store_file(*store, item.meta, item.bytes)) {
      fail(where, "the file was not stored: " + failed->text);
    }
    // The id stays in in_hand until store_messages releases it after the row is stored.
    locked->in_hand.insert(row.id);
  }

  // A long conversation: `count` messages spread evenly between two
  // instants, the texts taken in turn, the sides taking turns in short runs.
  void fill(const std::string& convo, const std::string& peer_key, const json& f,
            std::vector<std::pair<Message, json>>& rows, const std::string& where) {
    // The defaults span from three days (-4320 minutes) to one hour (-60 minutes) before now.
    const std::int64_t count = int_of(f, "count", where);
    const std::int64_t from = at(f, "from", where, -3 * 24 * 60);
    const std::int64_t to = at(f, "to", where, -60);
    const json& texts = list_of(f, "texts", where);
    if (count <= 0 || texts.empty() || to < from) fail(where, "a fill needs a count, texts and from before to");
    const std::int64_t unread = int_of(f, "unread", where);
    // A linear congruential generator with a fixed start decides the turns, so the same fill
    // always gives the same pattern; roughly one message in three switches sides.
    std::uint32_t turn = 12345;
    bool mine = false;
    for (std::int64_t i = 0; i < count; ++i) {
      turn = turn * 1103515245u + 12345u;
      if ((turn >> 16) % 3 == 0) mine = !mine;
      // Texts are taken in turn and wrap round; e.g. with 3 texts the fourth message repeats the
      // first.
      json o = {{"from", mine ? "me" : peer_key}, {"text", texts[static_cast<std::size_t>(i) % texts.size()]}};
      // Only peer messages among the last `unread` positions are marked unread, so fewer than
      // `unread` may end up unread; the default 0 marks none.
      if (!mine && i >= count - unread) o["unread"] = true;
      Message row = message(convo, o, where);
      // Times are spread evenly with both ends included; e.g. with count 5, message 2 sits at from
      // plus half of (to - from). A count of 1 sits at from.
      row.ts = count == 1 ? from : from + (to - from) * i / (count - 1);
      rows.emplace_back(std::move(row), std::move(o));
    }
  }
};

// A number is taken as Unix ms. A text must give six fields in year-month-day T hour:minute:second
// Z order and is read as UTC, with no fraction of a second.
std::int64_t parse_instant(const json& v) {
  if (v.is_number()) return v.get<std::int64_t>();
  if (!v.is_string()) throw SeedError("\"now\" is neither Unix ms nor a UTC time");
  std::tm tm{};
  int n = std::sscanf(v.get<std::string>().c_str(), "%d-%d-%dT%d:%d:%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                      &tm.tm_hour, &tm.tm_min, &tm.tm_sec);
  if (n != 6) throw SeedError("\"now\" is not of the form 2026-06-12T15:30:00Z");
  // std::tm counts years from 1900 and months from 0, so the parsed fields are shifted before
  // timegm turns them into seconds.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return static_cast<std::int64_t>(timegm(&tm)) * 1000;
}

}  // namespace

std::int64_t seed_now(const nlohmann::json& seed) {
  // A seed that is not an object, or that has no "now", starts at kHostNowMs.
  if (!seed.is_object() || !seed.contains("now")) return kHostNowMs;
  return parse_instant(seed["now"]);
}

std::vector<SeededPeer> apply_seed(Messenger& m, HostTimebase& clock, const nlohmann::json& seed) {
  if (!seed.is_object()) throw SeedError("the seed is not a JSON object");
  // The own id is looked up once; "me" then resolves to it in every section.
  Seeding s{m, clock, seed_now(seed), own_id_text(m), {}, 0, {}};
  s.ids["me"] = s.own;
  // Held at now so the profile and preferences are stamped at the start instant.
  clock.hold(s.now);

  if (seed.contains("me")) save_profile(m, profile_of(seed["me"], "me"));
  if (seed.contains("prefs")) {
    if (!seed["prefs"].is_object()) fail("prefs", "not an object");
    auto db = db_lock(m);
    for (const auto& [k, v] : seed["prefs"].items()) {
      if (!v.is_string()) fail("prefs", k + " is not a text");
      if (auto r = put_pref(*db, k, v.get<std::string>()); !r) fail("prefs", r.error());
    }
  }

  std::vector<SeededPeer> peers;
  std::vector<std::uint64_t> known;
  for (const auto& p : list_of(seed, "peers", "peers")) {
    const std::string key = text_of(p, "key", "peers");
    const std::string where = "peer " + key;
    // A peer key must be non-empty and unused, and "me" is always taken.
    if (key.empty() || s.ids.count(key)) fail(where, "needs a key of its own");
    SeededPeer out;
    out.key = key;
    // The keys come from the numeric "seed" (0 when missing). The card signed with them is
    // verified back to get the id the store keys the peer under.
    out.keys = make_test_identity(static_cast<std::uint64_t>(int_of(p, "seed", where))).keys;
    const CardFields profile = normalise_profile(profile_of(p, where));
    out.card = sign_card(*out.keys, card_body(out.keys->pub(), out.keys->spki(), profile, OrderedJson::object(), 1));
    auto identity = verify_card(out.card);
    if (!identity) fail(where, "its card does not verify");
    const std::string id = peer_id_text(identity->id);
    s.ids[key] = id;
    known.push_back(identity->id);
    // Heard first when the seed says, as the radio hands a card over.
    clock.hold(s.at(p, "first_seen", where, -7 * 24 * 60));
    store_heard_card(m, *identity, to_bytes(out.card));
    {
      auto db = db_lock(m);
      // Reading the peer back confirms the card was stored before its flags are set.
      if (!get_peer(*db, id)) fail(where, "its card was not stored");
      // Accepted defaults to true, the other flags to off, and the timer to 0.
      const std::pair<PeerFlag, std::int64_t> flags[] = {
          {PeerFlag::Accepted, flag_of(p, "accepted", where, true)},
          {PeerFlag::Blocked, flag_of(p, "blocked", where)},
          {PeerFlag::Verified, flag_of(p, "verified", where)},
          {PeerFlag::Pinned, flag_of(p, "pinned", where)},
          {PeerFlag::Archived, flag_of(p, "archived", where)},
          {PeerFlag::Timer, int_of(p, "timer", where)},
      };
      for (const auto& [flag, value] : flags) {
        if (auto r = set_peer_flag(*db, id, flag, value); !r) fail(where, r.error());
      }
    }
    if (p.contains("reach") && !p["reach"].is_null()) {
      const json& r = p["reach"];
      StandInLink link;
      // A missing hops means one hop and zero fails; rssi stays empty when missing or null.
      link.hops = static_cast<std::uint8_t>(int_of(r, "hops", where + " reach", 1));
      if (link.hops == 0) fail(where, "\"hops\" is at least 1");
      link.rssi = r.contains("rssi") && !r["rssi"].is_null() ? std::optional<std::int32_t>(int_of(r, "rssi", where))
                                                             : std::nullopt;
      out.reach = link;
    }
    peers.push_back(std::move(out));
  }

  // Groups come after peers so their members and admin resolve to peer ids.
  for (const auto& g : list_of(seed, "groups", "groups")) {
    const std::string key = text_of(g, "key", "groups");
    const std::string where = "group " + key;
    const std::string id = text_of(g, "id", where);
    if (!id.starts_with("g:") || id.size() != 2 + kGroupKeyChars) fail(where, "\"id\" is \"g:\" and 16 characters");
    std::vector<std::string> members;
    for (const auto& k : list_of(g, "members", where)) {
      if (!k.is_string()) fail(where, "a member is not a key");
      members.push_back(s.who(k.get<std::string>(), where));
    }
    // The group is saved with the clock held at "created", five days before now by default.
    clock.hold(s.at(g, "created", where, -5 * 24 * 60));
    {
      auto db = db_lock(m);
      auto r = save_group_now(m, *db, id, text_of(g, "name", where), text_of(g, "emoji", where), int_of(g, "color", where),
                              s.who(text_of(g, "admin", where, "me"), where), members, 1, true);
      if (!r) fail(where, r.error());
    }
    // From here the group key resolves to the group id, for later chats and reactions.
    s.ids[key] = id;
    std::vector<std::pair<Message, json>> rows;
    // All messages are built first and stored together, so store_messages can order them by time.
    for (const auto& o : list_of(g, "messages", where)) rows.emplace_back(s.message(id, o, where), o);
    s.store_messages(id, std::move(rows), where);
  }

  for (const auto& c : list_of(seed, "chats", "chats")) {
    const std::string with = text_of(c, "with", "chats");
    const std::string where = "chat with " + with;
    const std::string convo = s.who(with, where);
    std::vector<std::pair<Message, json>> rows;
    // Fill rows and listed messages are sorted together by time before they are stored.
    if (c.contains("fill")) s.fill(convo, with, c["fill"], rows, where + " fill");
    for (const auto& o : list_of(c, "messages", where)) rows.emplace_back(s.message(convo, o, where), o);
    s.store_messages(convo, std::move(rows), where);
  }

  {
    std::vector<std::pair<Message, json>> rows;
    // Here posts go to kHereConvo, where media is refused and plain text gets the room kind.
    for (const auto& o : list_of(seed, "here", "here")) rows.emplace_back(s.message(std::string(kHereConvo), o, "here"), o);
    s.store_messages(std::string(kHereConvo), std::move(rows), "here");
  }

  // The clock runs on from the seed's now, not from the last held instant, so the page opens at
  // now.
  clock.run_from(s.now);
  // Hands the radio the id of every seeded peer, blocked or not.
  known_peers_command(m.ble, known);
  // The front end is told of the change once, after everything is written.
  m.ui->changed();
  return peers;
}

}  // namespace sorvane
