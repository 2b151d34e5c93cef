/*
 * Tests the identity key text and load_identity, which decides whether a peer's two secrets are
 * kept in the OS credential store or in an identity.key file in the app folder. The text tests
 * check that decode_identity accepts exactly 128 hex digits, an X25519 secret followed by a P-256
 * scalar between 1 and n-1, with white space only around them, and that encode_identity gives back
 * the lower-case form. A decision table drives load_identity through combinations of store faults,
 * credential contents and key-file states. For each row it then checks the loaded identity, what
 * the store and the file hold, any damaged copy kept aside, and the log lines. Further tests cover
 * refusing keys that others own or can reach, a rename that cannot happen, a moved identity on the
 * next start, and the mode of a newly written file.
 */
#include "sorvane/app/keys/keys.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include "sorvane/core/log.h"
#include "sorvane/testing/file_rights.h"
#include "sorvane/testing/files.h"
#include "sorvane/testing/log_capture.h"
#include "sorvane/testing/temp_dir.h"

namespace sorvane {
namespace {

namespace fs = std::filesystem;

// Two valid identity texts and pieces to build invalid ones.
const std::string kXa(64, '1');
// Starts with '2', so the scalar is nonzero and below the order n.
const std::string kScalarA = std::string(62, '2') + "0a";
const std::string kTextA = kXa + kScalarA;
// Built so the byte checks below can trace it: "00ff" gives X25519 bytes 0x00 and 0xff, the run of
// '7' ends that half, and "c0" opens the scalar. Its letters also make upper(kTextB) differ from
// kTextB.
const std::string kTextB = "00ff" + std::string(60, '7') + "c0" + std::string(62, '3');
// The order n of the P-256 group.
const std::string kOrderN = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
// n - 1 is the largest scalar accepted; kOrderN itself is refused.
const std::string kOrderNMinus1 = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550";

// Takes s by value and returns an upper-cased copy; the cast to unsigned char keeps toupper
// defined for bytes above 0x7f, such as UTF-8 continuation bytes.
std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// Each test gets a fresh temporary folder. dir_ is a reference to the TempDir's path, so it is
// only valid while tmp_ lives; tmp_ is declared first and so is built first.
class LoadIdentity : public ::testing::Test {
 protected:
  TempDir tmp_{"sorvane-keys"};
  const fs::path& dir_ = tmp_.path();
};

TEST(IdentityText, DecodesOnlyTheExactForm) {
  const std::string e_acute = "\xC3\xA9";
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> canonical;  // none: refused
  };
  // Each case gives the input and either the canonical text expected after encoding, or nullopt
  // when decode_identity must refuse it. Example: "129 characters" appends one valid digit, so
  // only the length is wrong, while "white space inside" keeps 128 digits but breaks them with a
  // space.
  const Case cases[] = {
      {"canonical", kTextA, kTextA},
      {"line end after", kTextA + "\n", kTextA},
      {"spaces and CR LF around", "  \t" + kTextA + " \r\n", kTextA},
      {"Unicode white space around", "\xE3\x80\x80" + kTextA + "\xC2\xA0", kTextA},
      {"upper case", upper(kTextB), kTextB},
      {"largest scalar", kXa + kOrderNMinus1, kXa + kOrderNMinus1},
      {"127 characters", kTextA.substr(1), std::nullopt},
      {"129 characters", kTextA + "0", std::nullopt},
      {"not a hex digit", "g" + kTextA.substr(1), std::nullopt},
      {"non-ASCII in place of two digits", e_acute + kTextA.substr(2), std::nullopt},
      {"white space inside", kTextA.substr(0, 64) + " " + kTextA.substr(65), std::nullopt},
      {"prefix", "0x" + kTextA.substr(2), std::nullopt},
      {"zero scalar", kXa + std::string(64, '0'), std::nullopt},
      {"scalar equal to the order", kXa + kOrderN, std::nullopt},
      {"scalar above the order", kXa + std::string(64, 'f'), std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto keys = decode_identity(c.text);
    // ASSERT stops at the first case whose acceptance is wrong, and the case name is printed;
    // encode_identity is only checked for accepted texts.
    ASSERT_EQ(keys.has_value(), c.canonical.has_value()) << c.name;
    if (keys) {
      EXPECT_EQ(encode_identity(*keys), *c.canonical) << c.name;
    }
  }
}

TEST(IdentityText, HalvesAreTheTwoSecretsInOrder) {
  auto keys = decode_identity(kTextB);
  ASSERT_TRUE(keys);
  // The first 64 hex digits become x25519_secret bytes 0 to 31 in order: "00" is byte 0, "ff" byte
  // 1, and the last pair "77" byte 31.
  EXPECT_EQ(keys->x25519_secret()[0], 0x00);
  EXPECT_EQ(keys->x25519_secret()[1], 0xff);
  EXPECT_EQ(keys->x25519_secret()[31], 0x77);
  // The last 64 digits become p256_scalar: "c0" is byte 0 and the run of '3' ends in 0x33 at byte
  // 31.
  EXPECT_EQ(keys->p256_scalar()[0], 0xc0);
  EXPECT_EQ(keys->p256_scalar()[31], 0x33);
  // Same secrets, same peer id.
  EXPECT_EQ(decode_identity(upper(kTextB) + "\n")->id(), keys->id());
}

TEST(NewOwnKeys, DrawsBothValuesAgainWhenTheScalarIsRefused) {
  // Draws in order: X25519 secret, a zero scalar (refused), X25519 secret, valid scalar.
  std::vector<std::uint8_t> fills = {0xA1, 0x00, 0xB2, 0x44};
  std::vector<std::size_t> sizes;
  std::size_t next = 0;
  // The random source fills each requested span with the next byte of fills and records the span's
  // size; fills.at throws if new_own_keys asks for a fifth draw.
  auto keys = new_own_keys([&](std::span<std::uint8_t> out) {
    sizes.push_back(out.size());
    std::fill(out.begin(), out.end(), fills.at(next++));
  });
  // Four draws show that the refused zero scalar made new_own_keys draw both secrets again, not
  // only the scalar.
  EXPECT_EQ(next, 4u);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{32, 32, 32, 32}));
  // Expected text: the second X25519 draw, 32 bytes of 0xB2 written as "b2", then the scalar of 32
  // bytes of 0x44 written as 64 '4' digits. The first draw of 0xA1 must not appear.
  std::string expected;
  for (int i = 0; i < 32; ++i) expected += "b2";
  expected += std::string(64, '4');
  EXPECT_EQ(encode_identity(keys), expected);
}

