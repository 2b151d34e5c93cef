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

// A private Xvfb, ended with the object; it names its display through
// -displayfd, so runs side by side never pick the same one.
struct Xvfb {
  pid_t pid = -1;
  std::string display;

  bool start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return false;
    display = ":" + number;
    return true;
  }
  ~Xvfb() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

// The session bus a desktop session has: without one, GTK and WebKit start
// dbus-launch and an accessibility bus on every start of the program, which no
// user's start pays. A private one is started when none is set, for the
// object's life; its accessibility bus, once started, serves every start
// after it, as on a desktop.
struct SessionBus {
  pid_t pid = -1;

  // The bus the starts use, or "" when none could be had.
  std::string start() {
    if (const char* set = std::getenv("DBUS_SESSION_BUS_ADDRESS"); set && *set) return set;
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", ("--print-address=" + fd).c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string address;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') address += c;
    close(fds[0]);
    if (address.empty()) return {};
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    return address;
  }
  ~SessionBus() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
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
