// The window's media scheme: byte ranges, content types, request ids, and
// serving the finished photos and voice notes of stored messages.
#include "sorvane/app/media/media_scheme.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../messenger_test_util.h"
#include "sorvane/app/desktop/desktop.h"
#include "sorvane/app/media/media_module.h"
#include "sorvane/app/media/media_range.h"
#include "sorvane/core/meta.h"
#include "sorvane/platform/shell.h"
#include "sorvane/platform/shell_core.h"
#include "sorvane/testing/app_mesh.h"
#include "sorvane/testing/files.h"
#include "sorvane/testing/temp_dir.h"
#include "sorvane/testing/slack.h"

namespace sorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Only the first range counts, and what follows a comma is never checked; a suffix like -10 of
// 1000 gives 990-999, and -5000 clamps to the whole file; an end past the file clamps to 999; a
// start at or past the length, a start after the end, or an empty file gives nothing.
TEST(ParseRange, FormsOfTheFirstRange) {
  struct Case {
    std::string value;
    std::uint64_t length;
    std::optional<ByteRange> want;
  };
  // The unit is case-sensitive and must touch '='; '+' may prefix a number but cannot stand alone;
  // blanks are trimmed at the edges and around the range, but never between a number and its dash.
  const std::vector<Case> cases = {
      {"bytes=0-", 1000, ByteRange{0, 999}},
      {"bytes=-5000", 1000, ByteRange{0, 999}},
      {"bytes=-10", 1000, ByteRange{990, 999}},
      {"bytes=-0", 1000, std::nullopt},
      {"bytes=990-2000", 1000, ByteRange{990, 999}},
      {"bytes=5-2", 1000, std::nullopt},
      {"bytes=999-999", 1000, ByteRange{999, 999}},
      {"bytes=1000-", 1000, std::nullopt},
      {"bytes=0-1,5-6", 1000, ByteRange{0, 1}},
      {"bytes=0-1,x", 1000, ByteRange{0, 1}},
      {"Bytes=0-1", 1000, std::nullopt},
      {"bytes =0-1", 1000, std::nullopt},
      {"bytes=0-x", 1000, std::nullopt},
      {"bytes=+2-+3", 1000, ByteRange{2, 3}},
      {"bytes=+-3", 1000, std::nullopt},
      {"bytes=-", 1000, std::nullopt},
      {"bytes=--5", 1000, std::nullopt},
      {"bytes=5", 1000, std::nullopt},
      {"bytes=", 1000, std::nullopt},
      {" \tbytes= 3-4 ,9-9\t", 1000, ByteRange{3, 4}},
      {"bytes=3 -4", 1000, std::nullopt},
      // 2^64 - 1 is still a number; 2^64 is not.
      {"bytes=0-18446744073709551615", 1000, ByteRange{0, 999}},
      {"bytes=0-18446744073709551616", 1000, std::nullopt},
      {"bytes=-18446744073709551616", 1000, std::nullopt},
      {"bytes=0-", 0, std::nullopt},
      {"bytes=-5", 0, std::nullopt},
      {"bytes=0-0", 0, std::nullopt},
      {"bytes=0-0", 1, ByteRange{0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_range(c.value, c.length), c.want) << c.value << " of " << c.length;
}

// The accepted ids here are 1 to 32 lowercase letters or digits, after leading slashes and before
// any '?'; a trailing slash, upper case, dot, percent sign, space, NUL or non-ASCII byte rejects
// the path.
TEST(MediaRequestId, PathToId) {
  EXPECT_EQ(media_request_id("/abcdefgh01"), "abcdefgh01");
  EXPECT_EQ(media_request_id("//abcdefgh01"), "abcdefgh01");
  EXPECT_EQ(media_request_id("abcdefgh01"), "abcdefgh01");
  EXPECT_EQ(media_request_id("/abcdefgh01?t=1"), "abcdefgh01");
  EXPECT_EQ(media_request_id("/a"), "a");
  EXPECT_EQ(media_request_id("/" + std::string(32, 'z')), std::string(32, 'z'));
  for (const std::string& bad : std::vector<std::string>{"/abcdefgh01/", "/", "", "//", "/" + std::string(33, 'a'), "/abcdefGh01", "/abc.def",
                          "/../abcdefgh", "/abc%2fdef", "/abc def", std::string("/abc\0def", 8), "/abcdéfgh"}) {
    EXPECT_EQ(media_request_id(bad), std::nullopt) << bad;
  }
}

// Voice is always audio/ogg whatever the mime; an image type passes only in its bare lowercase
// "image/..." form, and any parameter, blank, control or non-ASCII byte, or svg in any case turns
// it into octet-stream, as does the file kind.
TEST(MediaContentType, OnlyPlainImageTypesPassThrough) {
  EXPECT_EQ(media_content_type("voice", "image/png"), "audio/ogg");
  EXPECT_EQ(media_content_type("image", "image/webp"), "image/webp");
  EXPECT_EQ(media_content_type("image", "image/"), "image/");
  for (const std::string& mime : std::vector<std::string>{"image/svg+xml", "image/SVG+XML", "image/svg+xml;charset=utf-8", "", "image", "text/html",
                           "image/png; x=1", "image/png\t", "Image/png", "image/p\x7fng", "image/p\xc3\xa9"}) {
    EXPECT_EQ(media_content_type("image", mime), "application/octet-stream") << mime;
  }
  EXPECT_EQ(media_content_type("file", "image/png"), "application/octet-stream");
}

// Byte i is i mod 251, so byte 990 is 237; since 251 is prime and below 256, a slice taken at the
// wrong offset differs from the expected one.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

// Unlike the files test's helper, this one takes the kind, mime and size from the caller; the name
// is always "photo.webp".
Message media_row(const std::string& fid, const std::string& kind, const std::string& mime, std::int64_t size) {
  Meta meta;
  meta.fid = fid;
  meta.name = "photo.webp";
  meta.mime = mime;
  meta.size = size;
  meta.sha = std::string(64, '0');
  meta.n = 1;
  Message m;
  m.id = fid;
  m.convo = "00000000000000aa";
  m.sender = m.convo;
  m.kind = kind;
  m.body = write_meta(meta);
  m.ts = 1;
  m.status = 10;
  return m;
}

// SetUp stores "abcdefgh01" as a 1000-byte image/webp with the patterned bytes on disk.
class Scheme : public ::testing::Test {
 protected:
  TempDir data{"sorvane-scheme"};
  Guarded<Db> db{LockRank::Store, open_store(data.path()).value()};
  Guarded<MediaState> media{LockRank::Feature};
  fs::path folder = data / kMediaFolder;
  const std::string photo = pattern(1000);

  void SetUp() override {
    fs::create_directories(folder);
    add(media_row("abcdefgh01", "image", "image/webp", 1000), photo);
  }

  // With no file given, only the row is stored, which is the not-yet-arrived case.
  void add(const Message& row, std::optional<std::string> file) {
    ASSERT_TRUE(insert_message(*db.lock(), row));
    if (file) write_file(folder / row.id, std::string_view(*file));
  }

  MediaResponse get(std::string path, Headers headers = {}) {
    return serve_media(db, media, data.path(), MediaRequest{"GET", std::move(path), std::move(headers)});
  }
  MediaResponse ranged(std::string value) { return get("/abcdefgh01", {{"Range", std::move(value)}}); }

  // Returns the first header whose name matches exactly, case included.
  static std::optional<std::string> header(const MediaResponse& r, std::string_view name) {
    for (const auto& [k, v] : r.headers)
      if (k == name) return v;
    return std::nullopt;
  }
  // A 404 carries no headers and no body.
  static void expect_not_found(const MediaResponse& r, const std::string& what) {
    EXPECT_EQ(r.status, 404) << what;
    EXPECT_TRUE(r.headers.empty()) << what;
    EXPECT_TRUE(r.body.empty()) << what;
  }
};

// Comparing the whole vector also checks the header order.
TEST_F(Scheme, WholeFileWithItsHeadersInOrder) {
  const MediaResponse r = get("/abcdefgh01");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers, (Headers{{"Content-Type", "image/webp"},
                                {"Accept-Ranges", "bytes"},
                                {"Cache-Control", "no-cache"},
                                {"X-Content-Type-Options", "nosniff"},
                                {"Content-Security-Policy", "default-src 'none'; sandbox"}}));
  EXPECT_EQ(r.body, photo);
  // Two leading slashes name the same file.
  EXPECT_EQ(get("//abcdefgh01").body, photo);
}

TEST_F(Scheme, RangesOfAThousandBytes) {
  struct Case {
    std::string value;
    int status;
    std::string content_range;
    std::size_t first, count;
  };
  const std::vector<Case> cases = {
      {"bytes=0-", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=-0", 416, "bytes */1000", 0, 0},
      {"bytes=990-2000", 206, "bytes 990-999/1000", 990, 10},
      {"bytes=5-2", 416, "bytes */1000", 0, 0},
      {"bytes=0-1,5-6", 206, "bytes 0-1/1000", 0, 2},
      {"Bytes=0-1", 416, "bytes */1000", 0, 0},
      {"bytes=0-x", 416, "bytes */1000", 0, 0},
      {"bytes=+2-+3", 206, "bytes 2-3/1000", 2, 2},
      {"bytes=10-19", 206, "bytes 10-19/1000", 10, 10},
  };
  for (const auto& c : cases) {
    const MediaResponse r = ranged(c.value);
    EXPECT_EQ(r.status, c.status) << c.value;
    if (c.status == 206) {
      ASSERT_EQ(r.headers.size(), 6u) << c.value;
      EXPECT_EQ(r.headers[5], (std::pair<std::string, std::string>{"Content-Range", c.content_range})) << c.value;
      EXPECT_EQ(r.headers[0].first, "Content-Type");
      EXPECT_EQ(r.body, photo.substr(c.first, c.count)) << c.value;
    } else {
      EXPECT_EQ(r.headers, (Headers{{"Content-Range", c.content_range}})) << c.value;
      EXPECT_TRUE(r.body.empty()) << c.value;
    }
  }
}

// The name match ignores case, so the lower-case "range" comes first and wins: bytes 3-4, two
// bytes.
TEST_F(Scheme, HeaderNameIgnoresCaseAndTheFirstCounts) {
  const MediaResponse r = get("/abcdefgh01", {{"range", "bytes=3-4"}, {"Range", "bytes=0-0"}});
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, photo.substr(3, 2));
}

// A value with a byte outside printable ASCII or tab makes the header count as absent, so the
// whole file comes back as a 200 with five headers instead of a 416.
TEST_F(Scheme, RangeWithAnUnreadableByteIsIgnored) {
  for (const std::string& value : std::vector<std::string>{std::string("bytes=0-1\xc3\xa9"), std::string("bytes=0-1\n"), std::string("bytes=0\x7f-1")}) {
    const MediaResponse r = ranged(value);
    EXPECT_EQ(r.status, 200) << value;
    EXPECT_EQ(r.body, photo);
    EXPECT_EQ(r.headers.size(), 5u);
  }
  // A tab is allowed and trimmed.
  EXPECT_EQ(ranged("\tbytes=0-1\t").status, 206);
}

TEST_F(Scheme, EmptyFileHasNoRange) {
  add(media_row("abcdefgh02", "image", "image/webp", 0), std::string());
  const MediaResponse r = get("/abcdefgh02", {{"Range", "bytes=0-"}});
  EXPECT_EQ(r.status, 416);
  EXPECT_EQ(r.headers, (Headers{{"Content-Range", "bytes */0"}}));
  const MediaResponse whole = get("/abcdefgh02");
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.body.empty());
}

