// The test host's back end and its seeds, without a window: the everyday
// seed lands in the store and the live state as written, the host's people
// speak through the radio stand-in, and a seed with a mistake stops the
// start with a message that says where.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "sorvane/app/media/photo.h"
#include "sorvane/app/messenger/feature_media.h"
#include "sorvane/app/store/store.h"
#include "sorvane/core/meta.h"
#include "sorvane/core/transfer.h"
#include "sorvane/platform/shell_core.h"
#include "ui_backend.h"
#include "sorvane/test_paths.hpp"

namespace sorvane {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::int64_t kSeedNow = 1'781'278'200'000;  // 2026-06-12T15:30:00Z

// Reads the everyday seed from the source tree. The stream version of json::parse throws if the
// file is missing or malformed, so a missing seed fails the test with an exception rather than
// producing an empty seed.
json everyday() {
  std::ifstream file(std::filesystem::path(sorvane::test_paths::source_dir()) / "ui/tests/seeds/everyday.json");
  return json::parse(file);
}

json media_seed() {
  std::ifstream file(std::filesystem::path(sorvane::test_paths::source_dir()) / "ui/tests/seeds/media.json");
  return json::parse(file);
}

// Reads the file in binary mode and without conversions, so the string's length and bytes are
// exactly what is on disk. The size and SHA-256 checks below compare against these bytes.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Little-endian integer of `bytes` bytes at `at`.
std::uint64_t le_at(const std::string& s, std::size_t at, int bytes) {
  // Walks from the highest byte down, shifting each earlier result left by 8, so the byte at `at`
  // ends up lowest. For example, bytes 0x40 0x1F read with `bytes` = 2 give 0x1F, then 0x1F40 =
  // 8000. The caller keeps at + bytes within s.
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

bool eventually(const std::function<bool()>& done) {
  // The back end delivers and updates its live state on its own tasks, so checks poll. The
  // condition is tried before each deadline check and then every 5 ms, and it is given up after 5
  // s.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

ShellConfig config() {
  // Only the product name is set; every other field keeps its ShellConfig default.
  ShellConfig c;
  c.product_name = "Sorvane";
  return c;
}

class UiSeed : public ::testing::Test {
 protected:
  // Members are built in declaration order: the core first, then the handle that wraps it, then
  // the back end on that handle. The back end's second argument is a callback that does nothing.
  std::shared_ptr<ShellCore> core = std::make_shared<ShellCore>(config());
  AppHandle app{core};
  TestBackEnd back{app, [] {}};

  void TearDown() override {
    // The back end is stopped before the core's runtime, the reverse of the order it was built on
    // top of it.
    back.stop();
    core->stop_runtime();
  }

  Peer peer_named(const std::string& name) {
    // The store lock is held for the whole scan. If no peer matches, a non-fatal failure is
    // recorded and an empty Peer is returned, so the test goes on and reports its later checks
    // against empty fields.
    auto db = db_lock(*back.messenger());
    for (const Peer& p : all_peers(*db))
      if (p.name == name) return p;
    ADD_FAILURE() << "no peer " << name;
    return {};
  }
  std::vector<Message> convo(const std::string& id) {
    auto db = db_lock(*back.messenger());
    // Rows come back sorted by timestamp, so front() is the oldest message and back() the newest.
    Stmt stmt = db->prepare("SELECT * FROM messages WHERE convo=?1 ORDER BY ts");
    EXPECT_TRUE(stmt && stmt.bind_text(1, id));
    return query_messages(stmt);
  }
};

TEST_F(UiSeed, TheEverydaySeedLandsInTheStoreAndTheLiveState) {
  ASSERT_EQ(back.start(everyday()), std::nullopt);
  Messenger& m = *back.messenger();
  // The back end's wall clock starts at the seed's "now" and keeps running, so it can only be at
  // or a little past kSeedNow.
  const std::int64_t now = now_ms(m);
  EXPECT_GE(now, kSeedNow);
  EXPECT_LT(now, kSeedNow + 60'000);

  const Peer mira = peer_named("Mira"), rex = peer_named("Rex"), lou = peer_named("Lou"), kai = peer_named("Kai");
  EXPECT_TRUE(mira.accepted);
  EXPECT_TRUE(rex.blocked);
  EXPECT_FALSE(lou.accepted);
  // 20160 minutes is 14 days: 20160 × 60,000 = 1,209,600,000 ms before the seed's "now".
  EXPECT_EQ(mira.first_seen, kSeedNow - 20160 * 60'000);
  {
    auto live = live_lock(m);
    EXPECT_EQ(live->reachable.size(), 4u) << "Mira, Jon, Ana and Lou; not blocked Rex, never Kai";
    ASSERT_TRUE(live->reachable.count(mira.id));
    EXPECT_EQ(live->reachable.at(mira.id).rssi, -50);
    EXPECT_FALSE(live->reachable.count(rex.id));
    EXPECT_FALSE(live->reachable.count(kai.id));
    EXPECT_EQ(live->me.name, "Ada");
  }

  const auto chat = convo(mira.id);
  ASSERT_EQ(chat.size(), 420u);
  // The oldest message is 3 days back: 3 × 24 × 60 × 60,000 = 259,200,000 ms before the seed's
  // "now".
  EXPECT_EQ(chat.front().ts, kSeedNow - 3 * 24 * 60 * 60'000LL);
  int deleted = 0, stickers = 0, replies = 0;
  for (const Message& msg : chat) {
    deleted += msg.kind == "deleted";
    stickers += msg.kind == "sticker";
    replies += msg.reply_to.has_value();
    if (msg.kind == "poll") {
      EXPECT_EQ(msg.body, R"({"q":"Dinner tonight?","o":["Noodle bar","Pizza","Tacos"]})");
      EXPECT_EQ(msg.reactions, (Reactions{{own_id_text(m), "v:0"}, {mira.id, "v:2"}}));
    }
    if (msg.body == "See you at 7:30") EXPECT_TRUE(msg.edited);
  }
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(stickers, 2);
  EXPECT_EQ(replies, 2);

  // Group ids are "g:" followed by 16 characters, the form the seed checker demands below.
  const auto group = convo("g:7a11c4e5d2b90f3a");
  ASSERT_EQ(group.size(), 7u);
  EXPECT_EQ(group.front().kind, "sys");
  auto db = db_lock(m);
  auto members = get_group(*db, "g:7a11c4e5d2b90f3a");
  ASSERT_TRUE(members);
  EXPECT_EQ(members->members.size(), 4u);
}

TEST_F(UiSeed, PeopleMoveAndSpeakThroughTheRadioStandIn) {
  ASSERT_EQ(back.start(everyday()), std::nullopt);
  Messenger& m = *back.messenger();
  const Peer jon = peer_named("Jon"), kai = peer_named("Kai");

  // A peer that has never been put in reach cannot send, and the error message names it.
  EXPECT_EQ(back.deliver("kai", "hello?"), std::optional<std::string>("kai has never been in reach"));
  // Hops of 2 bring Kai into the live reachable set and hops of 0 take him out again; each change
  // shows up only after the back end has processed it.
  EXPECT_EQ(back.reach("kai", 2, std::nullopt), std::nullopt);
  EXPECT_TRUE(eventually([&] { return live_lock(m)->reachable.count(kai.id) > 0; }));
  EXPECT_EQ(back.reach("kai", 0, std::nullopt), std::nullopt);
  EXPECT_TRUE(eventually([&] { return live_lock(m)->reachable.count(kai.id) == 0; }));

  // The markup is stored as sent, not interpreted. The message counts as received only once it is
  // the newest one, not from this installation, and still unread.
  ASSERT_EQ(back.deliver(jon.id, "<b>jam</b> at 8"), std::nullopt);
  EXPECT_TRUE(eventually([&] {
    const auto chat = convo(jon.id);
    return !chat.empty() && chat.back().body == "<b>jam</b> at 8" && !chat.back().mine &&
           chat.back().status == kStatusUnread;
  }));
  // An unknown key is refused with the same message the seed checker uses.
  EXPECT_EQ(back.reach("nobody", 1, -50), std::optional<std::string>("nobody called nobody"));
}

// Finished files are in the media folder with the size and digest their
// message announces (the photo decodes at its size, the voice note is an Ogg
// stream whose last page ends at its length); the arriving photo is a
// transfer of its sender, not a file yet.
TEST_F(UiSeed, TheMediaSeedStoresFinishedFilesAndRegistersTheArrivingOne) {
  ASSERT_EQ(back.start(media_seed()), std::nullopt);
  Messenger& m = *back.messenger();
  const Peer mira = peer_named("Mira");
  const std::filesystem::path folder = m.dir / kMediaFolder;
  std::map<std::string, Message> media;
  for (const Message& msg : convo(mira.id))
    if (msg.kind == "image" || msg.kind == "voice" || msg.kind == "file") media[msg.id] = msg;
  ASSERT_EQ(media.size(), 6u);
  const struct {
    const char* id;
    const char* kind;
    bool mine;
  } expected[] = {{"miraphoto01", "image", false}, {"miraroute01", "file", false}, {"miravoice01", "voice", false},
                  {"adavoice001", "voice", true},  {"adaphoto001", "image", true},  {"miraphoto02", "image", false}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.id);
    ASSERT_TRUE(media.count(e.id));
    const Message& msg = media[e.id];
    EXPECT_EQ(msg.kind, e.kind);
    EXPECT_EQ(msg.mine, e.mine);
    auto meta = read_meta(msg.body);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->fid, e.id);
    // The arriving photo has its metadata but no file yet, so the file checks stop here for it.
    if (std::string_view(e.id) == "miraphoto02") continue;
    ASSERT_TRUE(media_file_ready(folder, e.id));
    const std::string bytes = file_text(folder / e.id);
    // The stored file must match the size and digest its message announces, byte for byte.
    EXPECT_EQ(static_cast<std::int64_t>(bytes.size()), meta->size);
    EXPECT_EQ(sha256_hex(to_bytes(bytes)), meta->sha);
  }

  auto photo = read_meta(media["miraphoto01"].body);
  EXPECT_EQ(photo->mime, "image/webp");
  EXPECT_FALSE(photo->thumb.empty());
  const std::string webp = file_text(folder / "miraphoto01");
  auto decoded = decode_photo(PhotoFormat::WebP, to_bytes(webp));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded.value().image.width, 640u);
  EXPECT_EQ(decoded.value().image.height, 480u);

  auto note = read_meta(media["miravoice01"].body);
  EXPECT_EQ(note->dur, 8000);
  EXPECT_EQ(note->mime, "audio/ogg");
  const std::string ogg = file_text(folder / "miravoice01");
  ASSERT_GT(ogg.size(), 64u);
  // An Ogg page header is 27 bytes plus one segment-table byte per segment. A first page with one
  // segment therefore puts its payload, here the Opus identification header, at offset 28.
  EXPECT_EQ(ogg.substr(0, 4), "OggS");
  EXPECT_EQ(ogg.substr(28, 8), "OpusHead");
  const std::size_t last = ogg.rfind("OggS");
  // Offset 5 of a page is its header-type flags, where 0x04 marks the end of the stream. Offsets 6
  // to 13 hold the 64-bit little-endian granule position.
  EXPECT_EQ(static_cast<unsigned char>(ogg[last + 5]), 0x04) << "the last page ends the stream";
  // Opus granule positions count 48 kHz samples, so an 8000 ms note ends at 8000 × 48 = 384,000.
  EXPECT_EQ(le_at(ogg, last + 6, 8), 8000u * 48) << "48,000 samples a second";

  auto route = read_meta(media["miraroute01"].body);
  EXPECT_EQ(route->name, "ridge-loop.gpx");
  EXPECT_EQ(route->size, 23456);
  EXPECT_EQ(route->n, 3u);

  // The arriving photo has no finished file, but its id is registered in the media transfer
  // store's progress, under the media lock.
  EXPECT_FALSE(media_file_ready(folder, "miraphoto02"));
  auto locked = lock_media(m);
  TransferStore* store = media_state(*locked, m.dir);
  ASSERT_TRUE(store);
  EXPECT_EQ(transfer_progress(*store).count("miraphoto02"), 1u);
}

TEST_F(UiSeed, ASeedWithAMistakeStopsTheStartSayingWhere) {
  // The same peer is reused, so listing it twice triggers the duplicate-key message for "mira".
  const json person = {{"key", "mira"}, {"seed", 101}, {"name", "Mira"}};
  const struct {
    json seed;
    const char* says;
  } cases[] = {
      {json::array(), "the seed is not a JSON object"},
      {{{"now", "yesterday"}}, "\"now\" is not of the form 2026-06-12T15:30:00Z"},
      {{{"peers", {{{"seed", 1}}}}}, "peer : needs a key of its own"},
      {{{"peers", {person, person}}}, "peer mira: needs a key of its own"},
      {{{"chats", {{{"with", "zoe"}}}}}, "chat with zoe: nobody called \"zoe\""},
      {{{"peers", {person}}, {"chats", {{{"with", "mira"}, {"messages", {{{"from", "mira"}, {"text", "hi"}, {"reply", "later"}}}}}}}},
       "replies to \"later\", which comes later or not at all"},
      {{{"peers", {person}}, {"chats", {{{"with", "mira"}, {"messages", {{{"poll", {{"q", "Where?"}, {"o", {"Here"}}}}}}}}}}},
       "a poll needs a question and two options"},
      {{{"peers", {person}}, {"chats", {{{"with", "mira"}, {"messages", {{{"from", "mira"}}}}}}}},
       "a message needs text, sticker, poll or sys"},
      {{{"groups", {{{"key", "g"}, {"id", "g:short"}}}}}, "group g: \"id\" is \"g:\" and 16 characters"},
      {{{"peers", {{{"key", "ann"}, {"seed", 7}, {"reach", {{"hops", 0}}}}}}}, "peer ann: \"hops\" is at least 1"},
      {{{"peers", {person}}, {"chats", {{{"with", "mira"}, {"messages", {{{"id", "Photo-1"}, {"photo", json::object()}}}}}}}},
       "a media message's \"id\" is 8 to 32 of a-z and 0-9"},
      {{{"peers", {person}}, {"chats", {{{"with", "mira"}, {"messages", {{{"id", "myphoto01"}, {"photo", {{"arriving", true}}}}}}}}}},
       "only someone else's file can be arriving"},
      {{{"peers", {person}}, {"chats", {{{"with", "mira"}, {"messages", {{{"id", "longnote1"}, {"voice", {{"dur", 400000}}}}}}}}}},
       "\"dur\" is 1 to 305000 ms"},
  };
  for (const auto& c : cases) {
    // Each broken seed must make start fail. The message only has to contain the expected text, so
    // it may carry more context around it. Stopping after each case lets the next start begin
    // afresh.
    auto error = back.start(c.seed);
    // The seed is dumped on failure so that the case that started without error can be identified.
    ASSERT_TRUE(error.has_value()) << c.seed.dump();
    EXPECT_NE(error->find(c.says), std::string::npos) << *error;
    back.stop();
  }
}

}  // namespace
}  // namespace sorvane
