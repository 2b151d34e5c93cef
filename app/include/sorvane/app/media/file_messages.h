#pragma once
// What a received file message (kind "file") announces: the file's metadata,
// the kind of message it becomes, when that message expires and what it
// replies to. Pure and free of the runtime: any thread, and the fuzz target
// of received file messages links it alone.
#include <cstdint>
#include <optional>
#include <string>

#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/core/meta.h"

namespace sorvane {

// A sender's disappearing timer counts for at most seven days.
inline constexpr std::int64_t kMaxFileTimerSeconds = 604'800;

struct FileAnnouncement {
  Meta meta;
  std::string kind;          // "image", "voice" or "file"
  std::int64_t expires = 0;  // Unix ms; 0: never
  std::optional<ReplyFields> reply;
};

// None when `b` (a text; anything else reads as empty) is no file metadata.
// `im` 1 makes a photo, else `vo` 1 a voice note, else a file; `x` of 1 or
// more seconds (at most seven days) expires the message that long after
// `now`. Numbers are read leniently: 1.7 and "1" count as 1.
std::optional<FileAnnouncement> read_file_message(const OrderedJson& message, std::int64_t now);

}  // namespace sorvane
