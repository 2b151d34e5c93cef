#pragma once
// The window's commands on messages and conversations: sending a text or a
// sticker, waving, reacting (and voting), editing and deleting an own
// message, the typing notice and the conversation the window shows.
//
// Each is a task command body (commands.h): it runs on the runtime beside
// the other commands and the background tasks, takes the store or the live
// lock for one step at a time, never across an await, and answers JSON null
// whatever happened, also when a check stops it. What the window must see
// is stored and announced ("changed") before the first hand-over to the
// radio; the hand-overs follow one after another and their outcomes are not
// reported.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sorvane/app/commands/commands.h"

namespace sorvane {

// A typing notice goes out at most this often per conversation.
inline constexpr std::chrono::seconds kTypingSpacing{3};
// An own text may be edited this long after it was written (ms).
inline constexpr std::int64_t kEditWindowMs = 900'000;

// The person colours of the sticker tint, by the own colour index (its three
// low bits): six lower-case hexadecimal digits.
std::string_view tint_colour(std::int64_t colour_index);
// A sticker body tinted with the colour: "sor:pose" TAB emoji becomes
// "sor:pose@rrggbb" TAB emoji. A body without a tab, or whose handle already
// carries "@", stays as it is.
std::string tinted_sticker(std::string body, std::int64_t colour_index);

// send(convo, kind, body, replyTo): a text ("room" in Here) or, for kind
// "sticker", a sticker; the body trimmed and clipped (500 characters in
// Here, else 2,000). A conversation without a peers row, a group that is not
// active, an empty body or a refused sticker handle: nothing is stored or
// sent. Sending into a message request accepts the peer.
Task<Reply> send_command(std::shared_ptr<Messenger> m, std::string convo, std::string kind, std::string body,
                         std::optional<std::string> reply_to);
// wave(id): a wave row (never disappearing) to a stored peer, who is accepted.
Task<Reply> wave_command(std::shared_ptr<Messenger> m, std::string id);
// react(id, emoji): sets, replaces or (the same emoji, or none) takes back
// the own reaction or poll vote, and tells the conversation.
Task<Reply> react_command(std::shared_ptr<Messenger> m, std::string id, std::string emoji);
// edit(id, text): a new text for an own text or Here post at most 15
// minutes old, told to the conversation.
Task<Reply> edit_command(std::shared_ptr<Messenger> m, std::string id, std::string text);
// delete(id, everyone): an own message for everyone becomes "deleted" here
// and at the recipients; otherwise the row goes here only. A photo's, file's
// or voice note's file goes either way.
Task<Reply> delete_command(std::shared_ptr<Messenger> m, std::string id, bool everyone);
// typing(convo): one notice every 3 seconds at most, to the recipients in
// reach now; none in Here or with the preference "typing" off.
Task<Reply> typing_command(std::shared_ptr<Messenger> m, std::string convo);
// open_chat(id): the conversation the window shows (none: no conversation),
// marked read.
Task<Reply> open_chat_command(std::shared_ptr<Messenger> m, std::optional<std::string> id);

}  // namespace sorvane