// The scheme sends the type chosen from kind and mime, so svg, an empty mime and a mime with
// trailing text all become octet-stream.
TEST_F(Scheme, ContentTypeByKindAndMime) {
  add(media_row("abcdefgh03", "image", "image/svg+xml", 3), std::string("<a>"));
  add(media_row("abcdefgh04", "image", "", 3), std::string("abc"));
  add(media_row("abcdefgh05", "image", "image/png x", 3), std::string("abc"));
  add(media_row("abcdefgh06", "voice", "image/png", 3), std::string("Ogg"));
  EXPECT_EQ(header(get("/abcdefgh03"), "Content-Type"), "application/octet-stream");
  EXPECT_EQ(header(get("/abcdefgh04"), "Content-Type"), "application/octet-stream");
  EXPECT_EQ(header(get("/abcdefgh05"), "Content-Type"), "application/octet-stream");
  const MediaResponse voice = get("/abcdefgh06");
  EXPECT_EQ(voice.status, 200);
  EXPECT_EQ(header(voice, "Content-Type"), "audio/ogg");
  EXPECT_EQ(voice.body, "Ogg");
}

// Each of these paths is a 404 even when it carries a range: trailing slash, wrong kind, not
// arrived, broken body, text row, a file without a row, a folder where the file should be, an
// unknown id, upper case, a dot and an empty id.
TEST_F(Scheme, NotFoundHasNoHeadersAndNoBody) {
  add(media_row("abcdefgh07", "file", "image/png", 3), std::string("abc"));   // arrived, but a file
  add(media_row("abcdefgh08", "image", "image/png", 3), std::nullopt);        // not arrived
  Message unreadable = media_row("abcdefgh09", "image", "image/png", 3);
  unreadable.body = "{\"fid\":";
  add(unreadable, std::string("abc"));
  Message text = media_row("abcdefgh10", "text", "", 0);
  text.body = "hello";
  add(text, std::string("abc"));
  write_file(folder / "abcdefgh11.part", std::string_view("abc"));  // a file on disk without a row
  fs::create_directory(folder / "abcdefgh12");
  add(media_row("abcdefgh12", "image", "image/png", 3), std::nullopt);  // its "file" is a folder
  for (const std::string& path : std::vector<std::string>{"/abcdefgh01/", "/abcdefgh07", "/abcdefgh08", "/abcdefgh09", "/abcdefgh10", "/abcdefgh11",
                           "/abcdefgh12", "/zzzzzzzz01", "/ABCDEFGH01", "/.transfers", "/"}) {
    expect_not_found(get(path, {{"Range", "bytes=0-1"}}), path);
  }
  expect_not_found(not_found_response(), "not_found_response");
}

