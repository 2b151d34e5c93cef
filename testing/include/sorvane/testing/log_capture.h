/*
 * Records each message one named logger writes while a LogCapture lives, by adding a recording
 * sink to the fan-out sink that logger holds first and removing it in the destructor. Tests read a
 * copy of the records with entries().
 */
#pragma once
// A capture of what one logger writes while the capture lives, for tests that
// check what was logged (and that nothing was).
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>

#include "sorvane/core/log.h"

namespace sorvane {

struct Logged {
  spdlog::level::level_enum level;
  std::string text;
  std::chrono::steady_clock::time_point at{};  // when it was written
};

class LogCapture {
 public:
  // Expects the logger's first sink to be a dist_sink_mt; the static cast checks nothing.
  explicit LogCapture(const char* target)
      : logger_(logger(target)),
        fanout_(std::static_pointer_cast<spdlog::sinks::dist_sink_mt>(logger_->sinks().front())),
        sink_(std::make_shared<Sink>()) {
    fanout_->add_sink(sink_);
  }
  ~LogCapture() { fanout_->remove_sink(sink_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Logged> entries() const {
    std::lock_guard lock(sink_->entries_mu);
    return sink_->entries;
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::lock_guard lock(entries_mu);
      // Keeps only the unformatted payload, with no level or logger prefix.
      entries.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size()), std::chrono::steady_clock::now()});
    }
    void flush_() override {}
    // base_sink's own lock guards only sink_it_; this lock also covers entries() reading from the
    // test thread.
    mutable std::mutex entries_mu;
    std::vector<Logged> entries;
  };
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> fanout_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace sorvane