// ---------------------------------------------------------------- where the secret lives
enum class Store { Usable, Unavailable, ReadFails, WriteFails, WriteLost };
// What the credential entry holds before loading: nothing, kTextA, or text that does not decode.
enum class Cred { None, A, Bad };
// Folder and NoAccess are key files that exist but cannot be read.
enum class File { None, B, Bad, Folder, NoAccess };
// Fails: load_identity answers the error naming the key file.
enum class Id { A, B, New, Fails };
// What the store or the file holds afterwards. Same means the file's bytes are unchanged.
enum class Held { None, A, B, New, Bad, Same };
// The line "no OS credential store; keeping the identity in {path}" and its level.
enum class Keeping { None, Warn, Error };

// One row of the decision table. The inputs are is_default, the store fault, the credential and
// the key file; the rest are expected outcomes. is_default false stands for a chosen folder, where
// the store must not be touched at all.
struct Row {
  const char* name;
  bool is_default;
  Store store;
  Cred cred;
  File file;
  Id id;
  Held cred_after;
  Held file_after;
  Keeping keeping;
  bool errors;  // any error-level line
};

// Example of reading a row: "store cannot be opened, valid file" expects the file's B, while the
// store still holds A, because an unavailable store is neither read nor written.
const Row kRows[] = {
    {"default, valid credential: used, file untouched",
     true, Store::Usable, Cred::A, File::B, Id::A, Held::A, Held::Same, Keeping::None, false},
    {"default, valid credential: an unreadable key file does not matter",
     true, Store::Usable, Cred::A, File::Folder, Id::A, Held::A, Held::Same, Keeping::None, false},
    {"default, no credential: the file moves into the store",
     true, Store::Usable, Cred::None, File::B, Id::B, Held::B, Held::None, Keeping::None, false},
    {"default, invalid credential: the file's keys replace it",
     true, Store::Usable, Cred::Bad, File::B, Id::B, Held::B, Held::None, Keeping::None, false},
    {"default, nothing anywhere: new identity in the store only",
     true, Store::Usable, Cred::None, File::None, Id::New, Held::New, Held::None, Keeping::None, false},
    {"default, invalid file: new identity in the store, file left as it was",
     true, Store::Usable, Cred::None, File::Bad, Id::New, Held::New, Held::Same, Keeping::None, true},
    {"default, invalid credential and no file: replaced, loudly",
     true, Store::Usable, Cred::Bad, File::None, Id::New, Held::New, Held::None, Keeping::None, true},
    {"default, store cannot be opened, valid file: file used, nothing written",
     true, Store::Unavailable, Cred::A, File::B, Id::B, Held::A, Held::Same, Keeping::None, false},
    {"default, store unreachable after the move: new identity in the file, loudly",
     true, Store::Unavailable, Cred::A, File::None, Id::New, Held::A, Held::New, Keeping::Error, true},
    {"default, no store at all: new identity in the file",
     true, Store::Unavailable, Cred::None, File::None, Id::New, Held::None, Held::New, Keeping::Error, true},
    {"default, store cannot be opened, invalid file: kept aside, replaced by a new identity",
     true, Store::Unavailable, Cred::None, File::Bad, Id::New, Held::None, Held::New, Keeping::Error, true},
    {"default, unreadable credential is never overwritten",
     true, Store::ReadFails, Cred::A, File::None, Id::New, Held::A, Held::New, Keeping::Error, true},
    {"default, unreadable credential, valid file: file used, nothing written",
     true, Store::ReadFails, Cred::A, File::B, Id::B, Held::A, Held::Same, Keeping::None, false},
    {"default, store refuses the move: the file stays",
     true, Store::WriteFails, Cred::None, File::B, Id::B, Held::None, Held::Same, Keeping::None, true},
    {"default, store drops the move silently: read-back keeps the file",
     true, Store::WriteLost, Cred::None, File::B, Id::B, Held::None, Held::Same, Keeping::None, true},
    {"default, store refuses a new identity: it goes to the file",
     true, Store::WriteFails, Cred::None, File::None, Id::New, Held::None, Held::New, Keeping::Error, true},
    {"default, no credential, key file is a folder: fails, store left empty",
     true, Store::Usable, Cred::None, File::Folder, Id::Fails, Held::None, Held::Same, Keeping::None, false},
    {"default, no store, key file not readable: fails, nothing written",
     true, Store::Unavailable, Cred::None, File::NoAccess, Id::Fails, Held::None, Held::Same, Keeping::None, false},
    {"chosen folder, valid file: store never consulted",
     false, Store::Usable, Cred::A, File::B, Id::B, Held::A, Held::Same, Keeping::None, false},
    {"chosen folder, no file: new identity in the file with the warning",
     false, Store::Usable, Cred::A, File::None, Id::New, Held::A, Held::New, Keeping::Warn, false},
    {"chosen folder, invalid file: kept aside, replaced by a new identity",
     false, Store::Usable, Cred::None, File::Bad, Id::New, Held::None, Held::New, Keeping::Error, true},
    {"chosen folder, key file is a folder: fails, nothing written",
     false, Store::Usable, Cred::None, File::Folder, Id::Fails, Held::None, Held::Same, Keeping::None, false},
    {"chosen folder, key file not readable: fails, nothing written",
     false, Store::Usable, Cred::None, File::NoAccess, Id::Fails, Held::None, Held::Same, Keeping::None, false},
};

