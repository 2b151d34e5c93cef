#pragma once
// The intake of the link layer's events: cards heard (stored, then the badge
// exchange with their owner), sealed payloads addressed to this installation
// (file chunks to the media side, mesh messages to handle_message) and the
// radio status. MeshMessaging's handle_card and handle_payload run these.
//
// Two callers feed the intake at once: the event receiver and the tick (which
// replays payloads that came inside carried messages), one event each. So
// nothing here keeps state between its steps: every store read, the upsert,
// the badge section and the media section take their lock for one short step
// and hold none across an await. Every refusal is silent, except an envelope
// that does not open ("undecryptable packet from {}") and a card bundle the
// badge component refuses ("rejected credential from {}: {}").
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sorvane/app/messenger/live_state.h"
#include "sorvane/app/messenger/payload_checks.h"
#include "sorvane/app/store/store.h"
#include "sorvane/ble/radio.h"
#include "sorvane/core/bytes.h"
#include "sorvane/core/identity.h"
#include "sorvane/core/task.h"

namespace sorvane {

struct Messenger;

inline constexpr const char* kBadgesLog = "sorvane_desktop::badges";

// The badge exchange with the owner of a card just stored: its proven badge
// forgotten when the card carries no bundle or one the badge component
// refuses; a "prove" challenge for a bundle it accepts (one per serial and
// 30 s); the installed revocation lists when the card's `rh` differs from
// their digest (once per own digest and `rh`, again after kOfferLifetime),
// but for a list too large to arrive. The messages go out through send_json
// after the badges lock is released.
Task<void> badge_exchange(Messenger& m, const Identity& peer);

// Whether a "crl" message carrying this list text, sealed, is within what a
// receiver reads (kMaxEnvelopeText).
bool list_travels(std::string_view text, std::int64_t now);

// A version-4 UUID text (8-4-4-4-12 lower-case hex digits) of 16 random bytes.
std::string challenge_text(std::array<std::uint8_t, 16> bytes);

// Whether a chunk of `from` may be taken for this stored message at `now`: an
// incoming file, photo or voice note of that sender that has not expired.
bool takes_chunks(const Message& row, std::string_view from, std::int64_t now);

// A sealed file chunk ("y" first) and a sealed mesh message (anything else).
Task<void> take_chunk(Messenger& m, BleEvent::Message payload);
Task<void> take_envelope(Messenger& m, BleEvent::Message payload);

// The one entry of an opened mesh message from a stored, unblocked sender
// (defined with the chat kinds, chat_intake.h).
Task<void> handle_message(Messenger& m, Peer sender, WireMessage message);

}  // namespace sorvane
