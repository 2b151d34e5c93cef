/*
 * Checks the JSON store helpers: the temporary path beside a store, the checked save and the plain
 * save, and private folder creation. A save writes to the temporary path and then replaces the
 * store. Each failure must leave the old store and no temporary file behind. The checked save
 * answers false and logs exactly one warning on the named logger, while the plain save stays
 * silent. Failures are provoked by blocking paths, a tiny file size limit and a read-only folder,
 * with privileges dropped in a child when running as root. Saved files must end up 0600 and
 * folders 0700 even under umask 022.
 */
#include "sorvane/core/json_store.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include "sorvane/core/log.h"
#include "sorvane/testing/files.h"
#include "sorvane/testing/log_capture.h"
#include "sorvane/testing/temp_dir.h"

namespace sorvane {
namespace {

namespace fs = std::filesystem;

// The logger a caller of the checked save names.
constexpr const char* kLog = "sorvane_test::store";

// Gives each test a fresh temporary folder. `dir_` is a reference taken from `tmp_`, so `tmp_`
// must stay declared first to be built before it.
class JsonStore : public ::testing::Test {
 protected:
  TempDir tmp_{"sorvane-json"};
  const fs::path& dir_ = tmp_.path();
};

TEST(JsonTmpPath, ReplacesTheExtensionOfTheFileName) {
  struct Case { const char* store; const char* tmp; };
  const Case cases[] = {
      {"/data/state.json", "/data/state.json.tmp"},
      {"/data/media/.transfers.json", "/data/media/.transfers.json.tmp"},
      {"list.json", "list.json.tmp"},
      {"/data/a.b.json", "/data/a.b.json.tmp"},
      {"/data/notes.txt", "/data/notes.json.tmp"},
      {"/data/plain", "/data/plain.json.tmp"},
      // A leading point starts no extension.
      {"/data/.hidden", "/data/.hidden.json.tmp"},
      {"/da.ta/store", "/da.ta/store.json.tmp"},
  };
  // Any extension of the file name is replaced with ".json.tmp", while points in folder names are
  // ignored.
  for (const auto& c : cases) EXPECT_EQ(json_tmp_path(c.store), fs::path(c.tmp)) << c.store;
}

TEST_F(JsonStore, SaveReplacesTheStoreWithExactlyTheBytes) {
  auto store = dir_ / "state.json";
  // The old content is longer than the new, so a store overwritten in place without truncation
  // would show leftover bytes.
  write_file(store, R"({"old":"content that is longer than the new one"})");
  // A leftover from an earlier failed save is neither read nor in the way.
  write_file(dir_ / "state.json.tmp", "garbage left behind by a crash, long enough to show truncation");
  LogCapture log(kLog);

  const std::string bytes = "{\"g\":[1,2],\"t\":\"\xC3\xA9\"}";
  // A successful save answers true and logs nothing.
  EXPECT_TRUE(save_json_file(store, bytes, kLog));
  EXPECT_EQ(read_file(store), bytes);
  EXPECT_FALSE(fs::exists(dir_ / "state.json.tmp"));
  EXPECT_TRUE(log.entries().empty());

  // An empty text is saved too, leaving a zero-byte store.
  EXPECT_TRUE(save_json_file(store, "", kLog));
  EXPECT_EQ(fs::file_size(store), 0u);
}

TEST_F(JsonStore, PlainSaveReplacesTheStoreAndItsLeftover) {
  auto store = dir_ / "list.json";
  write_file(store, "[1]");
  write_file(dir_ / "list.json.tmp", "stale stale stale");
  save_json_plain(store, "[1,2]");
  EXPECT_EQ(read_file(store), "[1,2]");
  EXPECT_FALSE(fs::exists(dir_ / "list.json.tmp"));
}

// Runs `fn` with the file size limited to a few bytes: writes beyond it fail
// like a full disk. The signal that would end the process is ignored meanwhile.
template <class Fn>
auto with_disk_full(Fn fn) {
  // Only the soft limit is lowered, so the saved limits can be restored afterwards.
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // Without this, writing past RLIMIT_FSIZE sends SIGXFSZ and ends the test process. Ignored, the
  // write fails with an error instead.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit tiny = old;
  // Four bytes is shorter than any content these tests save, so the write must fail.
  tiny.rlim_cur = 4;
  ::setrlimit(RLIMIT_FSIZE, &tiny);
  auto result = fn();
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  // The limit and handler are restored before returning, so later tests write normally.
  return result;
}

TEST_F(JsonStore, FailedSaveKeepsTheStoreLeavesNoTemporaryAndWarnsOnce) {
  const std::string old_content = R"({"items":["kept"]})";
  const std::string new_content = R"({"items":["new","and","longer"]})";
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path&)> arrange;  // answers the store path
    bool disk_full;
    // Where the old content must still be, or empty when there is no old store.
    std::function<fs::path(const fs::path&)> old_content_at;
  };
  // Three ways to fail: the parent path is a regular file, the store name is a non-empty folder
  // that a rename cannot replace, and the disk fills while writing.
  const Case cases[] = {
      {"folder is a file",
       [&](const fs::path& d) {
         write_file(d / "not-a-folder", "x");
         return d / "not-a-folder" / "state.json";
       },
       false, nullptr},
      {"rename refused: the store name is a folder with content",
       [&](const fs::path& d) {
         fs::create_directory(d / "state.json");
         write_file(d / "state.json" / "inside", old_content);
         return d / "state.json";
       },
       false, [](const fs::path& store) { return store / "inside"; }},
      {"disk full while writing",
       [&](const fs::path& d) {
         write_file(d / "state.json", old_content);
         return d / "state.json";
       },
       true, [](const fs::path& store) { return store; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder so the earlier case's files cannot interfere.
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    auto store = c.arrange(dir_);
    LogCapture log(kLog);
    bool saved = c.disk_full ? with_disk_full([&] { return save_json_file(store, new_content, kLog); })
                             : save_json_file(store, new_content, kLog);
    EXPECT_FALSE(saved);
    if (c.old_content_at) {
      EXPECT_EQ(read_file(c.old_content_at(store)), old_content);
    }
    std::error_code ec;
    // The error-code overload does not throw when the parent path is a file, as in the first case.
    EXPECT_FALSE(fs::exists(json_tmp_path(store), ec));
    auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, spdlog::level::warn);
    // Exactly one warning, naming the full store path.
    EXPECT_EQ(entries[0].text, "could not save " + store.string());
  }
}

TEST_F(JsonStore, FailedPlainSaveIsSilentAndKeepsTheStore) {
  auto store = dir_ / "list.json";
  write_file(store, "[\"kept\"]");
  LogCapture log(kLog);
  with_disk_full([&] {
    save_json_plain(store, "[\"a text longer than the limit\"]");
    // `with_disk_full` stores the result of `fn`, so the lambda must return a value.
    return 0;
  });
  EXPECT_EQ(read_file(store), "[\"kept\"]");
  EXPECT_FALSE(fs::exists(dir_ / "list.json.tmp"));
  EXPECT_TRUE(log.entries().empty());
}

// A folder the saving user may not write to. Root ignores permission bits, so
// as root the save runs in a child process that gave up its privileges.
TEST_F(JsonStore, SaveIntoAReadOnlyFolderAnswersFalse) {
  auto store = dir_ / "state.json";
  const std::string old_content = R"({"items":["kept"]})";
  write_file(store, old_content);
  // The folder is made read-only so the temporary file beside the store cannot be created.
  ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
  ASSERT_EQ(::chmod(store.c_str(), 0644), 0);

  auto attempt = [&]() -> int {
    LogCapture log(kLog);
    bool saved = save_json_file(store, R"({"items":[]})", kLog);
    auto entries = log.entries();
    bool warned = entries.size() == 1 && entries[0].text == "could not save " + store.string();
    // Bit 1 means the save wrongly claimed success, and bit 2 means there was not exactly one
    // matching warning. A save that claimed success without warning returns 3.
    return (saved ? 1 : 0) | (warned ? 0 : 2);
  };

  int outcome = 0;
  if (::geteuid() != 0) {
    outcome = attempt();
  } else {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Supplementary groups and the group id are dropped before the user id, since they can no
      // longer be changed afterwards. Exit code 100 cannot collide with `attempt`'s results of 0
      // to 3.
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
      // Confirms the drop took effect, since the permission check would otherwise pass unnoticed.
      if (::geteuid() == 0) ::_exit(100);
      ::_exit(attempt());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    outcome = WEXITSTATUS(status);
    if (outcome == 100) GTEST_SKIP() << "cannot drop root privileges here";
  }
  EXPECT_EQ(outcome & 1, 0) << "the save claimed success";
  EXPECT_EQ(outcome & 2, 0) << "no single warning naming the store";
  EXPECT_EQ(read_file(store), old_content);
  EXPECT_FALSE(fs::exists(dir_ / "state.json.tmp"));
}

// Under the usual desktop umask a store and a folder of the program are still
// private: a save over a world-readable store, a leftover temporary file, new
// nested folders and an old folder left wide by an earlier version.
TEST_F(JsonStore, SavesAndFoldersArePrivateUnderAWideUmask) {
  // Under umask 022 new files would be 0644 and folders 0755 unless the store code narrows them.
  const mode_t old_mask = ::umask(022);
  auto mode_of = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
  };
  const fs::path store = dir_ / "state.json";
  write_file(store, "{}");
  ASSERT_EQ(::chmod(store.c_str(), 0644), 0);
  write_file(json_tmp_path(store), "left over");
  // A world-writable leftover must not lend its mode to the saved store.
  ASSERT_EQ(::chmod(json_tmp_path(store).c_str(), 0666), 0);
  EXPECT_TRUE(save_json_file(store, R"({"a":1})", kLog));
  EXPECT_EQ(mode_of(store), 0600u);
  save_json_plain(dir_ / "plain.json", "[]");
  EXPECT_EQ(mode_of(dir_ / "plain.json"), 0600u);

  std::error_code ec;
  // Every missing level is created, and each one is 0700.
  EXPECT_TRUE(make_private_folder(dir_ / "a" / "b" / "c", ec)) << ec.message();
  for (const char* sub : {"a", "a/b", "a/b/c"}) EXPECT_EQ(mode_of(dir_ / sub), 0700u) << sub;
  // An existing folder with wide permissions is narrowed, not only new ones.
  ASSERT_EQ(::mkdir((dir_ / "old").c_str(), 0755), 0);
  EXPECT_TRUE(make_private_folder(dir_ / "old", ec));
  EXPECT_EQ(mode_of(dir_ / "old"), 0700u);
  write_file(dir_ / "file", "x");
  // A regular file in the folder's place is refused, with `ec` set.
  EXPECT_FALSE(make_private_folder(dir_ / "file", ec));
  EXPECT_TRUE(ec);
  ::umask(old_mask);
}

}  // namespace
}  // namespace sorvane
