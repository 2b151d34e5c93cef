// The media folder's state loading and its small services: finding a
// finished file, forgetting a file, the preview text.
#include "sorvane/app/media/media_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sorvane/app/media/media_module.h"
#include "sorvane/core/log_names.h"
#include "sorvane/testing/app_mesh.h"
#include "sorvane/testing/files.h"
#include "sorvane/testing/log_capture.h"
#include "sorvane/testing/temp_dir.h"

namespace sorvane {
namespace {

namespace fs = std::filesystem;

// Counts only the folder's direct entries, without recursing; the first-use test uses it to show
// that loading the state writes no file into the new folder.
std::size_t entries_in(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// The size of 3 matches the three-byte "abc" bodies the tests write to disk; dur defaults to 0,
// and only the preview test sets it.
Meta meta_of(std::string fid, std::string name, std::int64_t dur = 0) {
  Meta m;
  m.fid = std::move(fid);
  m.name = std::move(name);
  m.mime = "application/octet-stream";
  m.size = 3;
  m.sha = std::string(64, '0');
  m.n = 1;
  m.dur = dur;
  return m;
}

// The message id is the fid itself, so a lookup by message id lands on the disk file named after
// that fid; the caller's kind decides whether the row counts as media at all.
Message media_message(const Meta& meta, std::string kind) {
  Message m;
  m.id = meta.fid;
  m.convo = "00000000000000aa";
  m.sender = m.convo;
  m.kind = std::move(kind);
  m.body = write_meta(meta);
  m.ts = 1;
  m.status = 10;
  return m;
}

// Each test gets a fresh data folder, a store opened inside it and an empty MediaState; data must
// stay declared before db, since members are built in declaration order and db's initializer reads
// data.path().
class MediaFolder : public ::testing::Test {
 protected:
  TempDir data{"sorvane-media"};
  Guarded<Db> db{LockRank::Store, open_store(data.path()).value()};
  Guarded<MediaState> media{LockRank::Feature};
  fs::path folder = data / kMediaFolder;

  // ASSERT_TRUE inside a helper returns only from the helper, so a failed insert marks the test
  // failed but does not stop it.
  void store(const Message& m) { ASSERT_TRUE(insert_message(*db.lock(), m)); }
  // Loads the transfer store on first call and returns the same one afterwards, taking the media
  // lock only for the lookup.
  TransferStore& loaded() {
    auto locked = media.lock();
    TransferStore* s = media_state(*locked, data.path());
    EXPECT_NE(s, nullptr);
    return *s;
  }
};

// A missing folder is created on first use, with empty state that is not marked dirty.
TEST_F(MediaFolder, FirstUseCreatesTheFolderAndWritesNothing) {
  ASSERT_FALSE(fs::exists(folder));
  TransferStore* first = nullptr;
  {
    auto locked = media.lock();
    first = media_state(*locked, data.path());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->dir, folder);
    EXPECT_TRUE(first->state.outgoing.empty() && first->state.incoming.empty() && first->state.announced.empty() &&
                first->state.mine.empty());
    EXPECT_FALSE(first->dirty);
  }
  // Zero entries shows that loading writes no state file into the new folder.
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(entries_in(folder), 0u);
  // Once loaded the file is not read again, even when it changes on disk.
  write_file(folder / ".transfers.json", std::string_view(R"({"outgoing":{},"incoming":{},"announced":{},"mine":["abcdefgh"]})"));
  // The second call returns the very same store, and the id written to disk after loading never
  // shows up in it.
  auto locked = media.lock();
  EXPECT_EQ(media_state(*locked, data.path()), first);
  EXPECT_TRUE(first->state.mine.empty());
}

// A state file already present is read in full on the first load.
TEST_F(MediaFolder, StateFileReadOnFirstUse) {
  fs::create_directory(folder);
  write_file(folder / ".transfers.json", std::string_view(R"({"outgoing":{},"incoming":{},"announced":{},"mine":["abcdefgh"]})"));
  EXPECT_EQ(loaded().state.mine, (std::set<std::string>{"abcdefgh"}));
}

// A regular file sits where the folder should be, so loading fails; because transfers stays unset,
// each call retries and warns again, giving exactly two warnings for two calls.
TEST_F(MediaFolder, AFileInTheWayWarnsOnEveryUse) {
  write_file(folder, std::string_view("not a folder"));
  LogCapture log(kMediaLog);
  for (int i = 0; i < 2; ++i) {
    auto locked = media.lock();
    EXPECT_EQ(media_state(*locked, data.path()), nullptr);
    EXPECT_FALSE(locked->transfers.has_value());
  }
  auto entries = log.entries();
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& e : entries) {
    EXPECT_EQ(e.level, spdlog::level::warn);
    EXPECT_TRUE(e.text.starts_with("media folder unavailable: ")) << e.text;
    // The warning must carry a reason after the fixed prefix, not the prefix alone.
    EXPECT_GT(e.text.size(), std::string("media folder unavailable: ").size());
  }
  // Media is unavailable for the file services too.
  auto file = media_file(db, media, data.path(), "abcdefgh");
  // The file services report this case with the same error as a missing row.
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "That file is gone");
}

