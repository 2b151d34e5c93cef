// The set-up sequence on a fresh and on a used data folder, and where it stops.
#include "sorvane/app/tasks/setup.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

#include "messenger_test_util.h"
#include "sorvane/app/keys/keys.h"
#include "sorvane/platform/folder_lock.h"
#include "sorvane/testing/files.h"

namespace sorvane {
namespace {

using namespace app_test;
namespace fs = std::filesystem;

// Keeps only the nine permission bits, so a directory whose st_mode is 040700 yields 0700 and the
// sticky bit of 01777 is dropped; a path that stat cannot reach yields 0, which fails any mode
// check below instead of throwing.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// A first start on a chosen folder must leave a 0700 folder, a 0600 key file, a database and a
// live default profile. The recording messaging lets the test count ticks of the messaging task.
TEST(Setup, FirstStartMakesTheFolderTheIdentityAndTheDatabase) {
  std::vector<std::shared_ptr<RecordingMessaging>> messaging;
  AppMesh mesh(1, recording(messaging, /*default_folder=*/false));
  Messenger& m = mesh[0];

  EXPECT_TRUE(fs::is_directory(mesh.folder(0)));
  EXPECT_EQ(mode_of(mesh.folder(0)), 0700u);
  EXPECT_EQ(mode_of(mesh.folder(0) / kIdentityFileName), 0600u);
  EXPECT_TRUE(fs::exists(mesh.folder(0) / kDatabaseFile));
  // The key file must decode to the same id the running peer reports, so the key written is the
  // one in use.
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

  // known_peers has a value only once the start has handed the radio its list; waiting for it
  // first keeps the equality check below from racing the start.
  EXPECT_TRUE(AppMesh::eventually([&] { return mesh.radio().known_peers(mesh.id(0)).has_value(); }));
  EXPECT_EQ(mesh.radio().known_peers(mesh.id(0)), std::vector<std::uint64_t>{});
  EXPECT_TRUE(mesh.radio().cards(mesh.id(0)).empty()) << "no card without a name";
  // The three tasks run: the receiver has the radio's status, the tick ran at once.
  EXPECT_TRUE(AppMesh::eventually([&] { return live_lock(m)->radio == kStatusScanning; }));
  // Exactly one tick, with no clock advanced by the test, shows the tick ran as part of the start.
  EXPECT_TRUE(AppMesh::eventually([&] { return messaging[0]->ticks() == 1; }));
}

// The clock is never advanced here, so the row's disappearance after a restart can only come from
// a sweep run during the start itself.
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
  // Both folder kinds keep the id across a restart, but in different places: the default folder
  // stores the identity only in the credential store and writes no key file, and a chosen folder
  // does the reverse.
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

// A stored profile without the "visible" field is ignored as a whole: the live name stays empty
// and the stored text is not rewritten. Once the field is added, every field is read, including
// visible false.
TEST(Setup, ReadsTheSavedProfileAndOnlyAWholeOne) {
  AppMesh mesh(1);
  const std::string lacking_visible =
      R"({"name":"Ann","emoji":"e","color":3,"status":"","gender":"","interests":[]})";
  ASSERT_TRUE(put_pref(*db_lock(mesh[0]), kPrefMe, lacking_visible));
  mesh.stop(0);
  ASSERT_EQ(mesh.start(0), std::nullopt);
  EXPECT_EQ(live_lock(mesh[0])->me.name, "");
  EXPECT_EQ(get_pref(*db_lock(mesh[0]), kPrefMe), lacking_visible) << "the stored text stays";

  // Dropping the last character removes the closing brace, so the field can be appended and the
  // object closed again.
  ASSERT_TRUE(put_pref(*db_lock(mesh[0]), kPrefMe, lacking_visible.substr(0, lacking_visible.size() - 1) +
                                                        ",\"visible\":false}"));
  mesh.stop(0);
  ASSERT_EQ(mesh.start(0), std::nullopt);
  CardFields me = live_lock(mesh[0])->me;
  EXPECT_EQ(me.name, "Ann");
  EXPECT_EQ(me.color, 3);
  EXPECT_FALSE(me.visible);
}

// Of three stored rows, one group and one peer row with an id that does not parse, only the parsed
// peer id may be handed to the radio.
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

// After a stop, three failures are provoked in turn, each checked for its reason and for what it
// leaves in place.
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
  // A path below a regular file can never be made as a folder. rfind with position 0 checks that
  // the error starts with the prefix, and the system's reason follows it.
  parts.dir.path = (folder / "file" / "data").string();
  auto made = assemble_messenger(std::move(parts));
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().rfind("cannot create the data folder " + (folder / "file" / "data").string() + ": ", 0), 0u)
      << made.error();