TEST_F(Scheme, MalformedIdsNeverReachTheStore) {
  // The store lock is held here: a request that looked anything up would
  // wait for it and miss the deadline.
  std::optional<Guarded<Db>::Lock> held(db.lock());
  // Every id here fails the id check, so the answer must come before the held lock is released.
  for (const std::string& path : std::vector<std::string>{"/" + std::string(33, 'a'), "/abcdefGh01", "/abcdefgh01/", "/../abcdefgh"}) {
    auto answer = std::async(std::launch::async, [&] { return get(path); });
    if (answer.wait_for(slack(5s)) != std::future_status::ready) {
      held.reset();  // let the stuck request finish before the future is dropped
      FAIL() << path << " waited for the store";
    }
    // Reached only when the answer arrived while the lock was still held.
    expect_not_found(answer.get(), path);
  }
  held.reset();
  // The same store answers a well-formed id once it is free.
  EXPECT_EQ(get("/abcdefgh01").status, 200);
}

// The file is looked up again on every request, so removing it after a good serve turns the next
// one into a 404.
TEST_F(Scheme, AFileRemovedIsNotFound) {
  ASSERT_EQ(get("/abcdefgh01").status, 200);
  fs::remove(folder / "abcdefgh01");
  expect_not_found(get("/abcdefgh01"), "removed");
}

