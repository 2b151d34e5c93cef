// links: sorvane_sim_wire
// The air's signal file, which any process of the user may write: every line
// kept has two names by the node-name rule and a value in range, and writing
// the kept lines out again reads back as the same lines.
#include <cstdlib>
#include <string>

#include "sorvane/sim/sim_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  const auto lines = parse_signal_file(std::string_view(reinterpret_cast<const char*>(data), size));
  std::string again;
  for (const auto& l : lines) {
    if (!valid_node_name(l.a) || !valid_node_name(l.b)) std::abort();
    if (l.value && (*l.value < kSimMinRssi || *l.value > kSimMaxRssi)) std::abort();
    again += l.a + ' ' + l.b + ' ' + (l.value ? std::to_string(*l.value) : std::string("none")) + '\n';
  }
  const auto reread = parse_signal_file(again);
  if (reread.size() != lines.size()) std::abort();
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (reread[i].a != lines[i].a || reread[i].b != lines[i].b || reread[i].value != lines[i].value) std::abort();
  return 0;
}