  // A radio that cannot start.
  fs::remove(folder / kDatabaseFile);
  parts = mesh.setup_parts(0);
  // The lambda ignores the id it is given; its error text must come back from assemble_messenger
  // word for word.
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
  // Three levels that do not exist yet, so the start has to make every one of them and, on
  // failure, remove them again.
  const fs::path fresh = tmp / "a" / "b" / "data";
  parts.dir.path = fresh.string();
  parts.start_radio = [](std::uint64_t) -> Result<RadioChannels> { return Error{"no such radio"}; };
  auto made = assemble_messenger(std::move(parts));
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error(), "no such radio");
  EXPECT_TRUE(fs::is_empty(tmp.path())) << "the folders made by this start, left empty, go too";

  // In a folder that held a key and a database before, both stay as they were.
  const fs::path used = mesh.folder(0);
  const std::string key = read_file(used / kIdentityFileName);
  parts = mesh.setup_parts(0);
  parts.start_radio = [](std::uint64_t) -> Result<RadioChannels> { return Error{"no such radio"}; };
  ASSERT_FALSE(assemble_messenger(std::move(parts)).ok());
  EXPECT_EQ(read_file(used / kIdentityFileName), key);
  EXPECT_TRUE(fs::exists(used / kDatabaseFile));
  EXPECT_TRUE(fs::exists(used / kFolderLockFile)) << "the lock file of an earlier start stays";
}

// Error codes map to a plain reason: EROFS and EACCES read as read-only, ENOSPC and EDQUOT as no
// space; any other code, EIO and 0 included, gives nullopt.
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
  // The mount result is kept rather than asserted, so a process without mount rights can skip the
  // test instead of failing it.
  MountedFolder(const fs::path& at, const std::string& options) : at_(at) {
    fs::create_directories(at_);
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~MountedFolder() {
    // MNT_DETACH unmounts lazily, so the mount is taken away even if something still holds it open
    // when the object goes.
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // mounted_ turns false if the remount fails, so mounted() afterwards tells whether the read-only
  // mount took effect.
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

  // As the default folder too: its identity would go to the credential
  // store, which must find nothing written by a start that cannot be made.
  for (bool is_default : {false, true}) {
    SCOPED_TRACE(is_default ? "default folder" : "chosen folder");
    const std::string tag = is_default ? "-default" : "-chosen";
    {
      const fs::path mount = tmp / ("full" + tag);
      // A 96k tmpfs; the start is expected to fail on it with the no-space reason, both at the
      // mount itself and at a path whose parents the start must make.
      MountedFolder full(mount, "size=96k,mode=0700");
      if (!full.mounted()) GTEST_SKIP() << "cannot mount a file system here";
      // The folder itself, and one with parents the start has to make.
      for (const fs::path& data : {mount, mount / "a" / "b" / "data"}) {
        SetupParts parts = mesh.setup_parts(0);
        parts.dir = DataDir{data.string(), is_default};
        auto credentials = std::make_shared<MemoryCredentialStore>();
        parts.credentials = credentials;
        auto made = assemble_messenger(std::move(parts));
        ASSERT_FALSE(made.ok());
        EXPECT_EQ(made.error(), "no space left on the disk of the data folder " + data.string());
        // An empty mount shows that even the parents the failed start made were removed again.
        EXPECT_TRUE(fs::is_empty(mount)) << data;
        // A fresh store per attempt with zero writes shows that no identity is stored before the
        // folder is known to be writable.
        EXPECT_EQ(credentials->counts().writes, 0) << data;
        EXPECT_FALSE(credentials->get(kCredentialService, kCredentialUser).has_value()) << data;
      }
    }
    {
      const fs::path mount = tmp / ("ro" + tag);
      MountedFolder read_only(mount, "size=4m,mode=0700");
      // Asserted rather than skipped: if mounting were not allowed, GTEST_SKIP in the first block
      // has already ended the test.
      ASSERT_TRUE(read_only.mounted());
      read_only.read_only();
      ASSERT_TRUE(read_only.mounted());
      SetupParts parts = mesh.setup_parts(0);
      parts.dir = DataDir{mount.string(), is_default};
      auto credentials = std::make_shared<MemoryCredentialStore>();
      parts.credentials = credentials;
      auto made = assemble_messenger(std::move(parts));
      ASSERT_FALSE(made.ok());
      EXPECT_EQ(made.error(), "the data folder " + mount.string() + " is read-only");
      EXPECT_TRUE(fs::is_empty(mount));
      EXPECT_EQ(credentials->counts().writes, 0);
    }
  }
}

// Every file under a folder with its bytes (a folder as "/").
std::map<std::string, std::string> contents(const fs::path& folder) {
  // Keys are paths relative to the folder and directories map to "/", so an empty directory made
  // or removed also changes the map; files map to their bytes.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(e.path(), folder).string();
    out[name] = e.is_directory() ? "/" : read_file(e.path());
  }
  return out;
}

