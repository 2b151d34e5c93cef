// links: sorvane_app_chat_rules
// The readers of a received chat message on arbitrary bytes: its kind, id,
// group and conversation, the timer, the body of a text, Here post, sticker
// or poll, and the ids of a read receipt. Each stays within its limits.
#include <cstdlib>
#include <string>

#include "sorvane/app/messenger/chat_rules.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  auto message = parse_json_object(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!message) return 0;

  if (auto kind = message_kind(*message)) check(kind->size() >= 2 && kind->size() <= 8 && kind_owner(*kind));
  const Addressing at = read_addressing(*message, "00000000000000aa");
  check(count_scalars(at.id) <= kIdChars && count_scalars(at.g) <= kGroupKeyChars);
  check(at.g.empty() ? at.convo == "00000000000000aa" : at.convo == "g:" + at.g);

  const std::int64_t x = read_timer_seconds(*message);
  check(x >= 0 && x <= kMaxTimerSeconds);

  if (auto poll = read_poll(*message)) {
    check(!poll->question.empty() && count_scalars(poll->question) <= kPollQuestionChars);
    check(poll->options.size() >= kPollMinOptions && poll->options.size() <= kPollElementsRead);
    for (const auto& option : poll->options) check(!option.empty() && count_scalars(option) <= kPollOptionChars);
    check(parse_json_object(poll_body(*poll)).has_value());
  }
  for (bool room : {false, true}) {
    auto body = read_chat_body(*message, room);
    if (!body) continue;
    check(!is_all_white_space(body->body));
    if (body->kind == "text" || body->kind == "room")
      check(count_scalars(body->body) <= (room ? kRoomTextChars : kChatTextChars) && body->line == body->body);
    else if (body->kind == "sticker")
      check(body->body.starts_with("sor:") && body->body.find('\t') != std::string::npos);
    else
      check(body->kind == "poll" && body->line.starts_with("Poll: "));
  }
  if (auto r = message->find("r"); r != message->end()) check(receipt_ids(*r).size() <= kReceiptElementsRead);
  return 0;
}
