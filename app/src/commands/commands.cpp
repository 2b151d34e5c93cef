/*
 * Dispatches shell command calls to the bodies held in a CommandBodies. A constant table of Rows,
 * built from member pointers, records each command's name, its argument keys, whether it runs
 * inline or as a task, and function pointers made for that member that read typed arguments
 * through ArgReader and call the body. invoke_handler looks up the name and skips commands whose
 * body is empty. It then either runs the body inline against the Messenger state or spawns a task
 * that takes the state, awaits the body and answers later. answer turns the Result<Reply> into a
 * resolve or a reject on the responder, and exceptions are logged and answered as an internal
 * error.
 */
#include "sorvane/app/commands/commands.h"

#include <array>
#include <exception>
#include <tuple>
#include <type_traits>
#include <utility>

#include "sorvane/app/commands/args.h"
#include "sorvane/app/log_names.h"
#include "sorvane/core/log.h"

namespace sorvane {

namespace {

// The keys array has a fixed size. send and its four keys (convo, kind, body, replyTo) fill it,
// and command() refuses more at compile time.
constexpr std::size_t kMaxKeys = 4;

struct Row;
using InlineRun = Result<Reply> (*)(const CommandBodies&, Messenger*, const CommandCall&, const Row&);
using TaskRun = Task<Result<Reply>> (*)(const CommandBodies&, std::shared_ptr<Messenger>, const CommandCall&,
                                        const Row&);

// One command: its name, its argument keys in reading order, how it runs,
// and the typed steps that read its arguments and call its body.
struct Row {
  std::string_view name;
  // Only the first key_count entries are meaningful; the rest stay empty.
  std::array<std::string_view, kMaxKeys> keys{};
  std::size_t key_count = 0;
  bool task = false;
  // False only for bodies typed Reply(), which get neither a Messenger nor arguments.
  bool needs_state = true;
  // Reports whether the body's std::function is non-empty, so an empty member reads as an unknown
  // command.
  bool (*registered)(const CommandBodies&) = nullptr;
  // Exactly one of run_inline and run_task is set, chosen by task.
  InlineRun run_inline = nullptr;
  TaskRun run_task = nullptr;
};

// What a body's type says about its command.
template <class Body>
struct BodyTraits;
// The body's std::function type decides the traits. A member of any other function type has no
// BodyTraits and fails to compile.
template <class... A>
struct BodyTraits<std::function<Reply(Messenger&, A...)>> {
  static constexpr bool task = false, stateless = false;
  static constexpr std::size_t arity = sizeof...(A);
  using Args = std::tuple<A...>;
};
template <class... A>
struct BodyTraits<std::function<Task<Reply>(std::shared_ptr<Messenger>, A...)>> {
  static constexpr bool task = true, stateless = false;
  static constexpr std::size_t arity = sizeof...(A);
  using Args = std::tuple<A...>;
};
// A body that takes nothing runs inline with no state and no arguments.
template <>
struct BodyTraits<std::function<Reply()>> {
  static constexpr bool task = false, stateless = true;
  static constexpr std::size_t arity = 0;
  using Args = std::tuple<>;
};

template <auto Member>
using TraitsOf = BodyTraits<std::remove_cvref_t<decltype(std::declval<CommandBodies>().*Member)>>;

// Reads the arguments in key order; the first failure's text stops it.
template <class... A>
Result<std::tuple<A...>> read_args(const CommandCall& call, const Row& row, std::tuple<A...>*) {
  std::tuple<A...> values;
  std::optional<std::string> failure;
  std::size_t i = 0;
  // The index advances before the failure check, so each slot stays paired with its key. For send,
  // the slots take convo, kind, body and replyTo in that order.
  auto one = [&]<class T>(T& slot) {
    const std::string_view key = row.keys[i++];
    if (failure) return;
    auto read = ArgReader<T>::read(call, key);
    if (!read) {
      failure = read.error();
    } else {
      slot = std::move(read).value();
    }
  };
  // A comma fold runs from left to right, so the first failing key is the one reported and the
  // later ones are not read.
  std::apply([&](auto&... slots) { (one(slots), ...); }, values);
  if (failure) return Error{*failure};
  return values;
}

template <auto Member>
bool is_registered(const CommandBodies& bodies) {
  return static_cast<bool>(bodies.*Member);
}

template <auto Member>
Result<Reply> run_inline(const CommandBodies& bodies, Messenger* m, const CommandCall& call, const Row& row) {
  using Traits = TraitsOf<Member>;
  // Stateless bodies never touch m, which invoke_handler leaves null for them.
  if constexpr (Traits::stateless) {
    return (bodies.*Member)();
  } else {
    auto args = read_args(call, row, static_cast<typename Traits::Args*>(nullptr));
    if (!args) return Error{args.error()};
    return std::apply([&](auto&... a) { return (bodies.*Member)(*m, std::move(a)...); }, args.value());
  }
}

template <auto Member>
Task<Result<Reply>> run_task(const CommandBodies& bodies, std::shared_ptr<Messenger> m, const CommandCall& call,
                             const Row& row) {
  using Traits = TraitsOf<Member>;
  auto args = read_args(call, row, static_cast<typename Traits::Args*>(nullptr));
  if (!args) co_return Error{args.error()};
  // The body and its arguments stay in this frame until its task ends.
  auto body = bodies.*Member;
  Task<Reply> started =
      std::apply([&](auto&... a) { return body(std::move(m), std::move(a)...); }, args.value());
  // The error path above returns before the body is called, so a failed read never starts a task.
  Reply reply = co_await std::move(started);
  co_return reply;
}

template <auto Member, std::size_t N = 0>
constexpr Row command(std::string_view name, const std::array<std::string_view, N>& keys = {}) {
  using Traits = TraitsOf<Member>;
  // Ties the number of keys to the body's parameters after the Messenger; for example, edit has
  // two keys for its two arguments.
  static_assert(Traits::arity == N, "one key per argument of the body");
  static_assert(N <= kMaxKeys);
  Row row;
  row.name = name;
  for (std::size_t i = 0; i < N; ++i) row.keys[i] = keys[i];
  row.key_count = N;
  row.task = Traits::task;
  row.needs_state = !Traits::stateless;
  row.registered = &is_registered<Member>;
  if constexpr (Traits::task) {
    row.run_task = &run_task<Member>;
  } else {
    row.run_inline = &run_inline<Member>;
  }
  return row;
}

template <std::size_t N>
using Keys = std::array<std::string_view, N>;
using B = CommandBodies;

// Every command, grouped by the length of its name and, within a length, in
// the order names are compared.
const Row kCommands[] = {
    command<&B::ext>("ext", Keys<3>{"module", "action", "args"}),
    command<&B::chat>("chat", Keys<1>{"id"}),
    command<&B::send>("send", Keys<4>{"convo", "kind", "body", "replyTo"}),
    command<&B::wave>("wave", Keys<1>{"id"}),
    command<&B::edit>("edit", Keys<2>{"id", "text"}),
    command<&B::wipe>("wipe"),
    command<&B::react>("react", Keys<2>{"id", "emoji"}),
    command<&B::block>("block", Keys<2>{"id", "blocked"}),
    command<&B::about>("about"),
    command<&B::person>("person", Keys<1>{"id"}),
    command<&B::delete_message>("delete", Keys<2>{"id", "everyone"}),
    command<&B::typing>("typing", Keys<1>{"convo"}),
    command<&B::accept>("accept", Keys<1>{"id"}),
    command<&B::search>("search", Keys<1>{"q"}),
    command<&B::people>("people"),
    command<&B::snapshot>("snapshot"),
    command<&B::set_pref>("set_pref", Keys<2>{"key", "value"}),
    command<&B::set_flag>("set_flag", Keys<3>{"id", "flag", "value"}),
    command<&B::open_chat>("open_chat", Keys<1>{"id"}),
    command<&B::set_timer>("set_timer", Keys<2>{"id", "secs"}),
    command<&B::clear_chat>("clear_chat", Keys<1>{"id"}),
    command<&B::set_profile>("set_profile", Keys<1>{"me"}),
    command<&B::leave_group>("leave_group", Keys<1>{"id"}),
    command<&B::create_group>("create_group", Keys<3>{"name", "emoji", "members"}),
    command<&B::add_to_group>("add_to_group", Keys<2>{"id", "people"}),
    command<&B::rename_group>("rename_group", Keys<3>{"id", "name", "emoji"}),
    command<&B::remove_from_group>("remove_from_group", Keys<2>{"id", "member"}),
};

// The length decides the group of names; within it, bytes are compared in order.
const Row* find_command(std::string_view name) {
  for (const Row& row : kCommands) {
    // The size test is a cheap skip before the full comparison. The scan is linear, and the first
    // row with an equal name wins.
    if (row.name.size() != name.size()) continue;
    if (row.name == name) return &row;
  }
  return nullptr;
}

void log_failure(std::string_view command, std::string_view what) {
  logger(kAppLog)->error("command {} failed: {}", command, what);
}

void answer(const CommandResponder& responder, Result<Reply> reply) {
  // A failed argument read, or any other error Result, is rejected with its text.
  if (!reply) return responder.reject(reply.error());
  switch (reply.value().kind()) {
    case Reply::Kind::Value: return responder.resolve_json(std::move(reply).value().take_text());
    case Reply::Kind::Failure: return responder.reject(std::move(reply).value().take_text());
    // A Never reply sends nothing through the responder here.
    case Reply::Kind::Never: return;
  }
}

// Steps 1 to 4 of a task command, inside its own task: take the state, read
// the arguments, run the body, answer. Owns what it uses.
Task<void> task_command(std::weak_ptr<ShellCore> core, std::shared_ptr<const CommandBodies> bodies, const Row* row,
                        CommandCall call) {
  try {
    std::shared_ptr<Messenger> m;
    // If the shell is already gone, m stays null and the call is rejected as having no managed
    // state.
    if (auto shell = core.lock()) m = AppHandle(std::move(shell)).state<Messenger>();
    if (!m) {
      call.responder.reject(state_not_managed_text(call.name));
      co_return;
    }
    // row points into the static table, so it stays valid across the suspension.
    Result<Reply> reply = co_await row->run_task(*bodies, std::move(m), call, *row);
    answer(call.responder, std::move(reply));
  } catch (const std::exception& e) {
    log_failure(call.name, e.what());
    call.responder.reject(internal_error_text(call.name));
  } catch (...) {
    log_failure(call.name, "unknown exception");
    call.responder.reject(internal_error_text(call.name));
  }
}

}  // namespace

std::string state_not_managed_text(std::string_view command) {
  return "state not managed for command " + std::string(command);
}

std::string internal_error_text(std::string_view command) {
  return "internal error in command " + std::string(command);
}

std::vector<CommandInfo> command_table() {
  std::vector<CommandInfo> out;
  for (const Row& row : kCommands) {
    CommandInfo info{std::string(row.name), row.task, {}};
    for (std::size_t i = 0; i < row.key_count; ++i) info.keys.emplace_back(row.keys[i]);
    out.push_back(std::move(info));
  }
  return out;
}

// Returns false only for an unknown name or an empty body; true means the responder has been
// handled here or handed to a task.
bool invoke_handler(const AppHandle& app, const std::shared_ptr<const CommandBodies>& bodies, CommandCall& call) {
  const Row* row = find_command(call.name);
  if (!row || !row->registered(*bodies)) return false;
  // The name and the responder are copied first because the task path moves call away.
  const std::string name = call.name;
  const CommandResponder responder = call.responder;
  try {
    if (row->task) {
      // The call goes to its task unopened; nothing waits for the task.
      auto task = task_command(app.weak_core(), bodies, row, std::move(call));
      spawn_logged(app.runtime().get_executor(), "command " + name, std::move(task));
      return true;
    }
    std::shared_ptr<Messenger> m;
    // A stateless inline command runs even when no Messenger is managed.
    if (row->needs_state) {
      m = app.state<Messenger>();
      if (!m) {
        responder.reject(state_not_managed_text(name));
        return true;
      }
    }
    answer(responder, row->run_inline(*bodies, m.get(), call, *row));
  } catch (const std::exception& e) {
    log_failure(name, e.what());
    responder.reject(internal_error_text(name));
  } catch (...) {
    log_failure(name, "unknown exception");
    responder.reject(internal_error_text(name));
  }
  // Also reached after a caught exception, since the call was answered with an internal error.
  return true;
}

InvokeHandler command_handler(const AppHandle& app, std::shared_ptr<const CommandBodies> bodies) {
  // The shell is held only weakly; once it is gone, every call returns false.
  return [core = app.weak_core(), bodies = std::move(bodies)](CommandCall& call) {
    auto shell = core.lock();
    if (!shell) return false;
    return invoke_handler(AppHandle(std::move(shell)), bodies, call);
  };
}

}  // namespace sorvane