// The second start must be turned away by the held folder lock before it reads an identity, takes
// a radio or touches a file.
TEST(Setup, ASecondStartOnAFolderInUseChangesNothing) {
  for (bool default_folder : {false, true}) {
    SCOPED_TRACE(default_folder ? "default folder" : "chosen folder");
    // No background tasks: the first writes nothing of its own meanwhile.
    AppMesh::Options options = no_background_tasks();
    options.default_folder = default_folder;
    AppMesh mesh(1, options);
    const fs::path folder = mesh.folder(0);
    const std::uint64_t first = mesh.id(0);
    EXPECT_TRUE(data_folder_in_use(folder));
    const std::string key_before = default_folder ? "" : read_file(folder / kIdentityFileName);
    const auto before = contents(folder);

    SetupParts parts = mesh.setup_parts(0);
    // A store of its own: a start that read the identity would make one there.
    auto credentials = std::make_shared<MemoryCredentialStore>();
    parts.credentials = credentials;
    // Counts calls to the radio starter; zero means the start stopped before it got there.
    int radios = 0;
    parts.start_radio = [&radios](std::uint64_t) -> Result<RadioChannels> {
      ++radios;
      return Error{"no radio here"};
    };
    auto second = assemble_messenger(std::move(parts));
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "it is already running with the data folder " + folder.string());
    EXPECT_EQ(radios, 0) << "no link taken";
    const auto used = credentials->counts();
    // The sum of every kind of store use must be zero, so the in-use check runs before the
    // credential store is even opened.
    EXPECT_EQ(used.opens + used.reads + used.writes + used.removes, 0) << "no identity read or made";
    if (!default_folder) {
      EXPECT_EQ(read_file(folder / kIdentityFileName), key_before);
    }
    EXPECT_EQ(contents(folder), before) << "no file made, changed or removed";
    EXPECT_TRUE(fs::exists(folder / kDatabaseFile));

    // The first goes on as it was, and its folder is free once it has stopped.
    EXPECT_EQ(mesh[0].own_identity.id(), first);
    EXPECT_TRUE(data_folder_in_use(folder));
    mesh.stop(0);
    // Stopping the first releases its lock, so the same folder can be started again with the same
    // id.
    EXPECT_FALSE(data_folder_in_use(folder));
    ASSERT_EQ(mesh.start(0), std::nullopt);
    EXPECT_EQ(mesh.id(0), first);
  }
}

TEST(FolderLock, OneHolderAtATimeAndAFileRemovedWhileHeldIsMadeAnew) {
  TempDir tmp("sorvane-lock");
  LockAttempt first = lock_data_folder(tmp.path());
  ASSERT_TRUE(first.lock);
  EXPECT_TRUE(first.made_file);
  EXPECT_TRUE(data_folder_in_use(tmp.path()));
  // Another open of the file is another holder, in this process too.
  LockAttempt second = lock_data_folder(tmp.path());
  EXPECT_FALSE(second.lock);
  EXPECT_TRUE(second.held_elsewhere);
  // Releasing the first lock frees the folder, and a new attempt reuses the file left behind.
  first.lock.reset();
  EXPECT_FALSE(data_folder_in_use(tmp.path()));
  LockAttempt third = lock_data_folder(tmp.path());
  ASSERT_TRUE(third.lock);
  EXPECT_FALSE(third.made_file) << "the file of an earlier holder is used again";
  // Removing the lock file while it is held, then releasing it, leaves a folder that reads as not
  // in use, and the check itself makes no file.
  third.lock->remove_file();
  EXPECT_FALSE(fs::exists(tmp / kFolderLockFile));
  third.lock.reset();
  EXPECT_FALSE(data_folder_in_use(tmp.path())) << "no lock file, nothing in use";
  EXPECT_FALSE(fs::exists(tmp / kFolderLockFile)) << "looking made nothing";
}

