#include "sorvane/app/keys/keys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sorvane/app/log_names.h"
#include "sorvane/core/json_read.h"
#include "sorvane/core/json_store.h"
#include "sorvane/core/log.h"
#include "sorvane/core/random.h"
#include "sorvane/platform/file_trust.h"

namespace sorvane {

namespace fs = std::filesystem;

namespace {

// Wipes a text that holds the secret when it goes out of scope.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& text) : text_(text) {}
  ~WipeOnExit() { secure_wipe(text_.data(), text_.size()); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::string& text_;
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool read_hex_into(std::string_view hex, Secret32& out) {
  for (std::size_t i = 0; i < 32; ++i) {
    int hi = hex_value(hex[2 * i]);
    int lo = hex_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  return true;
}

void append_hex(std::string& out, const Secret32& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < 32; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
}

enum class FileState { Missing, Unreadable, Read };

struct KeyFile {
  FileState state = FileState::Missing;
  std::string reason;  // why it is unreadable
  struct stat status {};  // of a file that was read
};

// The whole file, or why there is none. Only "no such file" counts as missing:
// a file that exists but cannot be read may well hold the identity.
KeyFile read_key_file(const fs::path& path, std::string& out) {
  KeyFile file;
  // Non-blocking, so a FIFO planted in its place cannot hold the start up.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    file.state = errno == ENOENT ? FileState::Missing : FileState::Unreadable;
    file.reason = std::strerror(errno);
    return file;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    file.reason = S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file";
    ::close(fd);
    file.state = FileState::Unreadable;
    return file;
  }
  out.reserve(256);
  char buf[256];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      file.reason = std::strerror(errno);
      secure_wipe(buf, sizeof buf);
      ::close(fd);
      file.state = FileState::Unreadable;
      return file;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  secure_wipe(buf, sizeof buf);
  ::close(fd);
  file.state = FileState::Read;
  file.status = st;
  return file;
}

// A free name "identity.key.damaged-<unix time>" beside the key file.
fs::path damaged_name(const fs::path& key_path, const Clock& clock) {
  const std::string base = key_path.string() + ".damaged-" + std::to_string(clock.wall_ms() / 1000);
  fs::path candidate = base;
  std::error_code ec;
  for (int n = 1; fs::symlink_status(candidate, ec).type() != fs::file_type::not_found; ++n)
    candidate = base + "-" + std::to_string(n);
  return candidate;
}

// Moves a key file that does not decode out of the way of its replacement, so
// whatever it held can still be looked at. Private, as the key file was meant to be.
Result<fs::path> keep_damaged_aside(const fs::path& key_path, const Clock& clock) {
  const fs::path aside = damaged_name(key_path, clock);
  if (::rename(key_path.c_str(), aside.c_str()) != 0)
    return Error{"cannot keep the damaged " + key_path.string() + " aside as " + aside.string() + ": " +
                 std::strerror(errno)};
  ::chmod(aside.c_str(), 0600);
  return aside;
}

// Only owner-readable, and replaced whole: the file holds both private keys.
bool write_key_file(const fs::path& path, std::string_view text) {
  fs::path tmp = path;
  tmp += ".tmp";
  return replace_file(path, tmp, text, 0600);
}

// True only when the store took the text and gives it back unchanged; a store
// that accepts writes it does not keep must not cost the user the key file.
bool store_keeps(CredentialEntry& entry, const std::string& text) {
  if (!entry.write(text)) return false;
  CredentialRead back = entry.read();
  return back.status == CredentialStatus::Ok && back.secret == text;
}

}  // namespace

std::optional<OwnKeys> decode_identity(std::string_view text) {
  std::string_view core = trim_unicode(text);
  if (core.size() != kIdentityTextLen) return std::nullopt;
  Secret32 x25519_secret;
  Secret32 scalar;
  if (!read_hex_into(core.substr(0, 64), x25519_secret) || !read_hex_into(core.substr(64), scalar)) {
    return std::nullopt;
  }
  return own_keys(x25519_secret, scalar);
}

std::string encode_identity(const OwnKeys& keys) {
  std::string out;
  out.reserve(kIdentityTextLen);
  append_hex(out, keys.x25519_secret());
  append_hex(out, keys.p256_scalar());
  return out;
}

std::unique_ptr<CredentialEntry> open_identity_entry(CredentialStore& store) {
  return store.open_entry(kCredentialService, kCredentialUser);
}

OwnKeys new_own_keys(const RandomFill& fill) {
  for (;;) {
    Secret32 x25519_secret;
    Secret32 scalar;
    fill(x25519_secret.span());
    fill(scalar.span());
    if (auto keys = own_keys(x25519_secret, scalar)) return std::move(*keys);
  }
}

std::string new_identity_notice(const NewIdentity& made) {
  constexpr std::string_view kSeen = " People you have chatted with will see you as a new person.";
  switch (made.cause) {
    case NewIdentity::Cause::Damaged:
      return "Your identity key was damaged, so Sorvane made a new one." + std::string(kSeen) +
             " The old key is kept at " + made.old_key.string() + ".";
    case NewIdentity::Cause::StoreInvalid:
      return "The identity kept in the system's credential store was damaged, so Sorvane made a new one." +
             std::string(kSeen);
    case NewIdentity::Cause::StoreOutOfReach:
      return "The system's credential store could not be read, so Sorvane made a new identity." + std::string(kSeen) +
             " The old one may still be in the credential store.";
    case NewIdentity::Cause::Missing:
      break;
  }
  return "Your identity key was missing, so Sorvane made a new one." + std::string(kSeen);
}

Result<OwnKeys> load_identity(const fs::path& data_folder, bool is_default, CredentialStore& store,
                              const Clock& clock, std::optional<NewIdentity>* replaced, uid_t user) {
  auto log = logger(kKeysLog);
  const fs::path key_path = data_folder / kIdentityFileName;

  // Non-null only while the store may be written.
  std::unique_ptr<CredentialEntry> entry;
  bool store_unreachable = false;    // default folder, yet the store could not be used
  bool credential_invalid = false;   // the store held a text that does not decode
  bool credential_unreadable = false;
  if (is_default) {
    entry = open_identity_entry(store);
    if (!entry) {
      store_unreachable = true;
    } else {
      CredentialRead got = entry->read();
      if (got.status == CredentialStatus::Ok) {
        if (auto keys = decode_identity(got.secret)) return std::move(*keys);
        credential_invalid = true;
      } else if (got.status == CredentialStatus::Failed) {
        // The identity may well be in there: writing now could destroy it for good.
        entry.reset();
        store_unreachable = true;
        credential_unreadable = true;
      }
    }
  }

  std::string file_text;
  WipeOnExit wipe_file_text(file_text);
  const KeyFile file = read_key_file(key_path, file_text);
  // Unreadable is not invalid: the file may hold the identity every contact
  // knows, so nothing may replace it. The user has to look.
  if (file.state == FileState::Unreadable) {
    return Error{"cannot read the identity key " + key_path.string() + ": " + file.reason};
  }
  // A key someone else owns, could change or could read may be theirs, planted
  // to read what is sealed for it: refused before it is used or set aside.
  if (file.state == FileState::Read) {
    if (auto reason = untrusted_reason(file.status, "the identity key " + key_path.string(), user, Keeps::Secret)) {
      if (file.status.st_uid == user) *reason += "; if it is yours, chmod 600 " + key_path.string() + " closes it";
      return Error{*reason};
    }
    if (auto keys = decode_identity(file_text)) {
      if (entry) {
        std::string text = encode_identity(*keys);
        WipeOnExit wipe_text(text);
        if (store_keeps(*entry, text)) {
          std::error_code ec;
          fs::remove(key_path, ec);
          if (ec) {
            log->warn("could not delete {} after moving the identity into the OS credential store",
                      key_path.string());
          }
        } else {
          log->error("could not move the identity into the OS credential store; it stays in {}", key_path.string());
        }
      }
      return std::move(*keys);
    }
  }
  const bool file_damaged = file.state == FileState::Read;

  OwnKeys keys = new_own_keys([](std::span<std::uint8_t> out) { os_random_fill(out); });
  std::string text = encode_identity(keys);
  WipeOnExit wipe_text(text);

  // A new identity means a new peer id: whenever an earlier one may be lost, say so loudly.
  if (credential_invalid) log->error("the identity in the OS credential store is not valid; a new identity replaces it");
  if (credential_unreadable) {
    log->error("could not read the identity from the OS credential store; a new identity is used instead");
  }

  // The file's damage is what the user can look at; the store's next.
  NewIdentity made;
  if (file_damaged) made = {NewIdentity::Cause::Damaged, key_path};
  else if (credential_invalid) made.cause = NewIdentity::Cause::StoreInvalid;
  else if (store_unreachable) made.cause = NewIdentity::Cause::StoreOutOfReach;
  if (replaced) *replaced = made;

  bool store_write_failed = false;
  if (entry) {
    if (store_keeps(*entry, text)) {
      // The damaged file stays where it is: the store holds the identity now.
      if (file_damaged) log->error("{} does not hold a valid identity; a new identity is used instead", key_path.string());
      return keys;
    }
    store_write_failed = true;
    log->error("could not write the identity to the OS credential store");
  }

  // The damaged file goes aside before its replacement is written, never lost.
  if (file_damaged) {
    auto aside = keep_damaged_aside(key_path, clock);
    if (!aside) return Error{aside.error()};
    if (replaced) (*replaced)->old_key = aside.value();
    log->error("{} does not hold a valid identity; it is kept as {} and a new identity replaces it",
               key_path.string(), aside.value().string());
  }

  // In the default folder the identity belongs in the store: when it cannot be
  // used, an earlier identity may sit there out of reach. Only a chosen folder
  // without a key file is the calm case of a first start.
  const bool alarming = store_unreachable || store_write_failed || file_damaged || credential_invalid;
  log->log(alarming ? spdlog::level::err : spdlog::level::warn, "no OS credential store; keeping the identity in {}",
           key_path.string());
  if (!write_key_file(key_path, text)) {
    log->error("could not write {}; this identity lasts only until the program ends", key_path.string());
  }
  return keys;
}

}  // namespace sorvane