// The files of the folder whose names start with "identity.key.damaged-".
std::vector<fs::path> damaged_copies(const fs::path& dir) {
  // directory_iterator throws if dir cannot be opened, so callers use this only after the folder's
  // mode is back to 0700.
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with("identity.key.damaged-")) out.push_back(e.path());
  return out;
}

TEST_F(LoadIdentity, IdentityLivesWhereTheDecisionTableSays) {
  // The file holds kTextB in upper case with white space around it. When the store ends up holding
  // kTextB, this proves the store gets canonical text and not the file's bytes.
  const std::string file_b = "  " + upper(kTextB) + "\n";
  const std::string file_bad = "not an identity\n";
  // 1'767'225'600'123 milliseconds cut to whole seconds is 1767225600, the suffix expected on a
  // damaged copy below.
  const ManualClock clock(1'767'225'600'123);  // 2026-01-01 00:00:00.123 UTC
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    // Every row starts from an empty folder, so files or damaged copies left by an earlier row
    // cannot change its outcome.
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    const fs::path key_path = dir_ / "identity.key";

    MemoryCredentialStore store;
    // The credential is seeded before faults are set, so the seeding put itself never fails.
    if (row.cred == Cred::A) store.put(kCredentialService, kCredentialUser, kTextA);
    if (row.cred == Cred::Bad) store.put(kCredentialService, kCredentialUser, "garbage");
    // At most one fault is switched on for each Store value; Usable switches on none.
    store.set_faults({.unavailable = row.store == Store::Unavailable,
                      .read_fails = row.store == Store::ReadFails,
                      .write_fails = row.store == Store::WriteFails,
                      .write_lost = row.store == Store::WriteLost});
    if (row.file == File::B) write_file(key_path, file_b);
    if (row.file == File::Bad) write_file(key_path, file_bad);
    // Valid and invalid key files are made owner-only, because load_identity refuses a key that
    // others can read or write.
    if (row.file == File::B || row.file == File::Bad) ::chmod(key_path.c_str(), 0600);
    if (row.file == File::Folder) fs::create_directory(key_path);
    // The mode-0 file cannot be read, while the folder stays reachable, so the load fails on the
    // file itself and not on the folder.
    if (row.file == File::NoAccess) {
      write_file(key_path, kTextB);
      ::chmod(key_path.c_str(), 0);
      ::chmod(dir_.c_str(), 0777);  // the folder itself stays open, so only the file refuses
    }

    LogCapture log("sorvane_desktop::keys");
    // Only NoAccess rows load inside as_nobody, so that reading the mode-0 file is denied and
    // gives "Permission denied".
    Result<OwnKeys> loaded = row.file == File::NoAccess
                                 ? as_nobody([&] { return load_identity(dir_, row.is_default, store, clock); })
                                 : load_identity(dir_, row.is_default, store, clock);
    ::chmod(dir_.c_str(), 0700);
    // A failed load becomes an empty string, which matches neither kTextA nor kTextB.
    const std::string got = loaded ? encode_identity(loaded.value()) : std::string();

    switch (row.id) {
      case Id::A: EXPECT_EQ(got, kTextA); break;
      case Id::B: EXPECT_EQ(got, kTextB); break;
      // A new identity must load, must differ from both seeded texts, and must decode again.
      case Id::New:
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_NE(got, kTextA);
        EXPECT_NE(got, kTextB);
        EXPECT_TRUE(decode_identity(got));
        break;
      case Id::Fails: {
        ASSERT_FALSE(loaded);
        // Folder rows expect "it is a folder"; NoAccess rows expect the system's "Permission
        // denied".
        const std::string reason = row.file == File::Folder ? "it is a folder" : "Permission denied";
        EXPECT_EQ(loaded.error(), "cannot read the identity key " + key_path.string() + ": " + reason);
        break;
      }
    }

    auto cred = store.get(kCredentialService, kCredentialUser);
    switch (row.cred_after) {
      case Held::None: EXPECT_FALSE(cred.has_value()); break;
      case Held::A: EXPECT_EQ(cred, kTextA); break;
      case Held::B: EXPECT_EQ(cred, kTextB); break;  // canonical, not the file's raw bytes
      case Held::New: EXPECT_EQ(cred, got); break;
      case Held::Bad: EXPECT_EQ(cred, "garbage"); break;
      // Held::Same only makes sense for a file, so a row that uses it for the credential is an
      // error in the table itself.
      case Held::Same: ADD_FAILURE() << "not a credential outcome"; break;
    }

    switch (row.file_after) {
      case Held::None: EXPECT_FALSE(fs::exists(key_path)); break;
      // A newly written key file holds exactly the canonical text of the loaded identity, with
      // mode 0600.
      case Held::New: {
        EXPECT_EQ(read_file(key_path), got);
        EXPECT_EQ(mode_of(key_path), 0600u);
        break;
      }
      case Held::Same:
        if (row.file == File::B) {
          EXPECT_EQ(read_file(key_path), file_b);
        } else if (row.file == File::Bad) {
          EXPECT_EQ(read_file(key_path), file_bad);
        } else if (row.file == File::Folder) {
          EXPECT_TRUE(fs::is_directory(key_path));
        } else if (row.file == File::NoAccess) {
          EXPECT_EQ(read_file(key_path), kTextB);
          EXPECT_EQ(mode_of(key_path), 0u);
        } else {
          ADD_FAILURE() << "no file to keep";
        }
        break;
      // Catches Held::A, B and Bad used for the file, which no row uses.
      default: ADD_FAILURE() << "not a file outcome"; break;
    }
    // Whatever the outcome, no file under the temporary name may remain.
    EXPECT_FALSE(fs::exists(dir_ / "identity.key.tmp"));

    // A damaged file that a new key file replaced is kept aside, private, under the time of the start.
    const auto copies = damaged_copies(dir_);
    // Only one copy is expected, named with the clock's whole seconds.
    const fs::path aside = dir_ / "identity.key.damaged-1767225600";
    // A copy is kept aside only when a Bad file was replaced by a new file. A Bad file left alone
    // because the store was usable has no copy.
    if (row.file == File::Bad && row.file_after == Held::New) {
      ASSERT_EQ(copies, std::vector<fs::path>{aside});
      EXPECT_EQ(read_file(aside), file_bad);
      EXPECT_EQ(mode_of(aside), 0600u);
    } else {
      EXPECT_TRUE(copies.empty());
    }

    // For a chosen folder, every store count, opens included, must stay zero.
    if (!row.is_default) {
      auto counts = store.counts();
      EXPECT_EQ(counts.opens + counts.reads + counts.writes + counts.removes, 0);
    }

    auto entries = log.entries();
    // The keeping line names the full key path. find_if takes the first entry with that text, and
    // its level tells Warn from Error.
    const std::string keeping_text = "no OS credential store; keeping the identity in " + key_path.string();
    auto keeping = std::find_if(entries.begin(), entries.end(), [&](const Logged& l) { return l.text == keeping_text; });
    switch (row.keeping) {
      case Keeping::None: EXPECT_EQ(keeping, entries.end()); break;
      case Keeping::Warn:
        ASSERT_NE(keeping, entries.end());
        EXPECT_EQ(keeping->level, spdlog::level::warn);
        break;
      case Keeping::Error:
        ASSERT_NE(keeping, entries.end());
        EXPECT_EQ(keeping->level, spdlog::level::err);
        break;
    }
    // row.errors counts every error-level line, the keeping line included, so each Keeping::Error
    // row also has errors set to true.
    bool errors = std::any_of(entries.begin(), entries.end(),
                              [](const Logged& l) { return l.level == spdlog::level::err; });
    EXPECT_EQ(errors, row.errors);
    if (row.file == File::Bad && row.file_after == Held::New) {
      const std::string kept = key_path.string() + " does not hold a valid identity; it is kept as " + aside.string() +
                               " and a new identity replaces it";
      EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const Logged& l) {
        return l.level == spdlog::level::err && l.text == kept;
      }));
    }
    // No log line may contain the loaded identity's text. The check is skipped when loading
    // failed, because got is then empty and find("") would always match.
    for (const auto& l : entries) {
      if (!got.empty()) {
        EXPECT_EQ(l.text.find(got), std::string::npos) << "the secret reached the log";
      }
    }
  }
}

