// links: sorvane_app_command_args sorvane_app_json_write
// A page's command message ({"cmd":..,"args":..} or {"cmd":..,"raw":[..]})
// read by every argument reader, as the dispatcher reads a call: a reader
// either gives a value of its type or one of the three rejection texts, and
// a profile that reads is written back to a text that reads as the same
// profile. The JSON string writer of the window's records, fed the raw
// bytes, writes what the program's JSON dump writes.
#include <cstdlib>
#include <string>
#include <string_view>

#include "sorvane/app/commands/args.h"
#include "sorvane/app/messenger/json_write.h"

namespace {

using namespace sorvane;

bool rejection(const std::string& text, std::string_view key) {
  const std::string k(key);
  return text == "command fuzz missing required key " + k ||
         text == "command fuzz expected a value for key " + k + " but the IPC call used a bytes payload" ||
         text.starts_with("invalid args `" + k + "` for command `fuzz`: ");
}

template <class T>
void check(const Result<T>& r, std::string_view key) {
  if (!r && !rejection(r.error(), key)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::string written;
  append_json_string(written, text);
  if (written != json_dump(OrderedJson(std::string(text)))) std::abort();

  auto message = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded()) return 0;
  CommandCall call;
  call.name = "fuzz";
  if (message.is_object() && message.contains("raw")) {
    call.raw = std::vector<std::uint8_t>{};
    call.payload = nullptr;
  } else if (message.is_object() && message.contains("args")) {
    call.payload = message["args"];
  } else {
    call.payload = message;
  }

  for (std::string_view key : {"id", "secs", "me", "members", "replyTo", "args"}) {
    check(arg_string(call, key), key);
    check(arg_optional_string(call, key), key);
    check(arg_bool(call, key), key);
    check(arg_integer(call, key), key);
    check(arg_strings(call, key), key);
    check(arg_any(call, key), key);
    auto profile = arg_profile(call, key);
    check(profile, key);
    if (profile) {
      auto again = read_card_fields(card_fields_json(profile.value()));
      if (!again || !(*again == profile.value())) std::abort();
    }
  }
  return 0;
}
