#pragma once
// The command dispatcher: every named command of the front end arrives here
// from the shell, as a name, an argument object and a way to answer.
//
// The program knows 27 names (the table in commands.cpp). Twelve run inline:
// on the thread that delivers the call, answered before invoke_handler
// returns. Fifteen run as tasks: the call is handed, unopened, to a new task
// on the shell's runtime and invoke_handler returns at once; the task takes
// the state, reads the arguments and answers later. Either way the state is
// the shell's managed Messenger, the arguments are read key by key in the
// table's order (args.h; the first failure rejects the call before anything
// is read or changed), and every exception a command throws is caught here:
// it is logged and the call rejected with "internal error in command
// <name>", and the program goes on.
//
// A command runs once its body is registered in CommandBodies; until then
// its name is not a command ("Command <name> not found"), never half-working.
// A body is registered by setting its member in default_command_bodies()
// (bodies.cpp), one line per command, e.g.
//     bodies.chat = chat_command;
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sorvane/app/messenger/messenger.h"
#include "sorvane/app/messenger/profile.h"
#include "sorvane/core/json_read.h"
#include "sorvane/core/task.h"
#include "sorvane/platform/shell.h"

namespace sorvane {

// What a command body answers.
class Reply {
 public:
  Reply() : Reply(Kind::Value, "null") {}
  // JSON null: the commands that only change state.
  static Reply null() { return Reply(Kind::Value, "null"); }
  // A value already written as JSON text (the answer records' writers).
  static Reply json(std::string text) { return Reply(Kind::Value, std::move(text)); }
  // A sentence the page shows (only "ext" answers one).
  static Reply failure(std::string sentence) { return Reply(Kind::Failure, std::move(sentence)); }
  // No answer at all: "wipe", which restarts the program instead.
  static Reply never() { return Reply(Kind::Never, {}); }

  enum class Kind { Value, Failure, Never };
  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  // The text handed on: a snapshot's is a few hundred kilobytes.
  std::string take_text() && { return std::move(text_); }

 private:
  Reply(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// An inline command's body: runs on the delivering thread with the state
// and the decoded arguments.
template <class... Args>
using InlineBody = std::function<Reply(Messenger&, Args...)>;
// A task command's body: runs on the runtime and shares the state.
template <class... Args>
using TaskBody = std::function<Task<Reply>(std::shared_ptr<Messenger>, Args...)>;

// One body per command, empty until registered; the arguments in the order
// they are read.
struct CommandBodies {
  // ---- inline
  InlineBody<> snapshot;
  InlineBody<std::string> chat;    // id
  InlineBody<std::string> person;  // id
  InlineBody<> people;
  InlineBody<std::string> search;  // q
  std::function<Reply()> about;    // reads neither state nor arguments
  InlineBody<std::string, std::string> set_pref;         // key, value
  InlineBody<std::string, std::string, bool> set_flag;   // id, flag, value
  InlineBody<CardFields> set_profile;                     // me
  InlineBody<std::string, bool> block;                    // id, blocked
  InlineBody<std::string> clear_chat;                     // id
  InlineBody<> wipe;
  // ---- tasks
  TaskBody<std::string, std::string, std::string, std::optional<std::string>> send;  // convo, kind, body, replyTo
  TaskBody<std::string> wave;                                       // id
  TaskBody<std::string, std::string> react;                         // id, emoji
  TaskBody<std::string, std::string> edit;                          // id, text
  TaskBody<std::string, bool> delete_message;                       // "delete": id, everyone
  TaskBody<std::string> typing;                                     // convo
  TaskBody<std::optional<std::string>> open_chat;                   // id
  TaskBody<std::string> accept;                                     // id
  TaskBody<std::string, std::int64_t> set_timer;                    // id, secs
  TaskBody<std::string, std::string, std::vector<std::string>> create_group;  // name, emoji, members
  TaskBody<std::string, std::vector<std::string>> add_to_group;     // id, people
  TaskBody<std::string, std::string> remove_from_group;             // id, member
  TaskBody<std::string, std::string, std::string> rename_group;     // id, name, emoji
  TaskBody<std::string> leave_group;                                // id
  TaskBody<std::string, std::string, OrderedJson> ext;              // module, action, args
};

// The bodies the program runs: those built so far.
CommandBodies default_command_bodies();

// The table's view of one command, for tests and the fuzz target.
struct CommandInfo {
  std::string name;
  bool task = false;                 // runs as a task (else inline)
  std::vector<std::string> keys;     // its argument keys, in the order they are read
};
// Every command of the table, in the order names are compared.
std::vector<CommandInfo> command_table();

// The rejection when the set-up has not registered the state yet.
std::string state_not_managed_text(std::string_view command);
// The rejection of a command that threw.
std::string internal_error_text(std::string_view command);

// Takes a call the program knows (true; it is then answered through its
// responder, inline before this returns or later by its task) or leaves it
// (false: the shell rejects it as not found).
bool invoke_handler(const AppHandle& app, const std::shared_ptr<const CommandBodies>& bodies, CommandCall& call);

// The shell's command handler: invoke_handler with these bodies and the
// shell of `app` (held weakly: the handler lives in that shell).
InvokeHandler command_handler(const AppHandle& app,
                              std::shared_ptr<const CommandBodies> bodies =
                                  std::make_shared<const CommandBodies>(default_command_bodies()));

}  // namespace sorvane
