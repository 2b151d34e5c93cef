#pragma once
// Groups: who is in a group and who administers it. The admin's
// installation owns the truth (members, admin, version) and announces every
// change as a group card ("gu") to each member; a member that applies a card
// answers "gua"; a member that leaves tells the others with "gl". Each
// installation keeps its copy in the groups table and the group's display
// row in peers (name, emoji, colour, timer).
//
// Beyond the bare protocol, a leave is made to stick: a member that left
// keeps a left mark until the admin's card without it arrives, and treats
// any card that still lists it as stale (acknowledged, not applied, answered
// with "gl" again); the admin keeps the card it owes each leaver (the card
// without it) and serves it on contact, and in answer to the leave told
// again, until the leaver acknowledges it; an admin that left keeps a
// handover record and serves the card naming the new admin to every
// remaining member until each has acknowledged it (group_resend.h). All live
// in store_groups.h.
//
// Runs on the runtime; each store call takes the store lock for that call
// alone, and no lock is held while anything is sent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/app/messenger/chat_intake.h"
#include "sorvane/app/messenger/group_card.h"
#include "sorvane/app/store/store.h"
#include "sorvane/core/task.h"

namespace sorvane {

struct Messenger;

// Sends the card of the stored group as "gu", one message per recipient:
// the explicit recipients when given, else every member but oneself, then
// the extra ones (consecutive repeats dropped). Nothing without the group
// row or its display row. Members without usable keys are left out of the card.
Task<void> announce_group(Messenger& m, std::string group_id, std::vector<std::string> extra,
                          std::optional<std::vector<std::string>> explicit_recipients);

// Whether a "gu" carrying this card text, stamped `now` and sealed, is within
// what a receiver reads (kMaxEnvelopeText).
bool card_travels(std::string_view text, std::int64_t now);
// The card's text, with the members' names clipped (to 16, 8, 4, then no
// characters) and at last their emoji dropped, as far as it takes to travel.
// Ids, keys and everything else of the card stay whole. Pure.
std::string travelling_card_text(GroupCard card, std::int64_t now);

// "gua" for a card's version (g: the group id without "g:"), through send_json.
Task<void> send_group_ack(Messenger& m, std::string peer, std::string g, std::int64_t ver);

// The received kinds. The sender is a stored, unblocked peer.
Task<void> handle_group_card(Messenger& m, const Incoming& in);   // gu
void handle_group_ack(Messenger& m, const Incoming& in);          // gua
Task<void> handle_group_leave(Messenger& m, const Incoming& in);  // gl

// save_group (store.h) with the application's clock, which dates a new
// display row. The caller holds the store lock.
Result<void> save_group_now(Messenger& m, Db& db, std::string_view id, std::string_view name, std::string_view emoji,
                            std::int64_t color, std::string_view admin, const std::vector<std::string>& members,
                            std::int64_t ver, bool active);

// A local system line (kind sys, mine, read) in the conversation; no "changed".
bool add_system_line(Messenger& m, std::string_view convo, std::string_view text);

// The group, kept only when this installation is its admin and the peer is
// among its members.
std::optional<Group> group_if_member(std::optional<Group> group, const Messenger& m, std::string_view peer);

// The peer's stored name, or "someone".
std::string display_name(Messenger& m, std::string_view peer);

// Of the requested ids, in their order, those not yet in `members` (nor
// picked already) that have a peers row that is not blocked.
std::vector<std::string> add_to_group_picks(Messenger& m, const std::vector<std::string>& members,
                                            const std::vector<std::string>& requested);

// Leaves the group. An admin with other members hands the role to the first
// of them (version + 1, card to the remaining members, handover record) and
// sends no "gl"; anyone else sends "gl" to each remaining member and keeps a
// left mark. Either way the group is kept inactive with the remaining
// members, "You left the group" is written and "changed" called. False, with
// nothing changed or sent, when the group or its display row is missing or
// the group cannot be saved.
Task<bool> leave_group(Messenger& m, std::string group_id);

}  // namespace sorvane