TEST_F(LoadIdentity, DamagedFileThatCannotBeKeptAsideIsNeverReplaced) {
  // Keeping aside needs a free name; when the rename fails the start fails too.
  const fs::path key_path = dir_ / "identity.key";
  write_file(key_path, "garbage");
  ::chmod(key_path.c_str(), 0600);
  // As root the step runs as "nobody", whose key file it then has to be.
  const uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(key_path.c_str(), user, user), 0);
  }
  MemoryCredentialStore store;
  ::chmod(dir_.c_str(), 0555);
  // The last argument is the user that load_identity treats as itself. It is set to the file's
  // owner, so the ownership check passes and the load reaches the rename.
  Result<OwnKeys> loaded = as_nobody([&] { return load_identity(dir_, false, store, system_clock(), nullptr, user); });
  ::chmod(dir_.c_str(), 0700);
  ASSERT_FALSE(loaded);
  // Only the start and the end of the message are checked, because the suffix in between comes
  // from the system clock.
  EXPECT_TRUE(loaded.error().starts_with("cannot keep the damaged " + key_path.string() + " aside as " +
                                         key_path.string() + ".damaged-"))
      << loaded.error();
  EXPECT_TRUE(loaded.error().ends_with(": Permission denied")) << loaded.error();
  // The damaged file is still in place with the same bytes.
  EXPECT_EQ(read_file(key_path), "garbage");
}

