#pragma once
// The first look at a sealed payload from the link layer, before any key or
// store is touched: is it sized and addressed to be a file chunk or a mesh
// message for this installation, and is an opened message a JSON object.
// Pure; any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sorvane/core/bytes.h"
#include "sorvane/core/envelope.h"
#include "sorvane/core/json_read.h"

namespace sorvane {

// A sealed mesh message longer than this is dropped unread.
inline constexpr std::size_t kMaxEnvelopeText = 16'384;

// Whether a payload may be a file chunk for `own`, sealed by `origin` itself:
// "y" first, 77 to 65,536 bytes, recipient field `own`, sender field `origin`.
bool chunk_addressed(ByteView payload, std::uint64_t own, std::uint64_t origin);

// A mesh message's envelope addressed to this installation, and who it names
// as its sender (`f` when a string, else "").
//
// An envelope whose members are all plain strings (every one sealed by this
// program) is kept as views into the payload, which must outlive it: the
// tree of such an envelope is only ever looked up in, and building it copied
// the whole ciphertext. Any other envelope is kept as its tree.
struct AddressedEnvelope {
  std::optional<PlainMembers> members;
  OrderedJson envelope;  // when there are no members
  std::string from;

  // What opening reads, from whichever of the two is kept.
  EnvelopeFields fields() const;
};
// None when the payload is longer than 16,384 bytes, is not JSON, or its `o`
// is not the string `own_id`.
std::optional<AddressedEnvelope> addressed_envelope(ByteView payload, std::string_view own_id);

// The opened plaintext as a JSON object; none for anything else.
std::optional<OrderedJson> opened_object(ByteView plaintext);

}  // namespace sorvane
