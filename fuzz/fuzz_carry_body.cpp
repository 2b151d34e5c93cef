// links: sorvane_app_carry_body
// The body of a received carry message on arbitrary bytes: what it accepts
// stays within the carrier's limits and reads back the same once written.
#include <cstdlib>
#include <string>

#include "sorvane/app/extras/carry_body.h"
#include "sorvane/core/json_read.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  auto body = read_carry_body(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!body) return 0;
  check(is_lower_hex(body->d, 16));
  check(body->packet.size() <= kCarryPacketBytes);
  auto again = read_carry_body(carry_body_text(body->d, body->x, body->packet));
  check(again && again->d == body->d && again->x == body->x && again->packet == body->packet);
  check(carry_id(body->packet).size() == 24);
  return 0;
}