TEST_F(LoadIdentity, AKeyOthersOwnOrCanReadIsRefusedAndLeftAlone) {
  const fs::path key_path = dir_ / "identity.key";
  struct Case {
    mode_t mode;
    std::string text;
    std::string error;
    bool others = false;  // the file belongs to another user than the one loading
  };
  const std::string hint = "; if it is yours, chmod 600 " + key_path.string() + " closes it";
  const std::string what = "the identity key " + key_path.string();
  // Group or other read bits give "can be read"; write bits alone give "can be written". The 0604
  // case holds invalid text, which shows that the mode is checked before the text is decoded.
  const Case cases[] = {
      {0644, kTextB, what + " can be read by other users (mode 0644)" + hint},
      {0640, kTextB, what + " can be read by other users (mode 0640)" + hint},
      {0604, "not an identity", what + " can be read by other users (mode 0604)" + hint},
      {0620, kTextB, what + " can be written by other users (mode 0620)" + hint},
      {0602, kTextB, what + " can be written by other users (mode 0602)" + hint},
      {0600, kTextB, what + " is owned by another user", true},
  };
  for (const auto& c : cases) {
    // Each case runs for a chosen folder and for the default one, because the refusal must not
    // depend on whether the store is used.
    for (bool is_default : {false, true}) {
      SCOPED_TRACE(std::to_string(c.mode) + (is_default ? " default" : " chosen"));
      fs::remove_all(dir_);
      fs::create_directory(dir_);
      write_file(key_path, c.text);
      ::chmod(key_path.c_str(), c.mode);
      const std::string before = read_file(key_path);
      const mode_t mode_before = mode_of(key_path);
      MemoryCredentialStore store;
      // Passing geteuid()+1 as the loading user makes the file, owned by the real user, count as
      // owned by someone else.
      auto loaded = load_identity(dir_, is_default, store, system_clock(), nullptr, ::geteuid() + (c.others ? 1 : 0));
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error(), c.error);
      // Not used, not closed, not set aside, not replaced, not moved into the store.
      EXPECT_EQ(read_file(key_path), before);
      EXPECT_EQ(mode_of(key_path), mode_before);
      EXPECT_TRUE(damaged_copies(dir_).empty());
      // No store write and no credential: a refused file is never moved into the store.
      EXPECT_EQ(store.counts().writes, 0);
      EXPECT_FALSE(store.get(kCredentialService, kCredentialUser).has_value());
    }
  }
  // An owner-only file is used as it is, without a word.
  fs::remove_all(dir_);
  fs::create_directory(dir_);
  write_file(key_path, kTextB);
  ::chmod(key_path.c_str(), 0400);
  MemoryCredentialStore store;
  LogCapture log("sorvane_desktop::keys");
  auto loaded = load_identity(dir_, false, store);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(encode_identity(loaded.value()), kTextB);
  EXPECT_EQ(mode_of(key_path), 0400u);
  // A successful load from an owner-only file logs nothing at all.
  EXPECT_TRUE(log.entries().empty());
}