// Five media rows, one text row and one unreadable row; only four of the media rows get a finished
// file on disk.
TEST_F(MediaFolder, FindingAFinishedFile) {
  const Meta photo_no_dot = meta_of("aaaaaaaa01", "photo");
  const Meta photo_dot = meta_of("aaaaaaaa02", "cat.jpg");
  const Meta file_no_dot = meta_of("aaaaaaaa03", "README");
  const Meta voice = meta_of("aaaaaaaa04", "voice");
  const Meta waiting = meta_of("aaaaaaaa05", "later.pdf");
  store(media_message(photo_no_dot, "image"));
  store(media_message(photo_dot, "image"));
  store(media_message(file_no_dot, "file"));
  store(media_message(voice, "voice"));
  store(media_message(waiting, "file"));
  Message text = media_message(meta_of("aaaaaaaa06", "x.txt"), "text");
  store(text);
  Message not_meta = media_message(meta_of("aaaaaaaa07", "x"), "file");
  not_meta.body = "hello";
  store(not_meta);
  fs::create_directories(folder);
  // The "later.pdf" row gets no file, which is what makes it "hasn't arrived yet" rather than
  // gone.
  for (const auto* m : {&photo_no_dot, &photo_dot, &file_no_dot, &voice}) write_file(folder / m->fid, std::string_view("abc"));

  // An empty name marks a case that must fail with the given error.
  struct Case {
    const char* id;
    std::string name;  // empty: the error below
    std::string error;
  };
  // Only the image without a dot gets ".webp" added ("photo" becomes "photo.webp"); a file or
  // voice without a dot keeps its bare name.
  const Case cases[] = {
      {"aaaaaaaa01", "photo.webp", ""},
      {"aaaaaaaa02", "cat.jpg", ""},
      {"aaaaaaaa03", "README", ""},
      {"aaaaaaaa04", "voice", ""},
      {"aaaaaaaa05", "", "The file hasn't arrived yet"},
      {"aaaaaaaa06", "", "That file is gone"},
      {"aaaaaaaa07", "", "That file is gone"},
      {"nosuchmsg1", "", "That file is gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto found = media_file(db, media, data.path(), c.id);
    if (c.name.empty()) {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error(), c.error);
    } else {
      ASSERT_TRUE(found) << found.error();
      EXPECT_EQ(found.value().name, c.name);
      // The path on disk is named by the id, never by the display name.
      EXPECT_EQ(found.value().path, folder / c.id);
    }
  }
}

// Adds a way to give one fid traces of every kind, so each test can check which of them forgetting
// removes.
class ForgetMedia : public MediaFolder {
 protected:
  static Out out(const std::string& fid, std::uint64_t peer) {
    Out o;
    o.fid = fid;
    o.peer = peer;
    o.n = 1;
    return o;
  }

  // A fid with every kind of trace: finished and partial files, an opened
  // copy, and outgoing, incoming, announced and own records.
  void traces(const std::string& fid) {
    // The opened copy sits in its own folder per fid under kOpenFolder.
    fs::create_directories(folder / kOpenFolder / fid);
    write_file(folder / kOpenFolder / fid / "copy.pdf", std::string_view("x"));
    write_file(folder / fid, std::string_view("abc"));
    write_file(folder / (fid + ".part"), std::string_view("ab"));
    TransferStore& s = loaded();
    // Outgoing keys are "fid|peer"; the record for another fid shows that only keys of the
    // forgotten fid are dropped.
    s.state.outgoing[fid + "|0000000000000001"] = out(fid, 1);
    s.state.outgoing[fid + "|0000000000000002"] = out(fid, 2);
    s.state.outgoing["other000|0000000000000001"] = out("other000", 1);
    In in;
    in.fid = fid;
    in.peer = 1;
    in.n = 1;
    s.state.incoming[fid] = in;
    s.state.announced[fid] = Announced{.from = 1, .convo = "c", .meta = meta_of(fid, "a")};
    s.state.mine.insert(fid);
    // Clearing dirty and setting a listing lets the tests see forgetting set the one and clear the
    // other.
    s.dirty = false;
    media.lock()->listing = MediaListing{};
  }
};

// Forgetting removes the finished and partial files and the fid's opened-copy folder, leaves a
// ".gone" marker and the kOpenFolder itself, and drops every state record of the fid.
TEST_F(ForgetMedia, DropsEveryTraceAndLeavesTheMarker) {
  traces("abcdefgh12");
  forget_media(media, data.path(), "abcdefgh12");
  EXPECT_FALSE(fs::exists(folder / "abcdefgh12"));
  EXPECT_FALSE(fs::exists(folder / "abcdefgh12.part"));
  EXPECT_TRUE(fs::exists(folder / "abcdefgh12.gone"));
  EXPECT_FALSE(fs::exists(folder / kOpenFolder / "abcdefgh12"));
  EXPECT_TRUE(fs::is_directory(folder / kOpenFolder));
  TransferStore& s = loaded();
  EXPECT_EQ(s.state.outgoing.size(), 1u);
  EXPECT_TRUE(s.state.outgoing.contains("other000|0000000000000001"));
  EXPECT_FALSE(s.state.incoming.contains("abcdefgh12"));
  EXPECT_FALSE(s.state.announced.contains("abcdefgh12"));
  EXPECT_TRUE(s.dirty);
  EXPECT_FALSE(media.lock()->listing.has_value());
}

