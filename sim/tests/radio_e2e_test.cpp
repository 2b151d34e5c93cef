// Two desktop radios (sorvane-radio-node) and a phone stand-in (sorvane-phone),
// each in its own process on a private simulated air, in real time: the
// desktops find each other through the phone and payloads cross it; a phone
// or desktop that dies, or a desktop that hides, leaves the others' lists; a
// new phone or the card shown again brings them back together.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sorvane/testing/child_process.h"
#include "sorvane/testing/temp_dir.h"
#include "sorvane/test_paths.hpp"

namespace sorvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const char* const kNodeBinary = sorvane::test_paths::radio_node_binary();
const char* const kPhoneBinary = sorvane::test_paths::phone_binary();

using Entries = std::map<std::string, std::string>;
// What the sender answered and what the receiver printed.
using Exchange = std::pair<std::string, std::string>;

// "reachable <id>:<hops>[:<dBm>][:ghost] ..." as peer id -> the rest of its entry.
Entries reachable_entries(const std::string& line) {
  Entries out;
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
    if (!*kNodeBinary || !*kPhoneBinary) GTEST_SKIP() << "the phone stand-in is not part of this build";
    // A child that died must show up as a failed write, not end the suite.
    ::signal(SIGPIPE, SIG_IGN);
  }
  void TearDown() override {
    if (!HasFailure()) return;
    for (const auto& c : children) std::cerr << c->story();
  }

  std::map<std::string, std::string> env_for(const std::string& name) const {
    return {{"SORVANE_SIM_AIR", air.path().string()},
            {"SORVANE_SIM_NAME", name},
            {"SORVANE_RADIO", "sim"},
            {"SORVANE_LOG", "info,sorvane_ble=debug"},
            {"SORVANE_LOG_STYLE", "never"}};
  }

  ChildProcess& spawn(const std::string& name, std::vector<std::string> args) {
    children.push_back(std::make_unique<ChildProcess>(name, args, env_for(name), air.path() / (name + ".log")));
    return *children.back();
  }

  // A phone stand-in on the air; its peer id comes from its first line.
  void start_phone(const std::string& name, std::vector<std::string> more = {}) {
    std::vector<std::string> args{kPhoneBinary, "--name", name, "--air", air.path().string()};
    args.insert(args.end(), more.begin(), more.end());
    phone = &spawn(name, args);
    ASSERT_TRUE(phone->started());
    auto line = phone->next_line_starting("phone " + name + " on ", Clock::now() + 5s);
    ASSERT_TRUE(line) << name << " did not start";
    phone_id = word_after(*line, "peer id ");
    ASSERT_EQ(phone_id.size(), 16u) << *line;
  }

  // A desktop radio whose radio reports that it looks for people.
  void start_desktop(const std::string& name, int seed, ChildProcess*& desk, std::string& id) {
    desk = &spawn(name, {kNodeBinary, "--seed", std::to_string(seed)});
    ASSERT_TRUE(desk->started());
    auto line = desk->next_line_starting("id ", Clock::now() + 5s);
    ASSERT_TRUE(line) << name << " did not start";
    id = line->substr(3);
    ASSERT_EQ(id.size(), 16u) << *line;
    EXPECT_EQ(desk->next_line_starting("status ", Clock::now() + 5s),
              std::optional<std::string>("status Looking for people nearby"));
  }

  // The next reachable list of the desktop that the predicate accepts.
  static std::optional<Entries> list_where(ChildProcess& desk, const std::function<bool(const Entries&)>& pred,
                                           Clock::time_point deadline) {
    auto line = desk.next_line([&](const std::string& l) { return is_reachable_line(l) && pred(reachable_entries(l)); },
                               deadline);
    if (!line) return std::nullopt;
    return reachable_entries(*line);
  }
  static auto naming(std::vector<std::string> ids) {
    return [ids](const Entries& e) {
      return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return e.count(id) > 0; });
    };
  }
  static auto without(std::vector<std::string> ids) {
    return [ids](const Entries& e) {
      return std::none_of(ids.begin(), ids.end(), [&](const std::string& id) { return e.count(id) > 0; });
    };
  }

  // Each desktop lists the phone as its neighbour, with a signal, and the
  // other desktop two hops away, without one.
  void expect_met(Clock::time_point deadline) {
    for (auto [desk, other] : {std::pair{a, b_id}, std::pair{b, a_id}}) {
      auto list = list_where(*desk, naming({other, phone_id}), deadline);
      ASSERT_TRUE(list) << "a desktop never listed " << other << " behind " << phone_id;
      EXPECT_EQ((*list)[other], "2");
      EXPECT_EQ(hops_of((*list)[phone_id]), "1");
      EXPECT_NE((*list)[phone_id].find(':'), std::string::npos) << "a neighbour without a signal";
    }
  }

  // A phone and two desktops that have found each other through it.
  void meet() {
    ASSERT_NO_FATAL_FAILURE(start_phone("phone-x"));
    ASSERT_NO_FATAL_FAILURE(start_desktop("desk-a", 1, a, a_id));
    ASSERT_NO_FATAL_FAILURE(start_desktop("desk-b", 2, b, b_id));
    ASSERT_NE(a_id, b_id);
    ASSERT_NO_FATAL_FAILURE(expect_met(Clock::now() + 20s));
  }

  // The desktop's answer to a send.
  static std::string answer(ChildProcess& from, const std::string& to_id, const std::string& text) {
    if (!from.send("send " + to_id + " " + text)) return "(desktop gone)";
    return from.next_line_starting("sent ", Clock::now() + 5s).value_or("(no answer)");
  }

  // Sends from one desktop to the other; the answer, and the text as it arrived.
  static Exchange send(ChildProcess& from, ChildProcess& to, const std::string& to_id,
                                                  const std::string& text) {
    const auto deadline = Clock::now() + 5s;
    if (!from.send("send " + to_id + " " + text)) return {"(desktop gone)", ""};
    auto answer = from.next_line_starting("sent ", deadline);
    auto message = to.next_line_starting("message ", deadline);
    return {answer.value_or("(no answer)"), message.value_or("(nothing arrived)")};
  }

  // A private air, short enough for socket paths.
  TempDir air{"sorvane-e2e", "/tmp"};
  // Declared after the air, so every child is dead before its folder goes.
  std::vector<std::unique_ptr<ChildProcess>> children;
  ChildProcess* phone = nullptr;
  ChildProcess* a = nullptr;
  ChildProcess* b = nullptr;
  std::string phone_id, a_id, b_id;
};

