/*
 * Runs a child program for tests. Its stdin is fed from a pipe, and its stderr goes to a log file.
 * Its stdout goes either to a second pipe or into that same log. Output read from the pipe is
 * split into lines and kept. `next_line` hands lines out through a cursor, while `story` dumps
 * everything read so far plus the log. The process is reaped either by `wait_exit` or by `kill`,
 * which the destructor calls, and `pid_` becomes -1 once it has been reaped.
 */
#include "sorvane/testing/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace sorvane {

using namespace std::chrono_literals;

// If either pipe cannot be created, the constructor returns without spawning anything.
ChildProcess::ChildProcess(std::string label, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env, std::filesystem::path log, Output output)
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
  // The child's stderr is the log file, truncated on each spawn and created with mode 0600.
  posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in order, so in the non-pipe mode stdout is duplicated from the already
  // opened log.
  if (output == Output::Pipe)
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  else
    posix_spawn_file_actions_adddup2(&actions, 2, 1);

  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // An inherited variable is dropped when `env` sets the same name. For example, `{"HOME","/x"}`
    // replaces the parent's HOME rather than adding a second one.
    if (!env.count(entry.substr(0, entry.find('=')))) env_text.push_back(entry);
  }
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  // A copy is needed because `argv` and `envp` need mutable `char*` pointers that must stay valid
  // during the spawn.
  std::vector<std::string> argv_text = args;
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  // `argv[0]` is used as the path, with no PATH search. On failure `pid_` is set to -1, but the
  // pipe ends are still stored below.
  if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // The parent keeps only the write end of stdin and the read end of stdout. Closing the child's
  // ends lets reads see end-of-file once the child is gone.
  in_ = in[1];
  out_ = out[0];
}

ChildProcess::~ChildProcess() {
  kill();
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
}

// The process is killed and reaped at once. After that `pid_` is -1, so later calls do nothing.
void ChildProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool ChildProcess::signal(int sig) { return pid_ > 0 && ::kill(pid_, sig) == 0; }

// Polls with `WNOHANG` every 10 ms until the deadline. It returns the exit code, or 128 plus the
// signal number, so a `SIGKILL` (9) gives 137. On timeout `pid_` is kept, so `kill` can still reap
// the child.
std::optional<int> ChildProcess::wait_exit(Clock::time_point deadline) {
  while (pid_ > 0) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (done < 0 || Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

bool ChildProcess::send(const std::string& line) {
  std::string text = line + "\n";
  // A single write: a short write returns false.
  return ::write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Lines the predicate rejects are skipped for good, because `taken_` moves past them. They stay in
// `lines_` for `story`.
std::optional<std::string> ChildProcess::next_line(const std::function<bool(const std::string&)>& pred,
                                                   Clock::time_point deadline) {
  for (;;) {
    while (taken_ < lines_.size()) {
      const auto& line = lines_[taken_++];
      if (pred(line)) return line;
    }
    if (!read_more(deadline)) return std::nullopt;
  }
}

std::optional<std::string> ChildProcess::next_line_starting(const std::string& prefix, Clock::time_point deadline) {
  // `rfind(prefix, 0) == 0` is true only when the line starts with `prefix`.
  return next_line([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, deadline);
}

// Drains up to 200 ms of further output, then prints every line ever read, including lines already
// taken, followed by the log.
std::string ChildProcess::story() {
  const auto until = Clock::now() + 200ms;
  while (read_more(until)) {
  }
  std::ostringstream out;
  out << "---- " << label_ << " stdout\n";
  for (const auto& l : lines_) out << l << "\n";
  out << "---- " << label_ << " stderr\n" << log_text();
  return out.str();
}

std::string ChildProcess::log_text() const {
  std::ifstream log(log_);
  std::ostringstream out;
  out << log.rdbuf();
  return out.str();
}

// Does at most one `poll` and one `read`. It returns false on timeout, on a poll error, on
// end-of-file or on a read error. The last two also close `out_`, so later calls return false at
// once.
bool ChildProcess::read_more(Clock::time_point deadline) {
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
  // Complete lines move to `lines_`. A trailing piece with no newline waits in `partial_` and
  // never appears if the child never ends it.
  for (auto nl = partial_.find('\n'); nl != std::string::npos; nl = partial_.find('\n')) {
    lines_.push_back(partial_.substr(0, nl));
    partial_.erase(0, nl + 1);
  }
  return true;
}

}  // namespace sorvane