// A folder of another user: as root, a fresh one given to uid 4242; as
// anyone else, the root folder, which is root's.
fs::path others_folder(const TempDir& tmp) {
  // Without root, chown to another uid would fail, so the root folder, owned by root, serves as a
  // folder of another user.
  if (::geteuid() != 0) return "/";
  const fs::path folder = tmp / "others";
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0700);
  // ADD_FAILURE instead of ASSERT, since a fatal assertion cannot return from a function that
  // returns a path.
  if (::chown(folder.c_str(), 4242, 4242) != 0) ADD_FAILURE() << "chown as root failed";
  return folder;
}

// Four folders that another user could change or owns; each start must be refused with its own
// reason before the radio is reached and with nothing in the folder changed.
TEST(Setup, RefusesADataFolderOrDatabaseThatOthersControl) {
  AppMesh::Options chosen;
  chosen.default_folder = false;
  AppMesh mesh(1, chosen);
  mesh.stop(0);
  TempDir tmp("sorvane-trust");

  // A world-writable folder (sticky, as /tmp is) where someone else left a
  // readable identity.key, reached through a link that the user set.
  const fs::path shared = tmp / "shared";
  fs::create_directory(shared);
  ::chmod(shared.c_str(), 01777);
  // Whatever this file holds, the start must refuse the folder before reading it; the contents
  // snapshot below shows it untouched.
  const std::string planted = std::string(64, '1') + std::string(62, '2') + "0a";
  write_file(shared / kIdentityFileName, planted);
  ::chmod((shared / kIdentityFileName).c_str(), 0644);
  // Only root can give the file to another uid; otherwise it stays the caller's, and the folder's
  // mode alone decides.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((shared / kIdentityFileName).c_str(), 4242, 4242), 0);
  }
  // The expected reason names the link's canonical target and its mode 1777, so the check follows
  // the link and judges where it leads.
  fs::create_directory_symlink(shared, tmp / "link");

  const fs::path open_folder = tmp / "open";
  fs::create_directory(open_folder);
  ::chmod(open_folder.c_str(), 0770);

  const fs::path open_db = tmp / "open-db";
  fs::create_directory(open_db);
  ::chmod(open_db.c_str(), 0700);
  write_file(open_db / kDatabaseFile, "");
  ::chmod((open_db / kDatabaseFile).c_str(), 0666);

  const fs::path others = others_folder(tmp);

  struct Case {
    fs::path folder;
    std::string reason;
  };
  const Case cases[] = {
      {tmp / "link", "the data folder " + (tmp / "link").string() + " (a link to " + fs::canonical(shared).string() +
                         ") can be written by other users (mode 1777)"},
      {open_folder, "the data folder " + open_folder.string() + " can be written by other users (mode 0770)"},
      {open_db, "the database " + (open_db / kDatabaseFile).string() + " can be written by other users (mode 0666)"},
      {others, "the data folder " + others.string() + " is owned by another user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string());
    // For the root folder the snapshot covers tmp rather than walking the whole file system.
    const auto before = contents(c.folder == "/" ? tmp.path() : c.folder);
    SetupParts parts = mesh.setup_parts(0);
    parts.dir = DataDir{c.folder.string(), false};
    int radios = 0;
    parts.start_radio = [&radios](std::uint64_t) -> Result<RadioChannels> {
      ++radios;
      return Error{"no radio here"};
    };
    auto made = assemble_messenger(std::move(parts));
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error(), c.reason);
    EXPECT_EQ(radios, 0);
    EXPECT_EQ(contents(c.folder == "/" ? tmp.path() : c.folder), before) << "nothing read into use, made or changed";
  }

  // The owner is judged against the user the program runs as.
  EXPECT_EQ(untrusted_data(open_db, ::geteuid()),
            "the database " + (open_db / kDatabaseFile).string() + " can be written by other users (mode 0666)");
  ::chmod((open_db / kDatabaseFile).c_str(), 0644);
  // untrusted_data is checked directly against a given uid: with the database made 0644 and the
  // running user as owner nothing is reported, while any other uid makes the folder another
  // user's.
  EXPECT_EQ(untrusted_data(open_db, ::geteuid()), std::nullopt);
  EXPECT_EQ(untrusted_data(open_db, ::geteuid() + 1),
            "the data folder " + open_db.string() + " is owned by another user");
}

// make_data_folder makes missing parents and gives a new folder 0700, tightens an existing default
// folder to 0700, leaves the mode of an existing chosen folder alone, and fails when the path is a
// regular file.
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
  // A regular file already stands at the path, so no folder can be made there and the call returns
  // false.
  EXPECT_FALSE(make_data_folder(DataDir{(tmp / "plain").string(), false}));
}

}  // namespace
}  // namespace sorvane