std::string long_text(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += static_cast<char>('a' + i % 26);
  return out;
}

TEST_F(RadioEndToEnd, TwoDesktopsTalkThroughAPhoneAndLoseEachOtherWhenItDies) {
  const auto start = Clock::now();
  ASSERT_NO_FATAL_FAILURE(meet());
  const auto met = Clock::now();

  // A payload each way, delivered with the sender as origin; the first is
  // long enough to cross both links in fragments.
  const std::string text = "hello from a " + long_text(1'000);
  EXPECT_EQ(send(*a, *b, b_id, text), Exchange("sent true", "message " + a_id + " 2 " + text));
  EXPECT_EQ(send(*b, *a, a_id, "and back"), Exchange("sent true", "message " + b_id + " 2 and back"));

  // The phone dies without a word: its sockets close, each desktop's link ends
  // at once (no silence time-out needed), and the next report leaves out the
  // phone and the desktop behind it.
  const auto killed = Clock::now();
  phone->kill();
  EXPECT_TRUE(list_where(*a, without({b_id, phone_id}), killed + 5s)) << "desk-a still lists desk-b";
  EXPECT_TRUE(list_where(*b, without({a_id, phone_id}), killed + 5s)) << "desk-b still lists desk-a";
  const auto noticed = Clock::now() - killed;
  EXPECT_LT(noticed, 3s);

  // With no route left a send is refused.
  EXPECT_EQ(answer(*a, b_id, "anyone there?"), "sent false");

  std::cerr << "[ timing ] met after " << std::chrono::duration_cast<std::chrono::milliseconds>(met - start).count()
            << " ms, noticed the phone gone after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(noticed).count() << " ms\n";
}

TEST_F(RadioEndToEnd, ADesktopThatDiesLeavesTheOthersList) {
  ASSERT_NO_FATAL_FAILURE(meet());
  const auto killed = Clock::now();
  a->kill();
  // The phone withdraws its route to the dead desktop; the phone itself stays.
  auto list = list_where(*b, without({a_id}), killed + 5s);
  ASSERT_TRUE(list) << "desk-b still lists desk-a";
  EXPECT_EQ(hops_of((*list)[phone_id]), "1");
  EXPECT_EQ(answer(*b, a_id, "gone?"), "sent false");
}

TEST_F(RadioEndToEnd, DesktopsMeetAgainThroughANewPhone) {
  ASSERT_NO_FATAL_FAILURE(meet());
  phone->kill();
  ASSERT_TRUE(list_where(*a, without({b_id, phone_id}), Clock::now() + 5s));
  ASSERT_TRUE(list_where(*b, without({a_id, phone_id}), Clock::now() + 5s));

  // Another phone (a new identity) at the same place: a link that had come up
  // keeps its address barred for 10 s, so both are back within about that.
  const auto replaced = Clock::now();
  ASSERT_NO_FATAL_FAILURE(start_phone("phone-x"));
  ASSERT_NO_FATAL_FAILURE(expect_met(replaced + 15s));
  EXPECT_EQ(send(*a, *b, b_id, "again"), Exchange("sent true", "message " + a_id + " 2 again"));
  std::cerr << "[ timing ] met again after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - replaced).count() << " ms\n";
}

TEST_F(RadioEndToEnd, AHiddenDesktopLeavesTheListsAndComesBackWithItsCard) {
  ASSERT_NO_FATAL_FAILURE(meet());
  // Without a card the desktop closes its link: it lists nobody, and the
  // phone withdraws its route to it.
  ASSERT_TRUE(a->send("nocard"));
  EXPECT_TRUE(list_where(*a, without({b_id, phone_id}), Clock::now() + 5s)) << "desk-a kept its link";
  EXPECT_TRUE(list_where(*b, without({a_id}), Clock::now() + 5s)) << "desk-b still lists the hidden desk-a";
  EXPECT_EQ(answer(*b, a_id, "hidden?"), "sent false");
  ASSERT_TRUE(a->send("card"));
  ASSERT_NO_FATAL_FAILURE(expect_met(Clock::now() + 15s));
  EXPECT_EQ(send(*b, *a, a_id, "welcome back"), Exchange("sent true", "message " + b_id + " 2 welcome back"));
}

// A link the desktop closes itself (here by hiding) gets the stop signal, and
// its connection task must end without reporting the link closed: such a
// late report names only the device, so it would fall on the next link to the
// same device, drop it and bar the address. The writer goes with the record
// right after the stop, so both are ready together; the stop must win
// (a late report shows as "link down <device>: closed" in the log).
TEST_F(RadioEndToEnd, LinksTheDesktopClosesItselfEndWithoutALateReport) {
  ASSERT_NO_FATAL_FAILURE(start_phone("phone-x"));
  ASSERT_NO_FATAL_FAILURE(start_desktop("desk-a", 1, a, a_id));
  ASSERT_TRUE(list_where(*a, naming({phone_id}), Clock::now() + 10s));
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(a->send("nocard"));
    ASSERT_TRUE(list_where(*a, without({phone_id}), Clock::now() + 5s));
    ASSERT_TRUE(a->send("card"));
    ASSERT_TRUE(list_where(*a, naming({phone_id}), Clock::now() + 15s));
  }
  std::istringstream log(a->log_text());
  std::vector<std::string> late;
  for (std::string line; std::getline(log, line);)
    if (line.find("link down ") != std::string::npos) late.push_back(line);
  EXPECT_TRUE(late.empty()) << late.size() << " links reported closed after the stop, the first: "
                            << (late.empty() ? std::string() : late.front());
}

