/*
 * Checks the single-instance summons between processes that share a data folder.
 * SummonsListener::listen puts a socket file named kSummonsSocketFile in the folder and runs its
 * callback once per ask. summon_running_window(folder) reports whether a live listener took the
 * ask. The listeners run on a Runtime thread, so counts are polled with reaches(). The tests cover
 * socket paths longer than sun_path, the socket's 0600 mode, a dead socket left behind, two
 * holders taking turns on one folder, and a user file in the socket's place.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "sorvane/platform/window_summons.h"
#include "sorvane/testing/slack.h"
#include "sorvane/testing/temp_dir.h"

namespace sorvane::window_summons_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The listeners' executor, run on a thread of its own as the program's runtime is.
class Runtime {
 public:
  // The thread is declared after io_ and work_, so it starts only once both exist. The work guard
  // keeps run() from returning while no handler is pending.
  Runtime() : thread_([this] { io_.run(); }) {}
  // The guard is dropped and the context stopped before join, or run() would never return and join
  // would block forever.
  ~Runtime() {
    work_.reset();
    io_.stop();
    thread_.join();
  }
  boost::asio::any_io_executor executor() { return io_.get_executor(); }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io_);
  std::thread thread_;
};

// Polls every 5 ms until the count reaches want. It gives up after 10 s scaled by kTestSlack, so a
// missed callback fails the test instead of hanging it.
bool reaches(const std::atomic<int>& count, int want) {
  const auto deadline = std::chrono::steady_clock::now() + 10s * kTestSlack;
  while (count.load() < want) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The callback captures count by reference, so the counter must outlive the listener. On failure
// it records the error and returns null, which the caller's ASSERT on the pointer then stops at.
std::shared_ptr<SummonsListener> listen_counting(Runtime& rt, const fs::path& folder, std::atomic<int>& count) {
  auto listened = SummonsListener::listen(rt.executor(), folder, [&count] { ++count; });
  EXPECT_TRUE(listened.ok()) << (listened ? "" : listened.error());
  return listened ? listened.value() : nullptr;
}

// Leaves the folder with owner-only rights, so group and others have no access.
fs::path own_folder(const TempDir& tmp, const std::string& name) {
  fs::path folder = tmp / name;
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all);
  return folder;
}

TEST(WindowSummons, AnAskReachesTheHolderOfItsFolderOnlyAndEachAskCounts) {
  TempDir tmp("sorvane-summons");
  Runtime rt;
  // One folder at a short path, one past what a socket address can hold.
  const fs::path near = own_folder(tmp, "a");
  // The assert below makes sure the deep case really exceeds sun_path; the listener and the ask
  // must still work there.
  const fs::path deep = own_folder(tmp, std::string(60, 'd') + "/" + std::string(60, 'e'));
  ASSERT_GT((deep / kSummonsSocketFile).string().size(), sizeof(sockaddr_un::sun_path));
  const fs::path idle = own_folder(tmp, "b");

  std::atomic<int> at_near{0}, at_deep{0};
  auto near_listener = listen_counting(rt, near, at_near);
  auto deep_listener = listen_counting(rt, deep, at_deep);
  ASSERT_TRUE(near_listener && deep_listener);
  // lstat judges the file itself without following a link: it must be a socket with exactly mode
  // 0600.
  struct stat made {};
  ASSERT_EQ(::lstat((near / kSummonsSocketFile).c_str(), &made), 0);
  EXPECT_TRUE(S_ISSOCK(made.st_mode));
  EXPECT_EQ(made.st_mode & 0777, 0600u);

  EXPECT_TRUE(summon_running_window(near));
  EXPECT_TRUE(summon_running_window(near));
  EXPECT_TRUE(summon_running_window(deep));
  EXPECT_TRUE(reaches(at_near, 2));
  EXPECT_TRUE(reaches(at_deep, 1));
  EXPECT_FALSE(summon_running_window(idle)) << "nobody holds that folder";
  EXPECT_FALSE(summon_running_window(tmp / "missing"));
  // Waiting after the counts are reached shows that no ask was delivered twice.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(at_near.load(), 2);
  EXPECT_EQ(at_deep.load(), 1);
  EXPECT_TRUE(fs::is_empty(idle)) << "an ask makes nothing";

  // A listener that ends takes its socket with it, and an ask then finds nobody.
  near_listener.reset();
  // symlink_status sees the socket file itself, so this shows the file was removed, not merely
  // unreachable.
  EXPECT_FALSE(fs::exists(fs::symlink_status(near / kSummonsSocketFile)));
  EXPECT_FALSE(summon_running_window(near));
}

// Binding and then closing without listen leaves a socket file that refuses connections. An ask
// must then answer false, and a new listener must take the name over. The path here is short, so
// memcpy with size+1 copies the terminator within sun_path.
TEST(WindowSummons, ASocketLeftByACrashIsReplacedAndTheOldHolderLeavesTheNewOnesSocket) {
  TempDir tmp("sorvane-summons");
  Runtime rt;
  const fs::path folder = own_folder(tmp, "data");

  // What a holder killed outright leaves: a socket file nobody listens on.
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (folder / kSummonsSocketFile).string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  EXPECT_FALSE(summon_running_window(folder));

  std::atomic<int> first_count{0}, second_count{0};
  auto first = listen_counting(rt, folder, first_count);
  ASSERT_TRUE(first);
  EXPECT_TRUE(summon_running_window(folder));
  EXPECT_TRUE(reaches(first_count, 1));

  // A later holder takes the name; the earlier one, ending after it, must not
  // take the later one's socket away.
  auto second = listen_counting(rt, folder, second_count);
  ASSERT_TRUE(second);
  first.reset();
  EXPECT_TRUE(fs::exists(fs::symlink_status(folder / kSummonsSocketFile)));
  EXPECT_TRUE(summon_running_window(folder));
  EXPECT_TRUE(reaches(second_count, 1));
  EXPECT_EQ(first_count.load(), 1);
}

// Listening must fail with a message naming the path and " is in the way". The user's file keeps
// its content, and no ask is counted.
TEST(WindowSummons, AFileOfTheUsersInTheSocketsPlaceStaysAndNothingListens) {
  TempDir tmp("sorvane-summons");
  Runtime rt;
  const fs::path folder = own_folder(tmp, "data");
  std::ofstream(folder / kSummonsSocketFile) << "kept";
  std::atomic<int> count{0};
  auto listened = SummonsListener::listen(rt.executor(), folder, [&count] { ++count; });
  ASSERT_FALSE(listened.ok());
  EXPECT_NE(listened.error().find((folder / kSummonsSocketFile).string() + " is in the way"), std::string::npos)
      << listened.error();
  std::ifstream kept(folder / kSummonsSocketFile);
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "kept");
  EXPECT_FALSE(summon_running_window(folder));
  EXPECT_EQ(count.load(), 0);
}

}  // namespace
}  // namespace sorvane::window_summons_test
