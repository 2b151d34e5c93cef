// The program's command line answers without a display.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "sorvane/app/radio/backend.h"
#include "sorvane/platform/folder_lock.h"
#include "sorvane/sim/sim_air.h"
#include "sorvane/test_paths.hpp"
#include "sorvane/testing/temp_dir.h"

namespace {

// Result of one run: the exit status (128 plus the signal number if the child was killed, -1 if a
// pipe could not be made) and all the child wrote to stdout and stderr.
struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program with these arguments and settings, no display and no session bus.
Ran run_program(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    // In the child, the pipes' write ends replace stdout and stderr before exec, so the parent
    // reads everything the program prints.
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    // With these removed, no display or bus of the test runner reaches the program; the settings
    // passed in env are applied afterwards.
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}) unsetenv(v);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(sorvane::test_paths::program())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(sorvane::test_paths::program(), argv.data());
    // Reached only if execv fails; 127 is the shell's code for a command that could not be run.
    _exit(127);
  }
  // The parent closes its copies of the write ends, or read would never see end of file once the
  // child exits.
  close(out[1]);
  close(err[1]);
  Ran r;
  auto drain = [](int fd, std::string& into) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) into.append(buf, static_cast<size_t>(n));
    close(fd);
  };
  drain(out[0], r.out);
  drain(err[0], r.err);
  int st = 0;
  waitpid(pid, &st, 0);
  // A child killed by SIGKILL (9), for example, gives 128 + 9 = 137.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

// A folder in use ends the start before anything needs a display, so the
// sentence is the program's only word and nothing is made in the folder.
TEST(ProgramCommandLine, AFolderInUseEndsTheStartAtOnce) {
  sorvane::TempDir tmp("sorvane-in-use");
  // The test holds the folder's lock itself, so the program it starts meets a folder in use.
  sorvane::LockAttempt held = sorvane::lock_data_folder(tmp.path());
  ASSERT_TRUE(held.lock);
  Ran second = run_program({}, {{"SORVANE_DATA_DIR", tmp.path().string()}});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "Sorvane failed to start: it is already running with the data folder " + tmp.path().string() + "\n");
  std::size_t files = 0;
  // Counts every entry but the lock file the test made, so any file the program left would show
  // here.
  for (const auto& e : std::filesystem::directory_iterator(tmp.path())) files += e.path().filename() != sorvane::kFolderLockFile;
  EXPECT_EQ(files, 0u);
}

TEST(ProgramCommandLine, VersionAndHelpNeedNoDisplay) {
  Ran version = run_program({"--version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, "Sorvane 0.1.0\n");
  EXPECT_EQ(version.err, "");

  Ran help = run_program({"--help"});
  EXPECT_EQ(help.status, 0) << help.err;
  // rfind from position 0 matches only at the start, so this checks that the help begins with the
  // usage line.
  EXPECT_EQ(help.out.rfind("usage: sorvane [--help] [--version]\n", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("SORVANE_DATA_DIR"), std::string::npos);
}

// Every setting the program reads from the environment is in the help, and
// the radio's default is the one the program picks.
TEST(ProgramCommandLine, TheHelpNamesEverySettingAndTheRadiosRealDefault) {
  Ran help = run_program({"--help"});
  ASSERT_EQ(help.status, 0) << help.err;
  for (const char* variable : {sorvane::kRadioVariable, sorvane::kSimAirVariable, sorvane::kSimNameVariable,
                               sorvane::kSimMtuVariable, "SORVANE_DATA_DIR", "SORVANE_LOG ", "SORVANE_LOG_STYLE"}) {
    // Each setting must start an indented line of its own; "SORVANE_LOG " keeps its space so that
    // SORVANE_LOG_STYLE cannot satisfy it.
    EXPECT_NE(help.out.find("\n  " + std::string(variable)), std::string::npos) << variable;
  }
  const auto radio = help.out.find(sorvane::kRadioVariable);
  // The radio's text runs from its variable up to SORVANE_SIM_AIR, so the checks below see only
  // the radio's lines.
  const std::string radio_lines = help.out.substr(radio, help.out.find("SORVANE_SIM_AIR") - radio);
  EXPECT_NE(radio_lines.find("bluez when"), std::string::npos) << radio_lines;
  EXPECT_NE(radio_lines.find("org.bluez is on the system bus"), std::string::npos) << radio_lines;
  EXPECT_EQ(radio_lines.find("sim, the default"), std::string::npos) << radio_lines;
}

TEST(ProgramCommandLine, AnUnknownOptionIsRefusedWithTheUsage) {
  Ran r = run_program({"--frobnicate"});
  // A refused option ends with 2, apart from the 1 of a folder in use, and prints nothing to
  // stdout.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("sorvane: unknown option --frobnicate\nusage: sorvane", 0), 0u) << r.err;
}

}  // namespace
