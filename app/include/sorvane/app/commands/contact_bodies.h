#pragma once
// The window's commands on one contact: accepting a message request and
// setting the disappearing-message timer of a chat. Task command bodies
// (commands.h) with the same rules as those of send_bodies.h: one lock at a
// time, none across an await, JSON null in every case.
#include <cstdint>
#include <memory>
#include <string>

#include "sorvane/app/commands/commands.h"

namespace sorvane {

// The timer a request of `secs` seconds sets: 0 (off) to seven days.
std::int64_t clamped_timer(std::int64_t secs);

// accept(id): the peer becomes an accepted contact and its chat is marked
// read (with a read receipt when they are due).
Task<Reply> accept_command(std::shared_ptr<Messenger> m, std::string id);
// set_timer(id, secs): stores the clamped timer, writes "You " and its words
// into the chat, and tells the peer once (never queued).
Task<Reply> set_timer_command(std::shared_ptr<Messenger> m, std::string id, std::int64_t secs);

}  // namespace sorvane
