// A start on damaged data: a database with overwritten pages stops the start
// untouched, and an identity made anew while chats were kept is told once.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>

#include "messenger_test_util.h"
#include "sorvane/app/keys/keys.h"
#include "sorvane/app/messenger/build_snapshot.h"
#include "sorvane/app/tasks/setup.h"
#include "sorvane/core/crypto.h"
#include "sorvane/testing/files.h"

namespace sorvane::setup_damage_test {
namespace {

using namespace app_test;
namespace fs = std::filesystem;

// Enough rows for the messages to fill a few dozen pages.
void keep_history(Messenger& m, int count) {
  auto db = db_lock(m);
  ASSERT_EQ(db->exec("BEGIN"), 0);
  for (int i = 0; i < count; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "h%05d", i);
    Message row = text_message(id, "00112233445566a" + std::to_string(i % 3), 1000 + i, i % 2 == 0,
                               i % 2 == 0 ? kStatusSent : kStatusIncomingRead);
    row.body = "a line of an ordinary chat, long enough to fill pages, number " + std::to_string(i);
    ASSERT_TRUE(insert_message(*db, row));
  }
  ASSERT_EQ(db->exec("COMMIT"), 0);
}

std::string digest_of(const fs::path& file) { return to_hex(sha256(read_bytes(file))); }

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
  return out;
}

TEST(SetupDamage, ADatabaseWithOverwrittenPagesStopsTheStartAndKeepsEveryByte) {
  AppMesh::Options chosen;
  chosen.default_folder = false;
  AppMesh mesh(1, chosen);
  keep_history(mesh[0], 800);
  mesh.stop(0);
  const fs::path folder = mesh.folder(0);
  const fs::path file = folder / kDatabaseFile;

  // Two pages in the middle of the file, zeroed as a failing disk leaves them.
  constexpr std::size_t kPage = 4096;
  Bytes bytes = read_bytes(file);
  const std::size_t pages = bytes.size() / kPage;
  ASSERT_GT(pages, 20u);
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(pages / 2 * kPage),
            bytes.begin() + static_cast<std::ptrdiff_t>((pages / 2 + 2) * kPage), 0);
  write_file(file, bytes);
  const std::string before = digest_of(file);
  const std::string key = read_file(folder / kIdentityFileName);
  const std::set<std::string> files = names_in(folder);

  for (int attempt = 0; attempt < 2; ++attempt) {
    auto error = mesh.start(0);
    ASSERT_TRUE(error.has_value()) << "the start went on with a damaged database";
    EXPECT_TRUE(error->starts_with("cannot open the database " + file.string() + ": it is damaged (")) << *error;
    EXPECT_NE(error->find("It was left unchanged. To start with an empty database, move it out of " +
                          folder.string()),
              std::string::npos)
        << *error;
    EXPECT_EQ(digest_of(file), before) << "a byte of the damaged database changed";
    EXPECT_EQ(read_file(folder / kIdentityFileName), key);
    EXPECT_EQ(names_in(folder), files) << "the start left files of its own behind";
  }

  // Moved aside as the reason says, the next start begins with an empty database.
  fs::rename(file, folder / "sorvane.db.saved");
  ASSERT_EQ(mesh.start(0), std::nullopt);
  EXPECT_TRUE(chat_list(*db_lock(mesh[0])).empty());
  EXPECT_EQ(digest_of(folder / "sorvane.db.saved"), before);
}

// How a case leaves the identity before the start, on a folder whose
// database holds chats or not.
struct IdentityCase {
  const char* name;
  bool default_folder;
  bool chats;
  std::function<void(AppMesh& mesh)> prepare;
  // The notice expected; "%s" stands for where the old key is kept. Empty: none.
  std::string notice;
};

const char* const kSeenAsNew = " People you have chatted with will see you as a new person.";

