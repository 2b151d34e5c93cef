/*
 * Provides shared test helpers: LogCapture adds its own sink to a named logger for as long as it
 * lives and records each message's level and text under a mutex. read_file and write_file read and
 * write whole files in binary mode.
 */
#pragma once
// Small helpers shared by the test suites: a capture of what one logger
// writes, and whole-file reads and writes.
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "sorvane/core/log.h"

namespace sorvane::testing_support {

struct Logged {
  spdlog::level::level_enum level;
  std::string text;
};

// Collects what one logger writes while it lives.
class LogCapture {
 public:
  // The sink is added last to the logger's sinks, after any sinks it already had.
  explicit LogCapture(const char* target) : logger_(logger(target)), sink_(std::make_shared<Sink>()) {
    logger_->sinks().push_back(sink_);
  }
  // pop_back removes the last sink. This is only this capture's sink if no other sink was added to
  // the same logger after it, so nested captures must end in reverse order.
  ~LogCapture() { logger_->sinks().pop_back(); }
  // Returns a copy taken under the lock, so the caller can inspect it while logging goes on.
  std::vector<Logged> entries() const {
    std::lock_guard lock(sink_->entries_mu);
    return sink_->entries;
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::lock_guard lock(entries_mu);
      entries.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}
    mutable std::mutex entries_mu;
    std::vector<Logged> entries;
  };
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<Sink> sink_;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
  // trunc replaces whatever the file held before.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace sorvane::testing_support
