// links: sorvane_app_payload_checks
// The first look at a payload from the link layer, on arbitrary bytes taken
// both as a payload and as an opened plaintext: nothing crashes, a chunk is
// accepted only within its bounds and with both ids in place, an envelope
// only when short enough and addressed to the fixed own id (its fields those
// of the envelope's full reading), and an opened message only as an object.
#include <cstdlib>

#include "sorvane/app/messenger/payload_checks.h"
#include "sorvane/core/envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  constexpr std::uint64_t own = 0x0123456789abcdef;
  constexpr std::uint64_t origin = 0xfedcba9876543210;
  const ByteView bytes(data, size);

  if (chunk_addressed(bytes, own, origin) &&
      (size < kMinBinaryEnvelope || size > kMaxBinaryEnvelope || bytes[0] != kBinaryEnvelopeTag ||
       get_u64(data + 1) != origin || get_u64(data + 9) != own))
    std::abort();

  if (auto addressed = addressed_envelope(bytes, "0123456789abcdef")) {
    if (size > kMaxEnvelopeText) std::abort();
    // Kept as views or as a tree, the fields opening reads are the tree's.
    const EnvelopeFields fields = addressed->fields();
    if (fields.o != "0123456789abcdef") std::abort();
    auto tree = parse_json_value(as_text(bytes));
    if (!tree || !tree->is_object()) std::abort();
    const EnvelopeFields read = envelope_fields(*tree);
    if (fields.t != read.t || fields.f != read.f || fields.o != read.o || fields.e != read.e ||
        fields.i != read.i || fields.c != read.c || addressed->from != read.f.value_or(""))
      std::abort();
  }

  if (auto message = opened_object(bytes); message && !message->is_object()) std::abort();
  return 0;
}
