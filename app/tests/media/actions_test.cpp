// The media module's actions as the window's "ext" command reaches them:
// polls, photos and files sent between complete applications (AppMesh), and
// opening, naming and saving a media file, with the desktop's launcher and
// the window's chosen paths as recording stand-ins.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "../messenger_test_util.h"
#include "sorvane/app/media/media_actions.h"
#include "sorvane/app/media/media_module.h"
#include "sorvane/app/media/media_upkeep.h"
#include "sorvane/app/messenger/sending.h"
#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/app/store/store.h"
#include "sorvane/core/media_names.h"
#include "sorvane/core/meta.h"
#include "sorvane/core/random.h"
#include "sorvane/core/transfer.h"
#include "sorvane/testing/app_mesh.h"
#include "sorvane/testing/files.h"
#include "sorvane/testing/log_capture.h"
#include "sorvane/testing/photos.h"
#include "sorvane/testing/sealed_payloads.h"

namespace sorvane::media_actions_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Node indices in the mesh; SetUp names A Ann and B Ben.
constexpr std::size_t A = 0, B = 1;

// ---------------------------------------------------------------- polls (pure)

TEST(PollText, OptionsAreTrimmedClippedDeduplicatedAndCapped) {
  // Two 61-character options that differ only in their last character. Clipped to 60 characters
  // they become equal, leaving one option, so the poll is refused.
  const std::string long_a = std::string(60, 'x') + "a";
  const std::string long_b = std::string(60, 'x') + "b";
  struct Case {
    const char* what;
    std::string q;
    std::vector<std::string> o;
    std::optional<std::vector<std::string>> kept;  // none: refused
  };
  // Trimming makes "a" and " a " one option, which is fewer than two, so that poll is refused;
  // adding "b" makes it valid. Empty options are dropped before counting, and of seven options
  // only the first six are kept.
  const std::vector<Case> cases = {
      {"the same option with and without spaces", "Lunch?", {"a", " a "}, std::nullopt},
      {"a repeat is kept once", "Lunch?", {"a", " a ", "b"}, std::vector<std::string>{"a", "b"}},
      {"empty options dropped", "Lunch?", {"", "  ", "x", "y"}, std::vector<std::string>{"x", "y"}},
      {"seven options keep six", "Q", {"1", "2", "3", "4", "5", "6", "7"},
       std::vector<std::string>{"1", "2", "3", "4", "5", "6"}},
      {"differences after 60 characters", "Q", {long_a, long_b}, std::nullopt},
      {"a question of spaces", " \t ", {"a", "b"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto poll = read_poll(c.q, c.o);
    ASSERT_EQ(poll.has_value(), c.kept.has_value());
    if (poll) {
      EXPECT_EQ(poll->o, *c.kept);
    }
  }
  // The question is trimmed and then clipped to 140 characters: 150 'q' with spaces around become
  // 140 'q'.
  auto clipped = read_poll("  " + std::string(150, 'q') + "  ", {"a", "b"});
  ASSERT_TRUE(clipped);
  EXPECT_EQ(clipped->q, std::string(140, 'q'));
  // poll_body writes the key q before o, with no spaces.
  EXPECT_EQ(poll_body(PollText{"Lunch?", {"a", "b"}}), R"({"q":"Lunch?","o":["a","b"]})");
}

TEST(FileUri, EscapesEverythingButPlainCharactersAndSlashes) {
  // Space, '%', '#' and '?' become percent escapes, and é becomes its two UTF-8 bytes C3 A9;
  // letters, '.', and '/' stay as they are.
  EXPECT_EQ(file_uri("/home/ann/a b%#?é.txt"), "file:///home/ann/a%20b%25%23%3F%C3%A9.txt");
  // utf8_prefix keeps at most n bytes and backs off to a character boundary: 2 bytes would cut é
  // in half, so only "a" is left.
  EXPECT_EQ(utf8_prefix("aé", 2), "a");  // é is two bytes: it is not split
  EXPECT_EQ(utf8_prefix("aé", 3), "aé");
  // A long name keeps its extension; a cut never splits a character.
  EXPECT_EQ(fit_file_name(std::string(300, 'n') + ".txt", 255), std::string(251, 'n') + ".txt");
  // é takes 2 bytes, so the stem keeps 2 + 249 = 251 bytes.
  EXPECT_EQ(fit_file_name("é" + std::string(300, 'n') + ".txt", 255), "é" + std::string(249, 'n') + ".txt");
}

// ---------------------------------------------------------------- actions

class MediaActions : public ::testing::Test {
 protected:
  // Two nodes, each with its own MediaModule. options() is static because it is called while the
  // mesh member is being built.
  AppMesh mesh{2, options()};

  static AppMesh::Options options() {
    AppMesh::Options o;
    o.features = [](std::size_t) {
      Features f;
      f.media = std::make_shared<MediaModule>();
      return f;
    };
    return o;
  }
  // Every test runs only after name_link_and_meet succeeds for Ann at A and Ben at B.
  void SetUp() override { ASSERT_TRUE(app_test::name_link_and_meet(mesh, {{A, "Ann"}, {B, "Ben"}})); }

  std::string id(std::size_t i) const { return mesh.id_text(i); }
  // Runs the module's action coroutine to the end on the mesh and returns its answer. The answer
  // starts as the error "not run", so an action that never sets it fails visibly.
  ExtAnswer act(std::size_t i, const std::string& name, OrderedJson args) {
    ExtAnswer answer = Error{"not run"};
    Messenger& m = mesh[i];
    // The coroutine takes name and args by value, so its frame owns copies that outlive the call
    // that starts it.
    mesh.run([](Messenger& m, std::string name, OrderedJson args, ExtAnswer& out) -> Task<void> {
      out = co_await m.features.media->action(m, std::move(name), std::move(args));
    }(m, name, std::move(args), answer));
    return answer;
  }
  // Success becomes "(no failure)", so EXPECT_EQ can compare either outcome against one expected
  // string.
  std::string failure(std::size_t i, const std::string& name, OrderedJson args) {
    ExtAnswer answer = act(i, name, std::move(args));
    return answer ? "(no failure)" : answer.error();
  }
  std::vector<Message> rows(std::size_t i, const std::string& kind) {
    auto db = db_lock(mesh[i]);
    // Ordered by ts, so back() is the latest row of that kind.
    Stmt stmt = db->prepare("SELECT * FROM messages WHERE kind=?1 ORDER BY ts");
    EXPECT_TRUE(stmt && stmt.bind_text(1, kind));
    return query_messages(stmt);
  }
  // A file the user picked in node i's window.
  fs::path picked(std::size_t i, const std::string& name, ByteView bytes) {
    // The file sits beside the node's folder and is registered for the send use, as the window
    // does with a path the user chose.
    const fs::path path = mesh.folder(i).parent_path() / name;
    write_file(path, bytes);
    mesh.page_paths(i).add(PathUse::send, path.string());
    return path;
  }
  // A finished media file of node i, received from node B, under this name.
  std::string received(std::size_t i, const std::string& name, const std::string& kind = "file") {
    const ByteView bytes = as_bytes("hello");
    Meta meta;
    meta.fid = new_transfer_id();
    meta.name = name;
    meta.mime = "text/plain";
    meta.size = static_cast<std::int64_t>(bytes.size());
    // Size and sha256 are taken from the bytes written, so the stored file matches its metadata.
    meta.sha = sha256_hex(bytes);
    meta.n = 1;
    write_file(mesh.folder(i) / "media" / meta.fid, bytes);
    Message row;
    row.id = meta.fid;
    row.convo = id(B);
    row.sender = id(B);
    row.kind = kind;
    row.body = write_meta(meta);
    row.ts = now_ms(mesh[i]);
    row.status = kStatusUnread;
    EXPECT_TRUE(insert_message(*db_lock(mesh[i]), row));
    return meta.fid;
  }
};

TEST_F(MediaActions, PollRefusalsComeFirstAndARoomPollWithNobodyNearGoesToNobody) {
  // The question is checked before the chat is looked up: an unknown chat with a blank question
  // still gets the poll error.
  EXPECT_EQ(failure(A, "send_poll", {{"convo", "nobody"}, {"q", "   "}, {"o", {"a", "b"}}}),
            "A poll needs a question and two options");
  EXPECT_EQ(failure(A, "send_poll", {{"convo", "nobody"}, {"q", "Q"}, {"o", {"a", "b"}}}), "Unknown chat");
  EXPECT_EQ(failure(A, "launch", OrderedJson::object()), "unknown action launch");

  // The link is cut and the cut confirmed, so the room poll has no peer to reach.
  mesh.cut(A, B);
  ASSERT_TRUE(mesh.eventually([&] { return !mesh.reaches(A, B); }));
  const std::int64_t now = now_ms(mesh[A]);
  // The number 5 and the repeat " a " are dropped, and the question is trimmed.
  ASSERT_TRUE(act(A, "send_poll", {{"convo", "#here"}, {"q", " Lunch? "}, {"o", {"a", 5, " a ", "b"}}}));
  auto polls = rows(A, "poll");
  ASSERT_EQ(polls.size(), 1u);
  EXPECT_EQ(polls[0].body, R"({"q":"Lunch?","o":["a","b"]})");
  EXPECT_EQ(polls[0].status, kStatusQueued);
  // A room poll expires 3'600'000 ms, one hour, after it is made.
  EXPECT_EQ(polls[0].expires, now + 3'600'000);
  EXPECT_TRUE(polls[0].mine);
  EXPECT_TRUE(sent_messages(mesh, A, B).empty());
}

TEST_F(MediaActions, APollToAPeerIsStoredAndSent) {
  ASSERT_TRUE(act(A, "send_poll", {{"convo", id(B)}, {"q", "Lunch?"}, {"o", {"a", "b"}}}));
  auto polls = rows(A, "poll");
  ASSERT_EQ(polls.size(), 1u);
  ASSERT_TRUE(mesh.eventually([&] { return rows(B, "poll").size() == 1; }));
  EXPECT_EQ(rows(B, "poll")[0].body, polls[0].body);
}

TEST_F(MediaActions, APhotoReachesItsPeerAndItsProgressEnds) {
  const fs::path photo = picked(A, "beach.jpg", make_jpeg({}));
  ASSERT_TRUE(act(A, "send_photo", {{"convo", id(B)}, {"path", photo.string()}}));
  auto sent = rows(A, "image");
  ASSERT_EQ(sent.size(), 1u);
  const std::string fid = sent[0].id;
  // The send action returns with nothing left in in_hand.
  EXPECT_TRUE(lock_media(mesh[A])->in_hand.empty());

  // First B counts the transfer as done, then A must mark the row delivered and drop its progress
  // entry.
  ASSERT_TRUE(mesh.eventually([&] {
    auto done = media_snapshot(mesh[B])["done"];
    return std::find(done.begin(), done.end(), fid) != done.end();
  }));
  ASSERT_TRUE(mesh.eventually([&] {
    auto r = get_message(*db_lock(mesh[A]), fid);
    return r && r->status == kStatusDelivered && !media_snapshot(mesh[A])["progress"].contains(fid);
  }));
  EXPECT_EQ(get_message(*db_lock(mesh[B]), fid)->kind, "image");
}

TEST_F(MediaActions, SendingChecksTheChatAndThePickedPathBeforeReadingIt) {
  const fs::path file = picked(A, "notes.txt", as_bytes("notes"));
  EXPECT_EQ(failure(A, "send_file", {{"convo", "#here"}, {"path", file.string()}}),
            "Photos and files can't be posted to Here");
  EXPECT_EQ(failure(A, "send_file", {{"convo", "0000000000000001"}, {"path", file.string()}}), "Unknown chat");
  // The file exists on disk but was never registered in page_paths, so it is refused and no row is
  // written.
  const fs::path made_up = mesh.folder(A).parent_path() / "secret.txt";
  write_file(made_up, "secret");
  EXPECT_EQ(failure(A, "send_file", {{"convo", id(B)}, {"path", made_up.string()}}),
            "That file wasn't chosen in this window");
  EXPECT_TRUE(rows(A, "file").empty());
}

TEST_F(MediaActions, ARepliedFileQuotesThePhotoOrTheFile) {
  // The quote comes from the replied row's kind: an image quotes "Photo", and a file row whose
  // body is not metadata still quotes "File". Either way the quote author is B.
  const std::string photo = received(A, "p.webp", "image");
  const std::string broken = new_transfer_id();
  {
    Message row;
    row.id = broken;
    row.convo = id(B);
    row.sender = id(B);
    row.kind = "file";
    row.body = "not metadata";
    row.ts = now_ms(mesh[A]);
    ASSERT_TRUE(insert_message(*db_lock(mesh[A]), row));
  }
  const fs::path file = picked(A, "notes.txt", as_bytes("notes"));
  for (const auto& [reply_to, quote] : std::vector<std::pair<std::string, std::string>>{{photo, "Photo"}, {broken, "File"}}) {
    ASSERT_TRUE(act(A, "send_file", {{"convo", id(B)}, {"path", file.string()}, {"reply_to", reply_to}}));
    auto mine = rows(A, "file");
    const Message& sent = mine.back();
    ASSERT_TRUE(sent.mine);
    EXPECT_EQ(sent.reply_to, reply_to);
    EXPECT_EQ(sent.quote, quote);
    EXPECT_EQ(sent.quote_author, id(B));
  }
}

TEST_F(MediaActions, OpeningHandsAPrivateCopyToTheLauncher) {
  // 110 characters of three bytes each: too long for a file name.
  std::string long_name;
  // 110 characters of 3 bytes plus ".txt" make 334 bytes.
  for (int i = 0; i < 110; ++i) long_name += "€";
  long_name += ".txt";
  const std::string fid = received(A, long_name);
  ASSERT_EQ(failure(A, "open", {{"fid", fid}}), "(no failure)");
  // The launcher gets a copy under media/.open/<fid>, never the stored file itself.
  const fs::path folder = mesh.folder(A) / "media" / ".open" / fid;
  std::vector<fs::path> copies;
  for (const auto& e : fs::directory_iterator(folder)) copies.push_back(e.path());
  ASSERT_EQ(copies.size(), 1u);
  std::string fitted;
  // 83 × 3 = 249 bytes plus 4 for ".txt" is 253; an 84th character would make 256, past 255.
  for (int i = 0; i < 83; ++i) fitted += "€";
  EXPECT_EQ(copies[0].filename().string(), fitted + ".txt");
  struct stat st {};
  ASSERT_EQ(::stat(copies[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(as_text(read_bytes(copies[0])), "hello");
  const auto uris = mesh.launcher(A).uris();
  ASSERT_EQ(uris.size(), 1u);
  EXPECT_EQ(uris[0], file_uri(fs::absolute(copies[0]).string()));
  EXPECT_TRUE(uris[0].starts_with("file:///"));

  // The desktop's failure goes to the log; the answer is a sentence of ours.
  mesh.launcher(A).fail_with("Unable to find terminal required for application");
  LogCapture log(kMediaLog);
  EXPECT_EQ(failure(A, "open", {{"fid", fid}}),
            "This file couldn't be opened here. Save it and open it with an app of your choice.");
  auto lines = log.entries();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, spdlog::level::warn);
  EXPECT_EQ(lines[0].text, "the desktop could not open " + copies[0].string() +
                               ": Unable to find terminal required for application");
}

// A right-to-left override makes "invoice<RLO>fdp.exe" draw as
// "invoiceexe.pdf": the name is stored, previewed, offered for saving and
// sent without it, so it reads as what it is.
TEST_F(MediaActions, ANameThatDisguisesItsTypeLosesItsControlsEverywhere) {
  // U+202E is the override; in UTF-8 it is the bytes E2 80 AE, which are searched for in the
  // stored body below.
  const std::string disguised = "invoice\u202Efdp.exe";
  const std::string plain = "invoicefdp.exe";

  // Received from a peer that put the override in its metadata.
  const ByteView bytes = as_bytes("hello");
  const std::string wire_fid = new_transfer_id();
  const std::string body = R"({"fid":")" + wire_fid + R"(","name":"invoice\u202Efdp.exe","mime":"application/pdf","size":5,"sha":")" +
                           sha256_hex(bytes) + R"(","n":1})";
  // The payload is sealed from B to A and fed straight into A, so the uncleaned name reaches A's
  // receiving code.
  take_event(mesh, A, payload_event(seal_for(mesh, B, A, OrderedJson{{"k", "file"}, {"id", wire_fid}, {"b", body}}),
                                    mesh.id(B)));
  auto got = rows(A, "file");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body.find("\xE2\x80\xAE"), std::string::npos) << got[0].body;
  ASSERT_TRUE(read_meta(got[0].body));
  EXPECT_EQ(read_meta(got[0].body)->name, plain);
  EXPECT_EQ(preview_text(got[0]), plain);

  // A row stored before names were cleaned is offered for saving cleaned,
  // and is still refused by Open for what it really is.
  const std::string old_fid = received(A, disguised);
  auto name = act(A, "name", {{"fid", old_fid}});
  ASSERT_TRUE(name);
  EXPECT_EQ(name.value(), plain);
  // Open judges the cleaned name by its real ".exe" ending and refuses.
  EXPECT_EQ(failure(A, "open", {{"fid", old_fid}}), "For your safety, save this file and open it yourself");

  // Sent under the cleaned name.
  const fs::path file = picked(A, disguised, as_bytes("MZ"));
  ASSERT_TRUE(act(A, "send_file", {{"convo", id(B)}, {"path", file.string()}}));
  auto all = rows(A, "file");
  auto sent = std::find_if(all.begin(), all.end(), [](const Message& r) { return r.mine; });
  ASSERT_NE(sent, all.end());
  ASSERT_TRUE(read_meta(sent->body));
  EXPECT_EQ(read_meta(sent->body)->name, plain);
}

