// links: sorvane_envelope sorvane_testing
// Random bytes never pass an envelope's authentication tag, so the openers'
// work behind it goes unfuzzed by the targets that feed them raw envelopes.
// Here the input is the plaintext: sealed with fixed key sets in both forms,
// then opened by the recipient, it must come back exactly; opened by anyone
// else, or claimed by another sender, it must not open.
#include <cstdlib>

#include "sorvane/core/envelope.h"
#include "sorvane/testing/identities.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  static const OwnKeys sender = seeded_keys(1);
  static const OwnKeys recipient = seeded_keys(2);
  static const OwnKeys stranger = seeded_keys(3);
  static const Identity sender_id = identity_of(sender);
  static const Identity recipient_id = identity_of(recipient);
  static const Identity stranger_id = identity_of(stranger);
  const ByteView plain(data, size);

  if (size <= kMaxBinaryPlaintext) {
    auto sealed = seal_binary(sender, recipient_id, plain);
    if (!sealed || sealed->size() != size + kMinBinaryEnvelope) std::abort();
    auto opened = open_binary(recipient, sender_id, *sealed);
    if (!opened || *opened != Bytes(plain.begin(), plain.end())) std::abort();
    if (open_binary(stranger, sender_id, *sealed) || open_binary(recipient, stranger_id, *sealed)) std::abort();
  }
  if (size <= kMaxJsonPlaintext) {
    auto sealed = seal_json(sender, recipient_id, plain);
    if (!sealed) std::abort();
    auto envelope = parse_json_value(*sealed);
    if (!envelope) std::abort();
    auto opened = open_json(recipient, sender_id, *envelope);
    if (!opened || *opened != Bytes(plain.begin(), plain.end())) std::abort();
    if (open_json(stranger, sender_id, *envelope) || open_json(recipient, stranger_id, *envelope)) std::abort();
  }
  return 0;
}
