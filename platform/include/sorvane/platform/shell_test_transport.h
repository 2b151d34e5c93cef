#pragma once
// Test builds only: the shell's page interface over loopback HTTP and
// WebSocket, so a headless browser can drive the front end. Bound to
// 127.0.0.1 on a free port; every request must carry the per-run random token
// as its first path segment, name Host 127.0.0.1:<port>, and (when it has
// one) come from Origin http://127.0.0.1:<port>. The page, its assets, the
// custom schemes (under /<token>/<scheme>/...), commands and events are the
// window's: the same ShellCore answers them.
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "sorvane/platform/shell_core.h"

namespace sorvane {

class TestTransport {
 public:
  struct Options {
    // What the open or save dialog answers (a path, a list, or null); null when unset.
    std::function<nlohmann::json(bool save, const nlohmann::json& options)> dialog;
  };

  TestTransport(std::shared_ptr<ShellCore> core, Options options = {});
  ~TestTransport();
  TestTransport(const TestTransport&) = delete;
  TestTransport& operator=(const TestTransport&) = delete;

  // Starts serving on its own thread; the page address "http://127.0.0.1:<port>/<token>/".
  std::string start();
  void stop();

  unsigned short port() const;
  const std::string& token() const;

  // The window's policy adapted to the loopback origin: the sources the
  // window reaches through custom schemes come from 'self' here.
  static std::string loopback_policy(std::string_view policy);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sorvane