std::vector<IdentityCase> identity_cases() {
  const auto truncate_key = [](AppMesh& mesh) {
    const fs::path key = mesh.folder(0) / kIdentityFileName;
    write_file(key, read_file(key).substr(0, 60));
  };
  const auto remove_key = [](AppMesh& mesh) { fs::remove(mesh.folder(0) / kIdentityFileName); };
  const auto spoil_credential = [](AppMesh& mesh) {
    mesh.credentials(0).put(kCredentialService, kCredentialUser, "not an identity");
  };
  const auto lose_credential = [](AppMesh& mesh) {
    mesh.credentials(0).set_faults(MemoryCredentialStore::Faults{.read_fails = true});
  };
  return {
      {"a truncated key with chats kept", false, true, truncate_key,
       std::string("Your identity key was damaged, so Sorvane made a new one.") + kSeenAsNew +
           " The old key is kept at %s."},
      {"a missing key with chats kept", false, true, remove_key,
       std::string("Your identity key was missing, so Sorvane made a new one.") + kSeenAsNew},
      {"a damaged credential with chats kept", true, true, spoil_credential,
       std::string("The identity kept in the system's credential store was damaged, so Sorvane made a new one.") +
           kSeenAsNew},
      {"an unreadable credential store with chats kept", true, true, lose_credential,
       std::string("The system's credential store could not be read, so Sorvane made a new identity.") + kSeenAsNew +
           " The old one may still be in the credential store."},
      {"a truncated key and no chats", false, false, truncate_key, ""},
      {"a missing key and no chats", false, false, remove_key, ""},
      {"the same key with chats kept", false, true, [](AppMesh&) {}, ""},
  };
}

// The kept copy of a damaged key beside the key file, or "" when there is none.
std::string kept_key(const fs::path& folder) {
  for (const auto& name : names_in(folder))
    if (name.starts_with(std::string(kIdentityFileName) + ".damaged-")) return (folder / name).string();
  return "";
}

TEST(SetupDamage, AnIdentityMadeAnewWhileChatsAreKeptIsToldOnce) {
  for (const IdentityCase& c : identity_cases()) {
    SCOPED_TRACE(c.name);
    AppMesh::Options options;
    options.default_folder = c.default_folder;
    AppMesh mesh(1, options);
    const std::uint64_t before = mesh.id(0);
    if (c.chats) keep_history(mesh[0], 3);
    const std::string old_key = c.default_folder ? "" : read_file(mesh.folder(0) / kIdentityFileName);
    mesh.stop(0);
    c.prepare(mesh);
    const std::string damaged = c.default_folder ? "" : read_file(mesh.folder(0) / kIdentityFileName);

    ASSERT_EQ(mesh.start(0), std::nullopt);
    std::string want = c.notice;
    if (const auto at = want.find("%s"); at != std::string::npos) {
      const std::string kept = kept_key(mesh.folder(0));
      ASSERT_NE(kept, "") << "the damaged key was not kept";
      EXPECT_EQ(read_file(kept), damaged);
      want.replace(at, 2, kept);
    }
    EXPECT_EQ(build_snapshot(mesh[0]).notice, want);
    // Only the case that leaves the key alone keeps the identity.
    const bool kept_identity = c.chats && c.notice.empty();
    EXPECT_EQ(mesh.id(0) == before, kept_identity);
    if (kept_identity) {
      EXPECT_EQ(read_file(mesh.folder(0) / kIdentityFileName), old_key);
    }
    if (want.empty()) continue;

    // Unseen, it outlives a start that makes no new identity.
    mesh.stop(0);
    if (c.default_folder) mesh.credentials(0).set_faults({});
    ASSERT_EQ(mesh.start(0), std::nullopt);
    const std::uint64_t made = mesh.id(0);
    EXPECT_EQ(build_snapshot(mesh[0]).notice, want);
    // The window puts it away once shown; no later start brings it back.
    ASSERT_TRUE(pref_settable(kPrefIdentityNotice, ""));
    ASSERT_TRUE(put_pref(*db_lock(mesh[0]), kPrefIdentityNotice, ""));
    mesh.stop(0);
    ASSERT_EQ(mesh.start(0), std::nullopt);
    EXPECT_EQ(build_snapshot(mesh[0]).notice, "");
    EXPECT_EQ(mesh.id(0), made);
  }
}

}  // namespace
}  // namespace sorvane::setup_damage_test
