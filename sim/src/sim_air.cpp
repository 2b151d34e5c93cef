#include "sorvane/sim/sim_air.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <tuple>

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

SimAir::SimAir(fs::path folder) : folder_(std::move(folder)) {
  std::error_code ec;
  if (fs::create_directories(folder_, ec)) ::chmod(folder_.c_str(), 0700);
}

fs::path SimAir::default_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    return fs::path(runtime) / "sorvane-sim-air";
  return fs::path("/tmp") / ("sorvane-sim-air-" + std::to_string(::getuid()));
}

Result<SimAir> SimAir::from_env() {
  fs::path folder;
  if (const char* env = std::getenv(kSimAirVariable); env && *env)
    folder = env;
  else
    folder = default_folder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Error{"cannot make the air folder " + folder.string() + ": " + ec.message()};
  if (::chmod(folder.c_str(), 0700) != 0 && errno != EPERM)
    return Error{"cannot set up the air folder " + folder.string() + ": " + std::strerror(errno)};
  // A shared temporary folder could be planted by another user: only a real
  // folder of ours, closed to others, is used.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 0077) != 0)
    return Error{"the air folder " + folder.string() + " is not a private folder of this user"};
  return SimAir(folder);
}

fs::path SimAir::socket_path(const BleAddress& address) const {
  auto text = address_text(address);
  std::string name;
  for (char c : text)
    if (c != ':') name.push_back(c);
  return folder_ / (name + ".sock");
}

namespace {

struct SignalLine {
  std::string a, b;
  SimSignal value;
};

std::vector<SignalLine> read_signal_file(const fs::path& file) {
  std::vector<SignalLine> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    SignalLine l;
    std::string value;
    if (!(words >> l.a >> l.b >> value) || l.a.starts_with('#')) continue;
    if (value == "none") {
      l.value = std::nullopt;
    } else {
      char* end = nullptr;
      errno = 0;
      long v = std::strtol(value.c_str(), &end, 10);
      if (errno != 0 || *end != '\0' || v < -128 || v > 20) continue;
      l.value = static_cast<std::int16_t>(v);
    }
    out.push_back(std::move(l));
  }
  return out;
}

bool same_pair(const SignalLine& l, std::string_view a, std::string_view b) {
  return (l.a == a && l.b == b) || (l.a == b && l.b == a);
}

}  // namespace

void SimAir::set_signal(std::string_view a, std::string_view b, std::optional<SimSignal> signal) const {
  auto file = folder_ / "signal";
  auto lines = read_signal_file(file);
  std::erase_if(lines, [&](const SignalLine& l) { return same_pair(l, a, b); });
  if (signal) lines.push_back({std::string(a), std::string(b), *signal});
  // Written whole and renamed over the old file, so a reader never sees half of it.
  auto tmp = folder_ / ("signal.tmp." + std::to_string(::getpid()));
  {
    std::ofstream out(tmp, std::ios::trunc);
    for (const auto& l : lines)
      out << l.a << ' ' << l.b << ' ' << (l.value ? std::to_string(*l.value) : std::string("none")) << '\n';
  }
  std::error_code ec;
  fs::rename(tmp, file, ec);
}

std::optional<SimSignal> SimAir::signal(std::string_view a, std::string_view b) const {
  for (const auto& l : read_signal_file(folder_ / "signal"))
    if (same_pair(l, a, b)) return l.value;
  return std::nullopt;
}

}  // namespace sorvane
