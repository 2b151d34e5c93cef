#pragma once
// The window's group commands: create_group, add_to_group,
// remove_from_group, rename_group and leave_group. Only the admin of an
// active group adds, removes and renames; every member may leave. Each
// change stores the version it read plus one (a leave without a hand-over
// keeps it), writes a system line into the group's conversation, sends the
// group card to the members and calls "changed". A refused change answers
// null like a made one; only create_group answers something, the new id.
//
// Each runs as a task on the runtime. A change holds the group's key
// (Messenger::group_changes) from reading the group to saving it, so
// concurrent changes of one group, commands or received cards, are applied
// one after the other; the store lock is taken per step and nothing is sent
// while either is held.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sorvane/app/commands/commands.h"
#include "sorvane/core/random.h"

namespace sorvane {

// The colours a new group takes, as the signed 32-bit ARGB values stored in
// its display row.
inline constexpr std::array<std::int64_t, 6> kGroupColors = {
    -16743684,  // 0xFF0082FC
    -8626945,   // 0xFF7C5CFF
    -16729964,  // 0xFF00B894
    -34215,     // 0xFFFF7A59
    -1555565,   // 0xFFE84393
    -16734010,  // 0xFF00A8C6
};
// The colour of a random byte: its row modulo 6.
std::int64_t group_color(std::uint8_t byte);

// create_group drawing its colour byte from `random` (tests pass fixed bytes).
TaskBody<std::string, std::string, std::vector<std::string>> create_group_with(RandomFill random);

// name, emoji, members: the new group id, as a JSON string. The colour byte
// comes from the operating system's random source.
Task<Reply> create_group_command(std::shared_ptr<Messenger> m, std::string name, std::string emoji,
                                 std::vector<std::string> members);
// id, people
Task<Reply> add_to_group_command(std::shared_ptr<Messenger> m, std::string id, std::vector<std::string> people);
// id, member
Task<Reply> remove_from_group_command(std::shared_ptr<Messenger> m, std::string id, std::string member);
// id, name, emoji
Task<Reply> rename_group_command(std::shared_ptr<Messenger> m, std::string id, std::string name, std::string emoji);
// id
Task<Reply> leave_group_command(std::shared_ptr<Messenger> m, std::string id);

}  // namespace sorvane
