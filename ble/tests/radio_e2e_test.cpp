// Two desktop radios (sorvane-radio-node) and a phone stand-in (sorvane-phone),
// each in its own process on a private simulated air, in real time: the
// desktops find each other through the phone, a payload crosses it, and when
// the phone dies both desktops see the other go.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace sorvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

#ifdef SORVANE_RADIO_NODE_BINARY
constexpr const char* kNodeBinary = SORVANE_RADIO_NODE_BINARY;
#else
constexpr const char* kNodeBinary = nullptr;
#endif
#ifdef SORVANE_PHONE_BINARY
constexpr const char* kPhoneBinary = SORVANE_PHONE_BINARY;
#else
constexpr const char* kPhoneBinary = nullptr;
#endif

// A private air: a fresh folder of this user only (the sim refuses one open to
// others), short enough for socket paths, removed with everything in it.
class AirFolder {
 public:
  AirFolder() {
    char pattern[] = "/tmp/sorvane-e2e-XXXXXX";
    if (::mkdtemp(pattern)) path_ = pattern;
  }
  ~AirFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A child process with its stdin and stdout on pipes and its stderr in a log
// file. Killed (SIGKILL) and reaped at the latest when the object goes, so no
// failed assertion leaves a process behind.
class Child {
 public:
  Child(std::string label, const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
        fs::path log)
      : label_(std::move(label)), log_(std::move(log)) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    // Only the child's own ends reach it (dup2 clears close-on-exec on the
    // copies), so the other children never hold a pipe of this one open.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      if (!env.count(entry.substr(0, entry.find('=')))) env_text.push_back(entry);
    }
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<std::string> argv_text = args;
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Child() {
    kill();
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }

  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // One command line on the child's stdin.
  bool send(const std::string& line) {
    std::string text = line + "\n";
    return ::write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  // The next line the predicate accepts, passing over the ones before it;
  // none when the deadline passes or the child's output ends first.
  std::optional<std::string> next_line(const std::function<bool(const std::string&)>& pred, Clock::time_point deadline) {
    for (;;) {
      while (taken_ < lines_.size()) {
        const auto& line = lines_[taken_++];
        if (pred(line)) return line;
      }
      if (!read_more(deadline)) return std::nullopt;
    }
  }
  std::optional<std::string> next_line_starting(const std::string& prefix, Clock::time_point deadline) {
    return next_line([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, deadline);
  }

  // Everything it printed and logged so far, for a failure message.
  std::string story() const {
    std::ostringstream out;
    out << "---- " << label_ << " stdout\n";
    for (const auto& l : lines_) out << l << "\n";
    out << "---- " << label_ << " stderr\n";
    std::ifstream log(log_);
    out << log.rdbuf();
    return out.str();
  }

 private:
  bool read_more(Clock::time_point deadline) {
    if (out_ < 0) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r <= 0) return false;
    char buf[4096];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) {
      ::close(out_);
      out_ = -1;
      return false;
    }
    partial_.append(buf, static_cast<std::size_t>(n));
    for (auto nl = partial_.find('\n'); nl != std::string::npos; nl = partial_.find('\n')) {
      lines_.push_back(partial_.substr(0, nl));
      partial_.erase(0, nl + 1);
    }
    return true;
  }

  std::string label_;
  fs::path log_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
  std::size_t taken_ = 0;
};

// "reachable <id>:<hops>[:<dBm>][:ghost] ..." as peer id -> the rest of its entry.
std::map<std::string, std::string> reachable_entries(const std::string& line) {
  std::map<std::string, std::string> out;
  std::istringstream in(line);
  std::string word;
  in >> word;
  while (in >> word) {
    auto colon = word.find(':');
    if (colon != std::string::npos) out[word.substr(0, colon)] = word.substr(colon + 1);
  }
  return out;
}

bool is_reachable_line(const std::string& line) { return line == "reachable" || line.rfind("reachable ", 0) == 0; }

std::string hops_of(const std::string& entry) { return entry.substr(0, entry.find(':')); }

std::string word_after(const std::string& line, const std::string& marker) {
  auto at = line.find(marker);
  if (at == std::string::npos) return "";
  std::istringstream in(line.substr(at + marker.size()));
  std::string word;
  in >> word;
  return word;
}

class RadioEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kNodeBinary || !kPhoneBinary) GTEST_SKIP() << "the phone stand-in is not part of this build";
    // A child that died must show up as a failed write, not end the suite.
    ::signal(SIGPIPE, SIG_IGN);
    ASSERT_FALSE(air.path().empty()) << "no temporary folder: " << std::strerror(errno);
  }
  void TearDown() override {
    if (!HasFailure()) return;
    for (auto* c : children) std::cerr << c->story();
  }

  std::map<std::string, std::string> env_for(const std::string& name) const {
    return {{"SORVANE_SIM_AIR", air.path().string()},
            {"SORVANE_SIM_NAME", name},
            {"SORVANE_RADIO", "sim"},
            {"SORVANE_LOG", "info,sorvane_ble=debug"},
            {"SORVANE_LOG_STYLE", "never"}};
  }

  std::unique_ptr<Child> spawn(const std::string& name, std::vector<std::string> args) {
    auto child = std::make_unique<Child>(name, args, env_for(name), air.path() / (name + ".log"));
    children.push_back(child.get());
    return child;
  }
  std::unique_ptr<Child> spawn_phone(const std::string& name) {
    return spawn(name, {kPhoneBinary, "--name", name, "--air", air.path().string()});
  }
  std::unique_ptr<Child> spawn_desktop(const std::string& name, int seed) {
    return spawn(name, {kNodeBinary, "--seed", std::to_string(seed)});
  }

  AirFolder air;
  std::vector<Child*> children;
};

