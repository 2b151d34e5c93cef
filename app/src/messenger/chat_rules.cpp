/*
 * Reading rules for incoming wire messages: a table that names which handler owns each kind, plus
 * readers for addressing, timers, polls, chat bodies and receipt id lists. Each reader answers
 * none, zero or empty when the message is not an object or a field is missing or of the wrong
 * type, and it clips every text to its limit. Small text helpers build timer notices, notification
 * lines and titles, and check authorship and conversation before an edit or reaction is applied.
 */
#include "sorvane/app/messenger/chat_rules.h"

#include <algorithm>
#include <array>
#include <utility>

#include "sorvane/app/messenger/wire_message.h"

namespace sorvane {

namespace {

// The template count must match the entries; a new kind needs the count raised too, and more
// entries than the count fails to compile.
constexpr std::array<std::pair<std::string_view, KindOwner>, 32> kKinds{{
    {"text", KindOwner::Chat},       {"room", KindOwner::Chat},        {"wave", KindOwner::Chat},
    {"typing", KindOwner::Chat},     {"ack", KindOwner::Receipts},     {"read", KindOwner::Receipts},
    {"edit", KindOwner::Receipts},   {"del", KindOwner::Receipts},     {"react", KindOwner::Receipts},
    {"timer", KindOwner::Receipts},  {"file", KindOwner::Files},       {"fa", KindOwner::Files},
    {"fd", KindOwner::Files},        {"bp", KindOwner::Board},         {"bd", KindOwner::Board},
    {"bq", KindOwner::Board},        {"bx", KindOwner::Board},         {"chess", KindOwner::Games},
    {"table", KindOwner::Games},     {"imposter", KindOwner::Games},   {"prove", KindOwner::Badges},
    {"proof", KindOwner::Badges},    {"grant", KindOwner::Badges},     {"crl", KindOwner::Badges},
    {"carry", KindOwner::Extras},    {"find", KindOwner::Extras},      {"findok", KindOwner::Extras},
    {"findno", KindOwner::Extras},   {"findend", KindOwner::Extras},   {"gu", KindOwner::Groups},
    {"gl", KindOwner::Groups},       {"gua", KindOwner::Groups},
}};

// Here: a post in it may be edited or reacted to from any conversation.
constexpr std::string_view kHere = "#here";

// Blank means nothing is left after Unicode trimming.
bool blank(std::string_view text) { return trim_unicode(text).empty(); }

}  // namespace

// A linear scan returns the first name that matches; an unknown kind gives none.
std::optional<KindOwner> kind_owner(std::string_view kind) {
  for (const auto& [name, owner] : kKinds)
    if (name == kind) return owner;
  return std::nullopt;
}

std::optional<std::string> message_kind(const OrderedJson& message) {
  if (!message.is_object()) return std::nullopt;
  auto it = message.find("k");
  if (it == message.end() || !it->is_string()) return std::nullopt;
  const auto& k = it->get_ref<const std::string&>();
  // The length check of 2 to 8 comes before the table lookup; every kind in the table fits it, the
  // longest being the 8 characters of "imposter".
  if (k.size() < 2 || k.size() > 8 || !kind_owner(k)) return std::nullopt;
  return k;
}

Addressing read_addressing(const OrderedJson& message, std::string_view sender_id) {
  Addressing a;
  if (message.is_object()) {
    a.id = clip_chars(json_str_or_empty(message, "id"), kIdChars);
    a.g = clip_chars(json_str_or_empty(message, "g"), kGroupKeyChars);
  }
  // A group key gives the convo "g:" plus the key, so "abc" becomes "g:abc"; without one the convo
  // is the sender's id, and so it is for a message that is not an object.
  a.convo = a.g.empty() ? std::string(sender_id) : "g:" + a.g;
  return a;
}

std::int64_t read_timer_seconds(const OrderedJson& message) {
  if (!message.is_object()) return 0;
  auto it = message.find("x");
  if (it == message.end()) return 0;
  // A value that is not an integer reads as 0; the result is clamped to 0 through
  // kMaxTimerSeconds, so a negative timer turns it off.
  std::int64_t x = json_integer(*it).value_or(0);
  return std::clamp<std::int64_t>(x, 0, kMaxTimerSeconds);
}

std::optional<Poll> read_poll(const OrderedJson& message) {
  if (!message.is_object()) return std::nullopt;
  auto pl = message.find("pl");
  if (pl == message.end() || !pl->is_string()) return std::nullopt;
  // The poll travels as a JSON object encoded inside the string field pl.
  auto object = parse_json_object(pl->get_ref<const std::string&>());
  if (!object) return std::nullopt;

  Poll poll;
  poll.question = clip_chars(trim_unicode(json_str_or_empty(*object, "q")), kPollQuestionChars);
  auto o = object->find("o");
  if (o != object->end() && o->is_array()) {
    // The read limit counts raw elements, so entries skipped below still use up slots.
    const std::size_t n = std::min(o->size(), kPollElementsRead);
    for (std::size_t i = 0; i < n; ++i) {
      const auto& element = (*o)[i];
      if (!element.is_string()) continue;
      std::string option = clip_chars(trim_unicode(element.get_ref<const std::string&>()), kPollOptionChars);
      if (!option.empty()) poll.options.push_back(std::move(option));
    }
  }
  // Fails on an empty question or on fewer than kPollMinOptions usable options.
  if (poll.question.empty() || poll.options.size() < kPollMinOptions) return std::nullopt;
  return poll;
}

// Re-serialized from the cleaned poll, so the stored body holds only q and o.
std::string poll_body(const Poll& poll) {
  OrderedJson body = OrderedJson::object();
  body["q"] = poll.question;
  body["o"] = poll.options;
  return json_dump(body);
}

std::optional<ChatBody> read_chat_body(const OrderedJson& message, bool room) {
  if (!message.is_object()) return std::nullopt;
  const std::string b = json_str_or_empty(message, "b");
  ChatBody out;
  // A valid poll wins over a sticker handle, and a sticker wins over plain text; a poll that fails
  // to parse falls through to the other two.
  if (auto poll = read_poll(message)) {
    out.kind = "poll";
    out.body = poll_body(*poll);
    // `b` is already the sender's preview ("Poll: ..."); the line is built
    // from the question itself so it does not say "Poll:" twice.
    out.line = "Poll: " + clip_chars(poll->question, kPollNoticeChars);
  } else if (std::string sk = json_str_or_empty(message, "sk"); parse_sticker_handle(sk)) {
    // The stored sticker body is the handle, a tab, then the clipped caption.
    std::string caption = clip_chars(b, kStickerCaptionChars);
    out.kind = "sticker";
    out.body = sk + "\t" + caption;
    out.line = "Sent a sticker " + caption;
  } else {
    out.kind = room ? "room" : "text";
    out.body = clip_chars(b, room ? kRoomTextChars : kChatTextChars);
    out.line = out.body;
  }
  // Checked after clipping, so a text that is only white space is dropped.
  if (blank(out.body)) return std::nullopt;
  return out;
}

// The first post passes whenever now is at least kRoomSpacingMs, since last reads as 0 for a
// sender never seen.
bool room_post_passes(std::int64_t last, std::int64_t now) { return now - last >= kRoomSpacingMs; }

std::vector<std::string> receipt_ids(const OrderedJson& value) {
  std::vector<std::string> ids;
  if (!value.is_array()) return ids;
  // Only the first kReceiptElementsRead entries are looked at, and entries that are not strings
  // are skipped.
  const std::size_t n = std::min(value.size(), kReceiptElementsRead);
  for (std::size_t i = 0; i < n; ++i)
    if (value[i].is_string()) ids.push_back(value[i].get<std::string>());
  return ids;
}

// Picks the largest whole unit: 172800 gives "2 days" and 7200 "2 hours", while 5400 divides by
// neither and falls to minutes, giving 90.
std::string timer_text(std::int64_t seconds) {
  if (seconds == 0) return "turned off disappearing messages";
  if (seconds % 86'400 == 0)
    return "set messages to disappear after " + std::to_string(seconds / 86'400) + " day" +
           (seconds == 86'400 ? "" : "s");
  if (seconds % 3'600 == 0)
    return "set messages to disappear after " + std::to_string(seconds / 3'600) + " hour" +
           (seconds == 3'600 ? "" : "s");
  return "set messages to disappear after " + std::to_string(seconds / 60) + " minutes";
}

// The author check comes first; the conversation check is then the same as message_in_convo.
std::optional<Message> message_if_author(std::optional<Message> message, std::string_view sender,
                                         std::string_view convo) {
  if (!message || message->sender != sender) return std::nullopt;
  return message_in_convo(std::move(message), convo);
}

std::optional<Message> message_in_convo(std::optional<Message> message, std::string_view convo) {
  // A post in the Here room passes for any requested conversation.
  if (!message || (message->convo != convo && message->convo != kHere)) return std::nullopt;
  return message;
}

std::string owned_text(std::string_view flag, const Peer& sender, std::string_view line) {
  // Without a group key the line stands alone; in a group it is prefixed with the sender's name.
  if (flag.empty()) return std::string(line);
  return sender.name + ": " + std::string(line);
}

std::string notice_title(std::string_view title, const Peer& sender, std::string_view g) {
  // Accepted senders and every group message keep the given title; anyone else is marked as a
  // message request.
  if (sender.accepted || !g.empty()) return std::string(title);
  return sender.name + " (message request)";
}

}  // namespace sorvane