TEST_F(MediaActions, ALongNameIsSentWithItsExtensionSoItsTypeHolds) {
  // 229 'r' plus ".txt" make 233 bytes. The sent name keeps 116 'r' plus ".txt", 120 bytes, so the
  // extension survives the cut and the mime stays text/plain.
  const std::string long_name = std::string(229, 'r') + ".txt";
  const fs::path file = picked(A, long_name, as_bytes("notes"));
  ASSERT_TRUE(act(A, "send_file", {{"convo", id(B)}, {"path", file.string()}}));
  auto sent = rows(A, "file");
  ASSERT_EQ(sent.size(), 1u);
  auto meta = read_meta(sent[0].body);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->name, std::string(116, 'r') + ".txt");
  EXPECT_EQ(meta->mime, "text/plain");
  ASSERT_TRUE(mesh.eventually([&] { return rows(B, "file").size() == 1; }));
  auto got = read_meta(rows(B, "file")[0].body);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->name, meta->name);
  // The name as B stores it is not counted as risky.
  EXPECT_FALSE(is_risky_name(got->name));
}

TEST_F(MediaActions, ANameWithoutExtensionIsSavedButNotOpened) {
  const std::string fid = received(A, "README");
  // A name without an extension is refused by Open before the launcher is called.
  EXPECT_EQ(failure(A, "open", {{"fid", fid}}), "For your safety, save this file and open it yourself");
  EXPECT_TRUE(mesh.launcher(A).uris().empty());
  auto name = act(A, "name", {{"fid", fid}});
  ASSERT_TRUE(name);
  EXPECT_EQ(name.value(), "README");

  const fs::path target = mesh.folder(A).parent_path() / "saved";
  // Saving needs a path registered for the save use; registering it for sending does not count.
  EXPECT_EQ(failure(A, "save", {{"fid", fid}, {"path", target.string()}}), "That file wasn't chosen in this window");
  mesh.page_paths(A).add(PathUse::send, target.string());
  EXPECT_EQ(failure(A, "save", {{"fid", fid}, {"path", target.string()}}), "That file wasn't chosen in this window");
  mesh.page_paths(A).add(PathUse::save, target.string());
  // The old content is longer than "hello", so reading back exactly "hello" shows that the target
  // was truncated and not just overwritten at the start.
  write_file(target, "older and longer");
  ASSERT_TRUE(act(A, "save", {{"fid", fid}, {"path", target.string()}}));
  EXPECT_EQ(as_text(read_bytes(target)), "hello");

  // With a known fid an empty path is refused; with an unknown fid the "gone" answer comes first,
  // so the file lookup runs before the path check.
  EXPECT_EQ(failure(A, "save", {{"fid", fid}, {"path", ""}}), "No place to save to");
  EXPECT_EQ(failure(A, "save", {{"fid", "nosuchfile0000000000"}, {"path", ""}}), "That file is gone");
  EXPECT_EQ(failure(A, "name", {{"fid", "nosuchfile0000000000"}}), "That file is gone");
}

}  // namespace
}  // namespace sorvane::media_actions_test
