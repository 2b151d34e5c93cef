#pragma once
// Shared by the suites of the inline commands: calls through the dispatcher
// (invoke_handler with the program's bodies) on a real Messenger, answered
// on the calling thread; and a count of the statements the store runs.
#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sorvane/app/commands/commands.h"
#include "sorvane/app/store/store.h"
#include "sorvane/platform/shell_core.h"
#include "sorvane/testing/app_mesh.h"

namespace sorvane::inline_test {

using Json = nlohmann::ordered_json;

// One answer: given or not, resolved (ok) or rejected, and its text.
struct Answer {
  bool answered = false;
  bool ok = false;
  std::string text;

  bool operator==(const Answer&) const = default;
};

inline void PrintTo(const Answer& a, std::ostream* os) {
  *os << (a.answered ? (a.ok ? "ok " : "rejected ") : "unanswered ") << a.text;
}

inline Answer ok(std::string text) { return {true, true, std::move(text)}; }
inline Answer rejected(std::string text) { return {true, false, std::move(text)}; }

// A shell whose managed state is one Messenger, calling the program's bodies.
class CommandShell {
 public:
  explicit CommandShell(std::shared_ptr<Messenger> m,
                 std::shared_ptr<const CommandBodies> bodies = std::make_shared<const CommandBodies>(
                     default_command_bodies()))
      : bodies_(std::move(bodies)) {
    app_.manage(std::move(m));
  }
  ~CommandShell() { core_->stop_runtime(); }

  // An inline call: answered, if at all, before invoke_handler returns.
  Answer call(const std::string& name, const Json& args = Json::object()) {
    auto answer = std::make_shared<Answer>();
    CommandCall c;
    c.name = name;
    c.payload = nlohmann::json::parse(args.dump());
    c.window = "main";
    c.responder = CommandResponder([answer](bool ok, std::string text) {
      EXPECT_FALSE(answer->answered) << "answered twice";
      *answer = {true, ok, std::move(text)};
    });
    EXPECT_TRUE(invoke_handler(app_, bodies_, c)) << name;
    return *answer;
  }
  // The JSON answer of a call that must succeed.
  Json value(const std::string& name, const Json& args = Json::object()) {
    Answer a = call(name, args);
    EXPECT_TRUE(a.answered && a.ok) << name << " " << args.dump() << ": " << a.text;
    if (!a.ok) return nullptr;
    return Json::parse(a.text);
  }

 private:
  std::shared_ptr<ShellCore> core_ =
      std::make_shared<ShellCore>(ShellConfig{"Sorvane", "0.1.0", "com.k47.sorvane.desktop", {}, "", nullptr});
  AppHandle app_{core_};
  std::shared_ptr<const CommandBodies> bodies_;
};

// Counts the statements the connection starts, by their text, while it
// lives (SQLite's statement trace). Install and remove it under the store lock.
class StatementCount {
 public:
  explicit StatementCount(Db& db) : db_(db) {
    sqlite3_trace_v2(db_.handle(), SQLITE_TRACE_STMT, &StatementCount::on_trace, this);
  }
  ~StatementCount() { sqlite3_trace_v2(db_.handle(), 0, nullptr, nullptr); }
  StatementCount(const StatementCount&) = delete;
  StatementCount& operator=(const StatementCount&) = delete;

  int total() const { return total_; }
  int of(std::string_view sql) const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& [text, handle] : runs_) n += text == sql;
    return n;
  }
  // The distinct prepared statements that ran this text.
  std::size_t statements_of(std::string_view sql) const {
    std::lock_guard lock(mu_);
    std::set<sqlite3_stmt*> seen;
    for (const auto& [text, handle] : runs_)
      if (text == sql) seen.insert(handle);
    return seen.size();
  }

 private:
  static int on_trace(unsigned, void* self, void* stmt, void*) {
    auto* count = static_cast<StatementCount*>(self);
    auto* handle = static_cast<sqlite3_stmt*>(stmt);
    const char* sql = sqlite3_sql(handle);
    std::lock_guard lock(count->mu_);
    count->runs_.emplace_back(sql ? sql : "", handle);
    ++count->total_;
    return 0;
  }

  Db& db_;
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, sqlite3_stmt*>> runs_;
  std::atomic<int> total_{0};
};

// A stored message; the sender is the conversation unless given.
inline Message stored_message(std::string id, std::string convo, std::int64_t ts, std::string body,
                              std::string kind = "text", std::string sender = "") {
  Message m;
  m.id = std::move(id);
  m.sender = sender.empty() ? convo : std::move(sender);
  m.convo = std::move(convo);
  m.kind = std::move(kind);
  m.body = std::move(body);
  m.ts = ts;
  m.status = kStatusUnread;
  return m;
}

// Stores a peers row with a 32-byte key, as if its card had been heard at `seen`.
inline void store_peer(Db& db, const std::string& id, const std::string& name, std::int64_t seen = 1,
                       std::size_t key_bytes = 32) {
  Peer p;
  p.id = id;
  p.name = name;
  p.emoji = "\U0001F600";
  p.pub = Bytes(key_bytes, 7);
  p.card = Bytes{'{', '}'};
  ASSERT_TRUE(upsert_peer_card(db, p, seen));
}

}  // namespace sorvane::inline_test
