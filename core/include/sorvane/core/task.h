#pragma once
// Tasks on the Asio runtime. Every coroutine of ours returns Task<T>. A task
// that nobody awaits is started with spawn_logged, never with a bare
// co_spawn(..., detached): its end is never silent, because an exception that
// leaves it is logged with the task's name (logger sorvane_tasks).
//
// A task that races operations (the awaitable operators || and &&, parallel
// groups) runs on a strand: on a multi-threaded executor the losing branch's
// cancellation would run at the same time as the winner.
//
// A detached task must own, or share ownership of, everything it touches:
// nothing outside it waits for its end. Pass shared pointers and values, never
// references or a bare `this`; a function object's captures live as long as
// the task.
#include <exception>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

namespace sorvane {

template <class T>
using Task = boost::asio::awaitable<T>;

// How a task nobody awaits ended: nothing for a normal end, a cancellation
// at debug level, any other exception at error level with its text.
void log_task_end(const std::string& name, std::exception_ptr error);

// Starts `task` (a Task<void>, or a function object returning one) on the
// executor without waiting for it.
template <class Executor, class T>
void spawn_logged(const Executor& ex, std::string name, T&& task) {
  boost::asio::co_spawn(ex, std::forward<T>(task),
                        [name = std::move(name)](std::exception_ptr error) { log_task_end(name, error); });
}

}  // namespace sorvane
