#pragma once
// Sealed payloads as one peer's radio hands them to another, for tests of
// the intake and of every message kind: any JSON value (objects or not) or
// any text sealed with A's keys for B, file chunks in the binary form, and
// the reverse: the messages a node handed its radio for a peer, opened with
// that peer's keys.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "sorvane/app/messenger/live_state.h"
#include "sorvane/ble/radio.h"
#include "sorvane/core/bytes.h"
#include "sorvane/core/identity.h"
#include "sorvane/testing/app_mesh.h"

namespace sorvane {

// The envelope text of the plaintext sealed by `from` for `to`.
Bytes seal_text_for(const OwnKeys& from, const Identity& to, std::string_view plaintext);
// The same with a JSON value's compact text as the plaintext.
Bytes seal_for(const OwnKeys& from, const Identity& to, const OrderedJson& value);
// A file chunk (fid, index, data) in the binary form.
Bytes seal_chunk_for(const OwnKeys& from, const Identity& to, std::string_view fid, std::uint32_t index,
                     ByteView data);

// In a mesh: node a's keys, node b's identity as b would hold it.
Bytes seal_for(AppMesh& mesh, std::size_t a, std::size_t b, const OrderedJson& value);
// The payload event the link layer gives b for a payload from `origin`.
BleEvent payload_event(Bytes payload, std::uint64_t origin, std::uint8_t hops = 1);

// Hands one event to a node's intake and waits for it to be handled.
void take_event(AppMesh& mesh, std::size_t node, BleEvent event);

// The mesh messages node a handed its radio for node b, in order, opened with
// b's keys; payloads that are no envelope of a for b are left out.
std::vector<OrderedJson> sent_messages(AppMesh& mesh, std::size_t a, std::size_t b);
// Everything a gave send_json for b: sent_messages, then what waits in a's
// send queue for b.
std::vector<OrderedJson> outbox(AppMesh& mesh, std::size_t a, std::size_t b);

}  // namespace sorvane
