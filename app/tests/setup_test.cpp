// The set-up sequence on a fresh and on a used data folder, and where it stops.
#include "sorvane/app/tasks/setup.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "messenger_test_util.h"
#include "sorvane/app/keys/keys.h"
#include "sorvane/testing/files.h"

namespace sorvane {
namespace {

using namespace app_test;
namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

TEST(Setup, FirstStartMakesTheFolderTheIdentityAndTheDatabase) {
  std::vector<std::shared_ptr<RecordingMessaging>> messaging;
  AppMesh mesh(1, recording(messaging, /*default_folder=*/false));
  Messenger& m = mesh[0];

  EXPECT_TRUE(fs::is_directory(mesh.folder(0)));
  EXPECT_EQ(mode_of(mesh.folder(0)), 0700u);
  EXPECT_EQ(mode_of(mesh.folder(0) / kIdentityFileName), 0600u);
  EXPECT_TRUE(fs::exists(mesh.folder(0) / kDatabaseFile));
  auto stored = decode_identity(read_file(mesh.folder(0) / kIdentityFileName));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->id(), mesh.id(0));

  CardFields me = live_lock(m)->me;
  EXPECT_EQ(me.name, "");
  EXPECT_EQ(me.emoji, "\U0001F642");
  EXPECT_GE(me.color, 0);
  EXPECT_LE(me.color, 7);
  EXPECT_TRUE(me.visible);
  EXPECT_FALSE(get_pref(*db_lock(m), kPrefMe).has_value()) << "the default profile is not stored";

  EXPECT_TRUE(AppMesh::eventually([&] { return mesh.radio().known_peers(mesh.id(0)).has_value(); }));
  EXPECT_EQ(mesh.radio().known_peers(mesh.id(0)), std::vector<std::uint64_t>{});
  EXPECT_TRUE(mesh.radio().cards(mesh.id(0)).empty()) << "no card without a name";
  // The three tasks run: the receiver has the radio's status, the tick ran at once.
  EXPECT_TRUE(AppMesh::eventually([&] { return live_lock(m)->radio == kStatusScanning; }));
  EXPECT_TRUE(AppMesh::eventually([&] { return messaging[0]->ticks() == 1; }));
}

TEST(Setup, TheSweepRunsAtOnce) {
  AppMesh mesh(1);
  const std::int64_t now = mesh.time().wall_ms();
  {
    auto db = db_lock(mesh[0]);
    ASSERT_TRUE(insert_message(*db, text_message("old", "#here", now - 5, false, 10, now - 1)));
  }
  mesh.stop(0);
  ASSERT_EQ(mesh.start(0), std::nullopt);
  EXPECT_TRUE(AppMesh::eventually([&] { return !get_message(*db_lock(mesh[0]), "old"); }));
}

TEST(Setup, ASecondStartIsTheSamePeer) {
  for (bool default_folder : {true, false}) {
    AppMesh::Options options;
    options.default_folder = default_folder;
    AppMesh mesh(1, options);
    const std::uint64_t first = mesh.id(0);
    mesh.stop(0);
    ASSERT_EQ(mesh.start(0), std::nullopt);
    EXPECT_EQ(mesh.id(0), first) << (default_folder ? "default folder" : "chosen folder");
    EXPECT_EQ(fs::exists(mesh.folder(0) / kIdentityFileName), !default_folder);
    EXPECT_EQ(mesh.credentials(0).get(kCredentialService, kCredentialUser).has_value(), default_folder);
  }
}

TEST(Setup, ReadsTheSavedProfileAndOnlyAWholeOne) {
  AppMesh mesh(1);
  const std::string lacking_visible =
      R"({"name":"Ann","emoji":"e","color":3,"status":"","gender":"","interests":[]})";
  ASSERT_TRUE(put_pref(*db_lock(mesh[0]), kPrefMe, lacking_visible));
  mesh.stop(0);
  ASSERT_EQ(mesh.start(0), std::nullopt);
  EXPECT_EQ(live_lock(mesh[0])->me.name, "");
  EXPECT_EQ(get_pref(*db_lock(mesh[0]), kPrefMe), lacking_visible) << "the stored text stays";

  ASSERT_TRUE(put_pref(*db_lock(mesh[0]), kPrefMe, lacking_visible.substr(0, lacking_visible.size() - 1) +
                                                        ",\"visible\":false}"));
  mesh.stop(0);
  ASSERT_EQ(mesh.start(0), std::nullopt);
  CardFields me = live_lock(mesh[0])->me;
  EXPECT_EQ(me.name, "Ann");
  EXPECT_EQ(me.color, 3);
  EXPECT_FALSE(me.visible);
}

TEST(Setup, OnlyStoredPeersReachTheRadio) {
  AppMesh mesh(1);
  const std::uint64_t peer = 0x0123456789abcdefULL;
  {
    auto db = db_lock(mesh[0]);
    ASSERT_TRUE(add_peer_if_new(*db, peer_id_text(peer), "Ann", "e", 0, {}, {}, 1));
    ASSERT_TRUE(save_group(*db, "g:00112233445566ff", "Group", "e", 0, mesh.id_text(0), {}, 1, true));
    ASSERT_TRUE(add_peer_if_new(*db, "not a peer id", "?", "e", 0, {}, {}, 1));
  }
  mesh.stop(0);
  ASSERT_EQ(mesh.start(0), std::nullopt);
  ASSERT_TRUE(AppMesh::eventually([&] { return mesh.radio().known_peers(mesh.id(0)).has_value(); }));
  EXPECT_EQ(mesh.radio().known_peers(mesh.id(0)), std::vector<std::uint64_t>{peer});
}

TEST(Setup, StopsWithTheReasonAndKeepsWhatWasDone) {
  AppMesh::Options chosen;
  chosen.default_folder = false;
  AppMesh mesh(1, chosen);
  mesh.stop(0);
  const fs::path folder = mesh.folder(0);

  // Not a database: the identity was loaded before, and stays.
  fs::remove(folder / "sorvane.db-wal");
  fs::remove(folder / "sorvane.db-shm");
  write_file(folder / kDatabaseFile, std::string(4096, 'x'));
  auto error = mesh.start(0);
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("cannot open the database"), std::string::npos) << *error;
  EXPECT_TRUE(fs::exists(folder / kIdentityFileName));

