/*
 * Test helpers that build the sealed payloads one mesh node would send to another, and read back
 * what a node sent. The sealing helpers throw std::logic_error when sealing fails, so a test stops
 * at once instead of carrying an empty payload. sent_messages walks the radio's record of node a's
 * sends, keeps those addressed to b, opens each with b's keys and parses it as JSON. outbox adds
 * whatever is still queued for b in a's live state.
 */
#include "sorvane/testing/sealed_payloads.h"

#include <stdexcept>

#include "sorvane/core/envelope.h"
#include "sorvane/core/json_read.h"
#include "sorvane/core/transfer.h"
#include "sorvane/testing/identities.h"

namespace sorvane {

Bytes seal_text_for(const OwnKeys& from, const Identity& to, std::string_view plaintext) {
  // An empty result becomes an exception, so the bytes are only built from an envelope that was
  // actually sealed.
  auto envelope = seal_json(from, to, as_bytes(plaintext));
  if (!envelope) throw std::logic_error("sealing failed");
  return to_bytes(*envelope);
}

Bytes seal_for(const OwnKeys& from, const Identity& to, const OrderedJson& value) {
  // The value is dumped to text first, so both seal_for overloads share one sealing path.
  return seal_text_for(from, to, json_dump(value));
}

Bytes seal_chunk_for(const OwnKeys& from, const Identity& to, std::string_view fid, std::uint32_t index,
                     ByteView data) {
  // The file id and index are framed together with the data before sealing, so a receiver sees
  // them only after opening the chunk.
  auto sealed = seal_binary(from, to, encode_chunk(fid, index, data));
  if (!sealed) throw std::logic_error("sealing failed");
  return *sealed;
}

Bytes seal_for(AppMesh& mesh, std::size_t a, std::size_t b, const OrderedJson& value) {
  // Node a seals with its own keys, addressed to the public identity derived from node b's keys.
  return seal_for(mesh[a].own_identity, identity_of(mesh[b].own_identity), value);
}

BleEvent payload_event(Bytes payload, std::uint64_t origin, std::uint8_t hops) {
  return BleEvent{BleEvent::Message{std::move(payload), origin, hops}};
}

void take_event(AppMesh& mesh, std::size_t node, BleEvent event) {
  auto m = mesh.messenger(node);
  mesh.run(m->features.messaging->handle_ble_event(*m, std::move(event)));
}

std::vector<OrderedJson> sent_messages(AppMesh& mesh, std::size_t a, std::size_t b) {
  const Identity sender = identity_of(mesh[a].own_identity);
  std::vector<OrderedJson> out;
  for (const auto& sent : mesh.radio().sent(mesh.id(a))) {
    // Sends to other nodes, payloads that are not a JSON envelope, ones b cannot open, and
    // plaintexts that are not JSON are all skipped silently, so the result holds only messages b
    // could read.
    if (sent.destination != mesh.id(b)) continue;
    auto envelope = parse_json_object(as_text(sent.payload));
    if (!envelope) continue;
    auto plaintext = open_json(mesh[b].own_identity, sender, *envelope);
    if (!plaintext) continue;
    if (auto value = parse_json_value(as_text(*plaintext))) out.push_back(std::move(*value));
  }
  return out;
}

std::vector<OrderedJson> outbox(AppMesh& mesh, std::size_t a, std::size_t b) {
  std::vector<OrderedJson> out = sent_messages(mesh, a, b);
  // The live lock is held for the rest of the call, and queued messages go after the sent ones, so
  // the result lists sent messages first, then queued ones.
  auto live = live_lock(mesh[a]);
  if (auto queue = live->send_queue.find(mesh.id_text(b)); queue != live->send_queue.end())
    for (const auto& message : queue->second) out.push_back(OrderedJson(message));
  return out;
}

}  // namespace sorvane
