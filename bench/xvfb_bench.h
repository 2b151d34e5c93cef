// What the benchmarks that start the real window share: a private Xvfb
// display for the program to draw on, the median of a series and the load
// line printed beside each series (their figures mean little on a busy host).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace sorvane::bench {

// A helper process that names what it offers on a pipe (Xvfb its display,
// dbus-daemon its address), ended with the object. `args` builds the
// command line from the pipe's descriptor number.
struct Helper {
  pid_t pid = -1;

  // The first line the helper wrote on the pipe; "" when it wrote none.
  template <class Args>
  std::string start(Args args) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      std::vector<std::string> words = args(std::to_string(fds[1]));
      std::vector<char*> argv;
      for (auto& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    return line;
  }
  ~Helper() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

// A private Xvfb; it names its display through -displayfd, so runs side by
// side never pick the same one.
struct Xvfb {
  Helper helper;
  std::string display;

  bool start() {
    const std::string number = helper.start([](const std::string& fd) {
      return std::vector<std::string>{"Xvfb", "-displayfd", fd, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"};
    });
    if (number.empty()) return false;
    display = ":" + number;
    return true;
  }
};

// The session bus a desktop session has: without one, GTK and WebKit start
// dbus-launch and an accessibility bus on every start of the program, which no
// user's start pays. A private one is started when none is set, for the
// object's life; its accessibility bus, once started, serves every start
// after it, as on a desktop.
struct SessionBus {
  Helper helper;

  // For the line each benchmark prints about the bus it ran on.
  std::string describe(const std::string& address) const {
    if (address.empty()) return "none (each start launches its own)";
    return helper.pid > 0 ? "a private one, as a desktop session has" : address;
  }

  // The bus the starts use, or "" when none could be had.
  std::string start() {
    if (const char* set = std::getenv("DBUS_SESSION_BUS_ADDRESS"); set && *set) return set;
    const std::string address = helper.start([](const std::string& fd) {
      return std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=" + fd};
    });
    if (!address.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    return address;
  }
};

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline void print_loadavg() {
  std::ifstream in("/proc/loadavg");
  std::string line;
  std::getline(in, line);
  std::printf("load average: %s\n", line.c_str());
}

}  // namespace sorvane::bench