  // A data folder that cannot be made.
  SetupParts parts = mesh.setup_parts(0);
  write_file(folder / "file", "x");
  parts.dir.path = (folder / "file" / "data").string();
  auto made = assemble_messenger(std::move(parts));
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().rfind("cannot create the data folder " + (folder / "file" / "data").string() + ": ", 0), 0u)
      << made.error();

  // A radio that cannot start.
  fs::remove(folder / kDatabaseFile);
  parts = mesh.setup_parts(0);
  parts.start_radio = [](std::uint64_t) -> Result<RadioChannels> { return Error{"no such radio"}; };
  made = assemble_messenger(std::move(parts));
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error(), "no such radio");
}

TEST(Setup, AFailedFirstStartLeavesNoDatabaseOrKeyOfItsOwn) {
  AppMesh::Options chosen;
  chosen.default_folder = false;
  AppMesh mesh(1, chosen);
  mesh.stop(0);
  SetupParts parts = mesh.setup_parts(0);
  TempDir tmp("sorvane-fresh");
  const fs::path fresh = tmp / "data";
  parts.dir.path = fresh.string();
  parts.start_radio = [](std::uint64_t) -> Result<RadioChannels> { return Error{"no such radio"}; };
  auto made = assemble_messenger(std::move(parts));
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error(), "no such radio");
  EXPECT_FALSE(fs::exists(fresh)) << "the folder made by this start, left empty, goes too";

  // In a folder that held a key and a database before, both stay as they were.
  const fs::path used = mesh.folder(0);
  const std::string key = read_file(used / kIdentityFileName);
  parts = mesh.setup_parts(0);
  parts.start_radio = [](std::uint64_t) -> Result<RadioChannels> { return Error{"no such radio"}; };
  ASSERT_FALSE(assemble_messenger(std::move(parts)).ok());
  EXPECT_EQ(read_file(used / kIdentityFileName), key);
  EXPECT_TRUE(fs::exists(used / kDatabaseFile));
}