TEST_F(RadioEndToEnd, TwoDesktopsTalkThroughAPhoneAndLoseEachOtherWhenItDies) {
  const auto start = Clock::now();
  auto phone = spawn_phone("phone-x");
  ASSERT_TRUE(phone->started());
  auto phone_line = phone->next_line_starting("phone phone-x on ", start + 5s);
  ASSERT_TRUE(phone_line);
  const std::string phone_id = word_after(*phone_line, "peer id ");
  ASSERT_EQ(phone_id.size(), 16u) << *phone_line;

  auto a = spawn_desktop("desk-a", 1);
  auto b = spawn_desktop("desk-b", 2);
  ASSERT_TRUE(a->started() && b->started());
  auto a_line = a->next_line_starting("id ", start + 5s);
  auto b_line = b->next_line_starting("id ", start + 5s);
  ASSERT_TRUE(a_line && b_line);
  const std::string a_id = a_line->substr(3), b_id = b_line->substr(3);
  ASSERT_EQ(a_id.size(), 16u);
  ASSERT_NE(a_id, b_id);

  for (auto* desk : {a.get(), b.get()}) {
    EXPECT_TRUE(desk->next_line_starting("status ", start + 10s) == std::optional<std::string>("status Looking for people nearby"));
  }

  // Each desktop lists the phone as its neighbour (with a signal) and the other desktop two hops away.
  auto lists = [&](Child& desk, const std::string& other) {
    return desk.next_line(
        [&](const std::string& l) {
          if (!is_reachable_line(l)) return false;
          auto entries = reachable_entries(l);
          return entries.count(other) && entries.count(phone_id);
        },
        start + 25s);
  };
  auto a_list = lists(*a, b_id);
  ASSERT_TRUE(a_list) << "desk-a never listed desk-b";
  auto b_list = lists(*b, a_id);
  ASSERT_TRUE(b_list) << "desk-b never listed desk-a";
  for (auto [list, other] : {std::pair{&*a_list, b_id}, std::pair{&*b_list, a_id}}) {
    auto entries = reachable_entries(*list);
    EXPECT_EQ(entries[other], "2") << *list;  // two hops, and no signal of its own
    EXPECT_EQ(hops_of(entries[phone_id]), "1") << *list;
    EXPECT_NE(entries[phone_id].find(':'), std::string::npos) << "a neighbour without a signal: " << *list;
  }

  // A payload each way, delivered with the sender as origin.
  const auto talk = Clock::now();
  ASSERT_TRUE(a->send("send " + b_id + " hello from a, via the phone"));
  EXPECT_EQ(a->next_line_starting("sent ", talk + 5s), std::optional<std::string>("sent true"));
  EXPECT_EQ(b->next_line_starting("message ", talk + 5s),
            std::optional<std::string>("message " + a_id + " 2 hello from a, via the phone"));
  ASSERT_TRUE(b->send("send " + a_id + " and back"));
  EXPECT_EQ(b->next_line_starting("sent ", talk + 5s), std::optional<std::string>("sent true"));
  EXPECT_EQ(a->next_line_starting("message ", talk + 5s), std::optional<std::string>("message " + b_id + " 2 and back"));

  // The phone dies without a word: its sockets close, each desktop's link ends
  // at once (no silence time-out needed), and the next report leaves out the
  // phone and the desktop behind it.
  const auto killed = Clock::now();
  phone->kill();
  auto gone = [&](Child& desk, const std::string& other) {
    return desk.next_line(
        [&](const std::string& l) {
          if (!is_reachable_line(l)) return false;
          auto entries = reachable_entries(l);
          return !entries.count(other) && !entries.count(phone_id);
        },
        killed + 5s);
  };
  EXPECT_TRUE(gone(*a, b_id)) << "desk-a still lists desk-b";
  EXPECT_TRUE(gone(*b, a_id)) << "desk-b still lists desk-a";
  const auto noticed = Clock::now() - killed;
  EXPECT_LT(noticed, 3s);

  // With no route left a send is refused.
  ASSERT_TRUE(a->send("send " + b_id + " anyone there?"));
  EXPECT_EQ(a->next_line_starting("sent ", Clock::now() + 5s), std::optional<std::string>("sent false"));

  std::cerr << "[ timing ] listed each other after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(talk - start).count() << " ms, noticed the phone gone after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(noticed).count() << " ms\n";
}

}  // namespace
}  // namespace sorvane
