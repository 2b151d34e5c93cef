#pragma once
// A program run as a child process by a test: its stdin on a pipe, its stdout
// on a pipe (or in the log file) and its stderr in a log file. Killed (SIGKILL)
// and reaped at the latest when the object goes, so no failed assertion leaves
// a process behind.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sorvane {

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Output { Pipe, Log };

  // Runs args[0] with these arguments and this process's environment with
  // `env` laid over it. The label names the child in story().
  ChildProcess(std::string label, const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
               std::filesystem::path log, Output output = Output::Pipe);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void kill();
  // Sends a signal (the child is still reaped later).
  bool signal(int sig);
  // Waits for the child to end: its exit status, 128 + the signal that ended
  // it, or none when it is still running at the deadline.
  std::optional<int> wait_exit(Clock::time_point deadline);

  // One command line on the child's stdin.
  bool send(const std::string& line);

  // The next line of stdout the predicate accepts, passing over the ones
  // before it; none when the deadline passes or the output ends first.
  std::optional<std::string> next_line(const std::function<bool(const std::string&)>& pred, Clock::time_point deadline);
  std::optional<std::string> next_line_starting(const std::string& prefix, Clock::time_point deadline);

  // Everything it printed (waiting a moment for what is still on its way)
  // and logged, for a failure message.
  std::string story();
  std::string log_text() const;

 private:
  bool read_more(Clock::time_point deadline);

  std::string label_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
  std::size_t taken_ = 0;
};

}  // namespace sorvane
