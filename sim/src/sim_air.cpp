#include "sorvane/sim/sim_air.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "sorvane/core/random.h"

namespace sorvane {

namespace fs = std::filesystem;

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
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    return fs::path(runtime) / "sorvane-sim-air";
  return fs::path("/tmp") / ("sorvane-sim-air-" + std::to_string(::getuid()));
}

Result<SimAir> SimAir::open(fs::path folder) {
  const std::string name = "the air folder " + folder.string();
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    if (errno != ENOENT) return Error{"cannot look at " + name + ": " + std::strerror(errno)};
    std::error_code ec;
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
    if (ec) return Error{"cannot make " + name + ": " + ec.message()};
    // Made private from the start; an umask can only narrow it further.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
      return Error{"cannot make " + name + ": " + std::strerror(errno)};
    if (::lstat(folder.c_str(), &st) != 0) return Error{"cannot look at " + name + ": " + std::strerror(errno)};
  }
  // An existing folder is never changed, only judged: it may be shared, or
  // planted by someone else to catch what the nodes say.
  if (S_ISLNK(st.st_mode)) return Error{name + " is a symbolic link; name the folder itself"};
  if (!S_ISDIR(st.st_mode)) return Error{name + " is not a folder"};
  if (st.st_uid != ::getuid())
    return Error{name + " belongs to another user (uid " + std::to_string(st.st_uid) + ")"};
  if ((st.st_mode & 0077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return Error{name + " is open to other users (mode " + mode + "); use a folder only you can reach"};
  }
  return SimAir(std::move(folder));
}

Result<SimAir> SimAir::from_env() {
  if (const char* env = std::getenv(kSimAirVariable); env && *env) return open(env);
  return open(default_folder());
}

fs::path SimAir::socket_path(const BleAddress& address) const {
  auto text = address_text(address);
  std::string name;
  for (char c : text)
    if (c != ':') name.push_back(c);
  return folder_ / (name + ".sock");
}

bool valid_node_name(std::string_view name) {
  return !name.empty() && name.size() <= kMaxNodeNameLen && name.front() != '#' &&
         std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 127; });
}

std::vector<SimSignalLine> parse_signal_file(std::string_view text) {
  std::vector<SimSignalLine> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    std::string_view words[3];
    std::size_t n = 0;
    for (std::size_t i = 0; i < line.size() && n < 3;) {
      if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
      words[n++] = line.substr(i, j - i);
      i = j;
    }
    if (n < 3 || !valid_node_name(words[0]) || !valid_node_name(words[1])) continue;  // "#": a comment
    SimSignalLine l{std::string(words[0]), std::string(words[1]), std::nullopt};
    if (words[2] != "none") {
      int v = 0;
      const char* end = words[2].data() + words[2].size();
      auto [p, ec] = std::from_chars(words[2].data(), end, v);
      if (ec != std::errc() || p != end || v < kSimMinRssi || v > kSimMaxRssi) continue;
      l.value = static_cast<std::int16_t>(v);
    }
    out.push_back(std::move(l));
  }
  return out;
}

namespace {

// The signal file is ours and small; anything larger is not one.
constexpr std::size_t kMaxSignalFile = 1 << 20;

std::vector<SimSignalLine> read_signal_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string text(kMaxSignalFile + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxSignalFile) return {};
  return parse_signal_file(text);
}

bool same_pair(const SimSignalLine& l, std::string_view a, std::string_view b) {
  return (l.a == a && l.b == b) || (l.a == b && l.b == a);
}

}  // namespace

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

std::optional<SimSignal> SimAir::signal(std::string_view a, std::string_view b) const {
  for (const auto& l : read_signal_file(folder_ / "signal"))
    if (same_pair(l, a, b)) return l.value;
  return std::nullopt;
}

}  // namespace sorvane
