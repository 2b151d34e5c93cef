#pragma once
// Sending again what a group member has not acknowledged, one peer at a
// time: the 30-second sweep for every reachable peer (spaced), and the
// contact duties for a peer just come into reach (forced: no spacing).
//
//   resend_group_cards     the current card of each group this installation
//                          administers, to a member without an acknowledgement
//                          of that version; the card of a handover to a
//                          remaining member that lacks it; the card owed to
//                          a member that left (the one without it) until it
//                          acknowledges one; on contact (forced)
//                          also "gl" again to the admin of a group left while
//                          its admin had not yet taken the leave in;
//   resend_group_messages  own group messages of the last 24 hours that the
//                          member has not acknowledged (media through the
//                          media holder, to this one peer).
//
// Each attempt is recorded in the live state's group_resend_at before it is
// made, whatever comes of it. Locks are taken one at a time, never across a send.
#include <cstdint>
#include <string>

#include "sorvane/core/task.h"

namespace sorvane {

struct Messenger;

// Least time between two resends of a card to one member (ms).
inline constexpr std::int64_t kCardResendGapMs = 30'000;
// Least time between two resends of a message to one member, and between a
// message's own time and its first resend (ms).
inline constexpr std::int64_t kMessageResendGapMs = 20'000;
// Messages older than this are not resent (ms).
inline constexpr std::int64_t kGroupResendAgeMs = 86'400'000;

Task<void> resend_group_cards(Messenger& m, std::string peer, bool force);
Task<void> resend_group_messages(Messenger& m, std::string peer, bool force);

}  // namespace sorvane
