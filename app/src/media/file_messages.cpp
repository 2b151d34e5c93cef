/*
 * Reads a received file message: its meta from member "b", its kind from the "im" and "vo" flags,
 * an expiry and the reply fields; unreadable meta gives none.
 */
#include "sorvane/app/media/file_messages.h"

#include <algorithm>

namespace sorvane {

std::optional<FileAnnouncement> read_file_message(const OrderedJson& message, std::int64_t now) {
  auto meta = read_meta(json_str_or_empty(message, "b"));
  if (!meta) return std::nullopt;
  FileAnnouncement out;
  out.meta = std::move(*meta);
  if (json_i64(message, "im") == 1) out.kind = "image";
  else if (json_i64(message, "vo") == 1) out.kind = "voice";
  else out.kind = "file";
  // A timer in seconds, capped at kMaxFileTimerSeconds: x = 30 gives now + 30000; below 1 sets no
  // expiry.
  if (const std::int64_t x = json_i64(message, "x"); x >= 1)
    out.expires = now + 1000 * std::min(x, kMaxFileTimerSeconds);
  out.reply = reply_fields(message);
  return out;
}

}  // namespace sorvane