TEST(Setup, PlainReasonsForAFolderThatCannotBeWritten) {
  struct Case {
    int error;
    std::optional<std::string> reason;
  };
  for (const auto& c : {Case{EROFS, "the data folder /d is read-only"}, Case{EACCES, "the data folder /d is read-only"},
                        Case{ENOSPC, "no space left on the disk of the data folder /d"},
                        Case{EDQUOT, "no space left on the disk of the data folder /d"}, Case{EIO, std::nullopt},
                        Case{0, std::nullopt}}) {
    EXPECT_EQ(plain_start_reason("/d", c.error), c.reason) << c.error;
  }
}

// A small file system of its own, read-only or nearly full; skipped where
// this process may not mount one.
class MountedFolder {
 public:
  MountedFolder(const fs::path& at, const std::string& options) : at_(at) {
    fs::create_directories(at_);
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~MountedFolder() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  void read_only() { mounted_ = mounted_ && ::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

TEST(Setup, AReadOnlyOrFullDataFolderSaysSoAndIsLeftAsItWas) {
  AppMesh::Options chosen;
  chosen.default_folder = false;
  AppMesh mesh(1, chosen);
  mesh.stop(0);
  TempDir tmp("sorvane-mounts");

  {
    MountedFolder full(tmp / "full", "size=96k,mode=0700");
    if (!full.mounted()) GTEST_SKIP() << "cannot mount a file system here";
    SetupParts parts = mesh.setup_parts(0);
    parts.dir.path = (tmp / "full").string();
    auto made = assemble_messenger(std::move(parts));
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error(), "no space left on the disk of the data folder " + (tmp / "full").string());
    EXPECT_TRUE(fs::is_empty(tmp / "full"));
  }
  {
    MountedFolder read_only(tmp / "ro", "size=4m,mode=0700");
    ASSERT_TRUE(read_only.mounted());
    read_only.read_only();
    ASSERT_TRUE(read_only.mounted());
    SetupParts parts = mesh.setup_parts(0);
    parts.dir.path = (tmp / "ro").string();
    auto made = assemble_messenger(std::move(parts));
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error(), "the data folder " + (tmp / "ro").string() + " is read-only");
    EXPECT_TRUE(fs::is_empty(tmp / "ro"));
  }
}

TEST(DataFolder, IsMadePrivateAndADefaultOneIsClosed) {
  TempDir tmp("sorvane-folder");
  const fs::path nested = tmp / "a" / "b" / "data";
  ASSERT_TRUE(make_data_folder(DataDir{nested.string(), false}));
  EXPECT_EQ(mode_of(nested), 0700u);
  EXPECT_TRUE(fs::is_directory(tmp / "a" / "b"));

  const fs::path open_default = tmp / "default";
  fs::create_directory(open_default);
  ::chmod(open_default.c_str(), 0755);
  ASSERT_TRUE(make_data_folder(DataDir{open_default.string(), true}));
  EXPECT_EQ(mode_of(open_default), 0700u) << "an earlier version made it 0755";

  const fs::path chosen = tmp / "chosen";
  fs::create_directory(chosen);
  ::chmod(chosen.c_str(), 0755);
  ASSERT_TRUE(make_data_folder(DataDir{chosen.string(), false}));
  EXPECT_EQ(mode_of(chosen), 0755u) << "a folder the user chose is left as it is";

  write_file(tmp / "plain", "x");
  EXPECT_FALSE(make_data_folder(DataDir{(tmp / "plain").string(), false}));
}

}  // namespace
}  // namespace sorvane