// The scheme as the window calls it: answered on the blocking pool, 503 until
// the application state exists, then the media module's answer.
TEST(SchemeHandler, AnswersFromTheApplicationState) {
  // The handle starts with no messenger, which is what makes the first answer a 503.
  auto core = std::make_shared<ShellCore>(ShellConfig{});
  AppHandle app(core);
  // Each request asks for bytes 1-2 and waits on a promise that the responder fulfils from the
  // pool.
  auto ask = [&](std::string path) {
    auto answer = std::make_shared<std::promise<SchemeResponse>>();
    SchemeRequest request;
    request.path = std::move(path);
    request.headers.set("Range", "bytes=1-2");
    media_scheme_handler(app, std::move(request),
                         SchemeResponder([answer](SchemeResponse r) { answer->set_value(std::move(r)); }));
    auto future = answer->get_future();
    EXPECT_EQ(future.wait_for(slack(10s)), std::future_status::ready);
    return future.get();
  };
  // Before any messenger is managed, the answer is a bare 503 with no headers and no body.
  const SchemeResponse early = ask("/abcdefgh01");
  EXPECT_EQ(early.status, 503);
  EXPECT_TRUE(early.headers.items.empty());
  EXPECT_TRUE(early.body.empty());

  AppMesh::Options options = app_test::no_background_tasks();
  options.features = [](std::size_t) {
    Features f;
    f.media = std::make_shared<MediaModule>();
    return f;
  };
  AppMesh mesh{1, options};
  auto m = mesh.messenger(0);
  // The row's size of 5 matches "hello" on disk, so bytes 1-2 are "el" with Content-Range "bytes
  // 1-2/5".
  ASSERT_TRUE(insert_message(*m->db.lock(), media_row("abcdefgh01", "image", "image/webp", 5)));
  fs::create_directories(m->dir / kMediaFolder);
  write_file(m->dir / kMediaFolder / "abcdefgh01", std::string_view("hello"));
  app.manage(m);
  const SchemeResponse r = ask("/abcdefgh01");
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.headers.get("Content-Range"), "bytes 1-2/5");
  EXPECT_EQ(r.headers.get("Content-Type"), "image/webp");
  EXPECT_EQ(r.body, "el");
  // Drops the handle's messenger so that nothing in it still refers to the mesh when the mesh is
  // torn down.
  app.manage(std::shared_ptr<Messenger>());
}

}  // namespace
}  // namespace sorvane
