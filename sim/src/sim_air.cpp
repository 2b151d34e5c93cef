/*
 * Implements SimAir, the shared folder that simulated radio nodes meet in. from_env picks a folder
 * and open creates it or judges an existing one by lstat. sim_address_of and socket_path turn a
 * node name into its address and socket file. set_signal and signal keep the per-pair strengths in
 * the folder's "signal" file. set_signal rewrites the whole file through a temp file and a rename,
 * and signal returns the first line that names the pair.
 */
#include "sorvane/sim/sim_air.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "sorvane/core/random.h"

namespace sorvane {

namespace fs = std::filesystem;

// The hash covers a fixed prefix and then the name. Six bytes are taken from the top of the 64-bit
// value down (shifts 56 to 16), so the lowest two bytes are unused. The OR then sets the first
// byte's top two bits.
BleAddress sim_address_of(std::string_view name) {
  // FNV-1a: stable across processes and runs, which keeps a name's address fixed.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (char c : std::string_view("sorvane-sim-air:")) h = (h ^ static_cast<std::uint8_t>(c)) * 0x100000001b3ULL;
  for (char c : name) h = (h ^ static_cast<std::uint8_t>(c)) * 0x100000001b3ULL;
  BleAddress a{};
  for (std::size_t i = 0; i < 6; ++i) a[i] = static_cast<std::uint8_t>(h >> (8 * (7 - i)));
  a[0] |= 0xC0;
  return a;
}

SimAir::SimAir(fs::path folder) : folder_(std::move(folder)) {}

fs::path SimAir::default_folder() {
  // An empty XDG_RUNTIME_DIR counts as unset.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    return fs::path(runtime) / "sorvane-sim-air";
  return fs::path("/tmp") / ("sorvane-sim-air-" + std::to_string(::getuid()));
}

Result<SimAir> SimAir::open(fs::path folder) {
  const std::string name = "the air folder " + folder.string();
  struct stat st {};
  // lstat judges a symbolic link as itself rather than its target. Parents are made with default
  // modes, and only the air folder itself gets 0700. EEXIST is tolerated when another process made
  // it in between.
  if (::lstat(folder.c_str(), &st) != 0) {
    if (errno != ENOENT) return Error{"cannot look at " + name + ": " + std::strerror(errno)};
    std::error_code ec;
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
    if (ec) return Error{"cannot make " + name + ": " + ec.message()};
    // Made private from the start; an umask can only narrow it further.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
      return Error{"cannot make " + name + ": " + std::strerror(errno)};
    // Looked at again, so the checks below judge whatever is actually there now.
    if (::lstat(folder.c_str(), &st) != 0) return Error{"cannot look at " + name + ": " + std::strerror(errno)};
  }
  // An existing folder is never changed, only judged: it may be shared, or
  // planted by someone else to catch what the nodes say.
  if (S_ISLNK(st.st_mode)) return Error{name + " is a symbolic link; name the folder itself"};
  if (!S_ISDIR(st.st_mode)) return Error{name + " is not a folder"};
  if (st.st_uid != ::getuid())
    return Error{name + " belongs to another user (uid " + std::to_string(st.st_uid) + ")"};
  // Any group or other bit refuses the folder; for example mode 0755 gives the message "(mode
  // 0755)".
  if ((st.st_mode & 0077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return Error{name + " is open to other users (mode " + mode + "); use a folder only you can reach"};
  }
  return SimAir(std::move(folder));
}

Result<SimAir> SimAir::from_env() {
  // An empty SORVANE_SIM_AIR counts as unset.
  if (const char* env = std::getenv(kSimAirVariable); env && *env) return open(env);
  return open(default_folder());
}

// The socket's name is the address text with every ":" removed, plus ".sock".
fs::path SimAir::socket_path(const BleAddress& address) const {
  auto text = address_text(address);
  std::string name;
  for (char c : text)
    if (c != ':') name.push_back(c);
  return folder_ / (name + ".sock");
}

namespace {

// The signal file is ours and small; anything larger is not one.
constexpr std::size_t kMaxSignalFile = 1 << 20;

// Reads at most one byte past the limit: a larger file gives no lines at all. A missing file reads
// zero bytes and also gives none.
std::vector<SimSignalLine> read_signal_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string text(kMaxSignalFile + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxSignalFile) return {};
  return parse_signal_file(text);
}

// Pairs are unordered: (a, b) matches a line written as "b a".
bool same_pair(const SimSignalLine& l, std::string_view a, std::string_view b) {
  return (l.a == a && l.b == b) || (l.a == b && l.b == a);
}

}  // namespace

// The outer optional chooses between setting and clearing; an inner nullopt writes "none". The
// range is checked only for a dBm value. Every existing line of the pair is removed before the new
// one is appended, so duplicates collapse into one.
bool SimAir::set_signal(std::string_view a, std::string_view b, std::optional<SimSignal> signal) const {
  if (!valid_node_name(a) || !valid_node_name(b)) return false;
  if (signal && *signal && (**signal < kSimMinRssi || **signal > kSimMaxRssi)) return false;
  auto file = folder_ / "signal";
  auto lines = read_signal_file(file);
  std::erase_if(lines, [&](const SimSignalLine& l) { return same_pair(l, a, b); });
  if (signal) lines.push_back({std::string(a), std::string(b), *signal});
  // Written whole and renamed over the old file, so a reader never sees half of it.
  auto tmp = folder_ / ("signal.tmp." + std::to_string(::getpid()));
  {
    std::ofstream out(tmp, std::ios::trunc);
    for (const auto& l : lines)
      out << l.a << ' ' << l.b << ' ' << (l.value ? std::to_string(*l.value) : std::string("none")) << '\n';
    if (!out.flush()) return false;
  }
  std::error_code ec;
  fs::rename(tmp, file, ec);
  return !ec;
}

// The outer nullopt means the file has no line for the pair; an inner nullopt means the line says
// "none".
std::optional<SimSignal> SimAir::signal(std::string_view a, std::string_view b) const {
  for (const auto& l : read_signal_file(folder_ / "signal"))
    if (same_pair(l, a, b)) return l.value;
  return std::nullopt;
}

}  // namespace sorvane