TEST_F(RadioEndToEnd, APhoneHeardWithoutAReadingIsDialledAsOneTheSystemHolds) {
  ASSERT_NO_FATAL_FAILURE(start_phone("phone-x", {"--rssi", "none"}));
  ASSERT_NO_FATAL_FAILURE(start_desktop("desk-a", 1, a, a_id));
  auto list = list_where(*a, naming({phone_id}), Clock::now() + 20s);
  ASSERT_TRUE(list) << "the desktop never dialled a phone heard without a reading";
  EXPECT_EQ((*list)[phone_id], "1:-60");  // the strength the dialling rule gives it
}

// Runs a program to its end (killed after 10 s); its exit status, or -1, and
// what it wrote to stderr.
std::pair<int, std::string> run_to_end(const std::vector<std::string>& args, const fs::path& air) {
  int err[2];
  if (::pipe(err) != 0) return {-1, "no pipe"};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err[1], 2);
    ::close(err[0]);
    // No input: a program that runs instead of refusing ends at once.
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::setenv("SORVANE_SIM_AIR", air.c_str(), 1);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(err[1]);
  std::string text;
  const auto deadline = Clock::now() + 10s;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{err[0], POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
      ::kill(pid, SIGKILL);
      text += "(still running after 10 s)";
      break;
    }
    char buf[512];
    const ssize_t n = ::read(err[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

TEST_F(RadioEndToEnd, PhoneAndDesktopRefuseTheSameNames) {
  const std::string rule =
      "a node name is 1 to 64 printable ASCII characters without spaces, not starting with #\n";
  for (const std::string& name : {std::string(), std::string(65, 'x'), std::string("two words"), std::string("#x")}) {
    SCOPED_TRACE("\"" + name + "\"");
    EXPECT_EQ(run_to_end({kNodeBinary, "--name", name}, air.path()),
              std::pair(2, "sorvane-radio-node: --name: " + rule));
    EXPECT_EQ(run_to_end({kPhoneBinary, "--name", name}, air.path()), std::pair(2, "sorvane-phone: --name: " + rule));
  }
}

}  // namespace
}  // namespace sorvane
