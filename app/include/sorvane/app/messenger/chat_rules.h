#pragma once
// The rules by which a received chat message is read, before anything is
// stored: which kinds exist and who handles each, the values every kind
// shares, the bodies of texts, Here posts, stickers and polls, the
// disappearing timer a peer sends, the ids of a read receipt, the words of a
// timer change and the lines of a notification.
//
// Pure functions of their arguments (times passed in); any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/app/store/store.h"
#include "sorvane/core/json_read.h"

namespace sorvane {

// Limits of what a peer sends, in characters (Unicode scalar values).
inline constexpr std::size_t kIdChars = 64;
inline constexpr std::size_t kGroupKeyChars = 16;
inline constexpr std::size_t kChatTextChars = 2000;
inline constexpr std::size_t kRoomTextChars = 500;
inline constexpr std::size_t kStickerCaptionChars = 8;
inline constexpr std::size_t kReactionChars = 8;
inline constexpr std::size_t kPollQuestionChars = 140;
inline constexpr std::size_t kPollOptionChars = 60;
inline constexpr std::size_t kPollNoticeChars = 150;
// Only the first elements of a poll's options and of a read receipt are looked at.
inline constexpr std::size_t kPollElementsRead = 6;
inline constexpr std::size_t kPollMinOptions = 2;
inline constexpr std::size_t kReceiptElementsRead = 500;

// The disappearing timer is at most seven days (seconds).
inline constexpr std::int64_t kMaxTimerSeconds = 604'800;
// A Here post lives one hour after it arrives; one sender's posts closer than
// 1,500 ms to the last one let through are dropped.
inline constexpr std::int64_t kRoomLifetimeMs = 3'600'000;
inline constexpr std::int64_t kRoomSpacingMs = 1'500;

// Who handles a kind of the mesh.
enum class KindOwner {
  Chat,      // text, room, wave, typing
  Receipts,  // ack, read, edit, del, react, timer
  Files,     // file, fa, fd
  Board,     // bp, bd, bq, bx
  Games,     // chess, table, imposter
  Badges,    // prove, proof, grant, crl
  Extras,    // carry, find, findok, findno, findend
  Groups,    // gu, gl, gua
};

// The owner of one of the 32 kinds, compared byte for byte; none for anything else.
std::optional<KindOwner> kind_owner(std::string_view kind);
// `k` when it is a string of 2 to 8 bytes naming a known kind; else none.
std::optional<std::string> message_kind(const OrderedJson& message);

// The values every kind shares.
struct Addressing {
  std::string id;     // `id`, clipped to 64 characters; empty when missing or not a string
  std::string g;      // `g`, clipped to 16 characters; empty likewise
  std::string convo;  // "g:" and g, or the sender's id when g is empty
};
Addressing read_addressing(const OrderedJson& message, std::string_view sender_id);

// `x` in seconds: a JSON integer only (floats, strings and integers beyond
// the signed 64-bit range read as absent), absent or negative giving 0, more
// than seven days giving seven days.
std::int64_t read_timer_seconds(const OrderedJson& message);

struct Poll {
  std::string question;
  std::vector<std::string> options;
  bool operator==(const Poll&) const = default;
};
// The poll under `pl` (a string holding a JSON object): the question trimmed
// and clipped, the strings among the first six options trimmed and clipped,
// the empty ones left out. None unless the question is not empty and two
// options remain.
std::optional<Poll> read_poll(const OrderedJson& message);
// The stored form: {"q":...,"o":[...]} in compact JSON.
std::string poll_body(const Poll& poll);

// What a "text" or "room" message stores and the line that announces it.
struct ChatBody {
  std::string kind;  // "poll", "sticker", or "text" / "room"
  std::string body;
  std::string line;  // the notification's line
};
// Kind and body of a chat message (room: a Here post, 500 characters, else
// 2,000); none when the body is blank. A valid poll wins over a sticker,
// which wins over plain text.
std::optional<ChatBody> read_chat_body(const OrderedJson& message, bool room);

// The flood rule of Here: whether a post at `now` passes when the sender's
// last post let through was at `last` (0: none).
bool room_post_passes(std::int64_t last, std::int64_t now);

// The strings among the first 500 elements of an array, whole; empty for
// anything but an array.
std::vector<std::string> receipt_ids(const OrderedJson& value);

// The words of a timer change, after the name of who made it ("You" or a
// peer's name); seconds from 0 to seven days.
std::string timer_text(std::int64_t seconds);

// A stored message kept only when the sender wrote it in this conversation
// (or in Here).
std::optional<Message> message_if_author(std::optional<Message> message, std::string_view sender,
                                         std::string_view convo);
// A stored message kept only when it belongs to this conversation (or to Here).
std::optional<Message> message_in_convo(std::optional<Message> message, std::string_view convo);

// The body of a chat notification: in a group (flag not empty), the sender's
// name, ": " and the line; otherwise the line.
std::string owned_text(std::string_view flag, const Peer& sender, std::string_view line);
// The title of a chat notification: the conversation's title for an accepted
// sender or a group, else "{name} (message request)".
std::string notice_title(std::string_view title, const Peer& sender, std::string_view g);

}  // namespace sorvane