TEST_F(LoadIdentity, MovedIdentitySurvivesTheNextStart) {
  MemoryCredentialStore store;
  const fs::path key_path = dir_ / "identity.key";
  write_file(key_path, kTextB);
  ::chmod(key_path.c_str(), 0600);
  // In the default folder a valid file moves into the empty store and is removed; the second load
  // finds the identity in the store alone.
  EXPECT_EQ(encode_identity(load_identity(dir_, true, store).value()), kTextB);
  EXPECT_FALSE(fs::exists(key_path));
  EXPECT_EQ(encode_identity(load_identity(dir_, true, store).value()), kTextB);
  EXPECT_FALSE(fs::exists(key_path));
}

TEST_F(LoadIdentity, KeyFileIsPrivateWhateverTheUmaskAndLeftovers) {
  // A permissive umask and a leftover temporary file open to everyone must
  // not give the new key file anything but owner read and write.
  mode_t old_mask = ::umask(0);
  const fs::path key_path = dir_ / "identity.key";
  write_file(key_path, "broken");
  ::chmod(key_path.c_str(), 0600);
  // A leftover temporary file open to everyone must not pass its mode on to the new key file.
  write_file(dir_ / "identity.key.tmp", "leftover");
  ::chmod((dir_ / "identity.key.tmp").c_str(), 0666);
  MemoryCredentialStore store;
  // "broken" does not decode, so this chosen-folder load writes a new identity in place of the
  // file.
  OwnKeys keys = load_identity(dir_, false, store).value();
  ::umask(old_mask);

  struct stat st {};
  ASSERT_EQ(::stat(key_path.c_str(), &st), 0);
  // The mask 07777 also keeps the setuid, setgid and sticky bits, so the mode must be exactly
  // 0600.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(read_file(key_path), encode_identity(keys));
  EXPECT_FALSE(fs::exists(dir_ / "identity.key.tmp"));
}

}  // namespace
}  // namespace sorvane