// None of these fids is forgotten from the state, and dirty stays false; only the upper-case one
// still loses its opened-copy folder.
TEST_F(ForgetMedia, FidsThatNameNoFileOrFolder) {
  struct Case {
    const char* what;
    std::string fid;
    bool state_kept;
    bool open_folder_kept;
  };
  const Case cases[] = {
      {"two dots", "a..b.cdef", true, true},
      {"upper case", "ABCDEFGH12", true, false},
      {"a slash", "abcd/efgh", true, true},
      {"a backslash", "abcd\\efgh", true, true},
      {"a NUL", std::string("abcdefgh\0x", 10), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cuts at the first NUL, so "abcdefgh\0x" becomes "abcdefgh"; any other fid keeps its full
    // length, since find returns npos.
    const std::string on_disk = c.fid.substr(0, c.fid.find('\0'));
    // A fid with a slash would name a subfolder, so it gets only a nested opened-copy folder
    // instead of full traces; a backslash is not treated as nesting here.
    const bool nested = on_disk.find('/') != std::string::npos;
    if (!nested) traces(on_disk);
    if (nested) fs::create_directories(folder / kOpenFolder / on_disk);
    TransferStore& s = loaded();
    // The fixture's state carries over from case to case, so each case compares against a copy
    // taken just before its call.
    const State before = s.state;
    forget_media(media, data.path(), c.fid);
    EXPECT_EQ(s.state.outgoing.size(), before.outgoing.size());
    EXPECT_EQ(s.state.mine, before.mine);
    EXPECT_FALSE(s.dirty);
    EXPECT_EQ(fs::exists(folder / kOpenFolder / on_disk), c.open_folder_kept);
    if (!nested) {
      EXPECT_TRUE(fs::exists(folder / on_disk));
    }
  }
}

// An empty fid must not resolve to kOpenFolder itself, which would take every fid's opened copies
// with it.
TEST_F(ForgetMedia, AnEmptyFidLeavesTheOpenedCopiesAlone) {
  traces("abcdefgh12");
  forget_media(media, data.path(), "");
  EXPECT_TRUE(fs::exists(folder / kOpenFolder / "abcdefgh12" / "copy.pdf"));
  EXPECT_TRUE(loaded().state.mine.contains("abcdefgh12"));
}

// A text message is ignored even though its body names the fid; changing only its kind to voice
// makes it forgotten, marker included.
TEST_F(ForgetMedia, OnlyMediaMessages) {
  traces("abcdefgh12");
  Message m = media_message(meta_of("abcdefgh12", "a"), "text");
  forget_if_media(media, data.path(), m);
  EXPECT_TRUE(fs::exists(folder / "abcdefgh12"));
  m.kind = "voice";
  forget_if_media(media, data.path(), m);
  EXPECT_FALSE(fs::exists(folder / "abcdefgh12"));
  EXPECT_TRUE(fs::exists(folder / "abcdefgh12.gone"));
}

// Voice lengths are in milliseconds, rounded down to whole seconds and shown as minutes:two-digit
// seconds, so 59'999 gives 0:59 and minutes run past 9, as in 10:00; file and text show the meta
// name.
TEST(MediaPreviewText, ByKind) {
  struct Case {
    const char* kind;
    std::int64_t dur;
    const char* text;
  };
  const Case cases[] = {
      {"image", 0, "Photo"},
      {"voice", 65'000, "Voice message (1:05)"},
      {"voice", 59'999, "Voice message (0:59)"},
      {"voice", 0, "Voice message (0:00)"},
      {"voice", 600'000, "Voice message (10:00)"},
      {"file", 5'000, "report.pdf"},
      {"text", 0, "report.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(media_preview_text(c.kind, meta_of("abcdefgh", "report.pdf", c.dur)), c.text);
}

// The module's forget works on the messenger's own data folder, with the same removal and ".gone"
// marker as forget_media.
TEST(MediaModule, TheHolderForgetsThroughTheModule) {
  AppMesh mesh(1, {.features = [](std::size_t) {
                     Features f;
                     f.media = std::make_shared<MediaModule>();
                     return f;
                   },
                   .background_tasks = false});
  Messenger& m = mesh[0];
  const fs::path folder = m.dir / kMediaFolder;
  fs::create_directories(folder);
  write_file(folder / "abcdefgh12", std::string_view("abc"));
  m.features.media->forget(m, "abcdefgh12");
  EXPECT_FALSE(fs::exists(folder / "abcdefgh12"));
  EXPECT_TRUE(fs::exists(folder / "abcdefgh12.gone"));
}

}  // namespace
}  // namespace sorvane
