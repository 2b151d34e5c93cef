// The board between peers: the cache's save, the four board messages, the
// ids offered to a new neighbour, the tick's step and the snapshot section.
#include "sorvane/app/board/boardnet.h"

#include <algorithm>

#include "sorvane/app/messenger/contacts.h"
#include "sorvane/app/messenger/messenger.h"
#include "sorvane/app/messenger/sending.h"
#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/core/json_store.h"
#include "sorvane/core/log.h"

namespace sorvane {

// Does nothing while the board is not loaded. The dirty flag is cleared only after a write.
void save_board(Messenger& m, BoardState& state) {
  if (!state.board) return;
  save_json_plain(m.dir / kBoardFile, write_board(*state.board));
  state.dirty = false;
}

std::vector<std::string> blocked_peer_ids(Messenger& m) {
  std::vector<std::string> out;
  auto db = db_lock(m);
  for (Peer& p : all_peers(*db)) {
    if (p.blocked) out.push_back(std::move(p.id));
  }
  return out;
}

// A BpItem becomes a "bp" carrying the record text. A BxItem becomes a "bx" carrying the
// signature, with the id as the last field. Send results are ignored, so one failed send does not
// stop the rest.
Task<void> send_board_items(Messenger& m, std::vector<BoardItem> items) {
  for (BoardItem& item : items) {
    WireMessage message;
    std::uint64_t peer = 0;
    if (auto* bp = std::get_if<BpItem>(&item)) {
      message = new_message(m, "bp", bp->text, "");
      peer = bp->peer;
    } else {
      auto& bx = std::get<BxItem>(item);
      message = new_message(m, "bx", bx.sig, bx.id);
      peer = bx.peer;
    }
    (void)co_await seal_and_send(m, peer_id_text(peer), message, false);
  }
}

std::vector<WireRec> answer_board_query(Messenger& m, const OrderedJson& message) {
  auto board = lock_board(m);
  return board_query_answers(*board->board, read_ids(message));
}

// A deletion that was not applied gives no forwards and leaves the board unmarked. An applied one
// is marked here and written by the tick.
std::vector<BoardItem> apply_board_delete(Messenger& m, std::uint64_t sender, const OrderedJson& message,
                                          const std::vector<std::uint64_t>& linked) {
  auto board = lock_board(m);
  auto forwards = apply_deletion(*board->board, sender, read_deletion(message), linked);
  if (!forwards) return {};
  // Applied: the tick writes the board.
  board->dirty = true;
  return std::move(*forwards);
}

bool is_deleted(Messenger& m, const OrderedJson& message) {
  auto board = lock_board(m);
  return board->board->deleted.contains(read_deletion(message).id);
}

namespace {

Task<void> receive_bp(Messenger& m, std::uint64_t sender, const OrderedJson& message, std::int64_t now) {
  // Targets and blocked ids are gathered before the board lock is taken.
  const std::vector<std::uint64_t> targets = linked_peer_ids(m);
  const std::vector<std::string> blocked = blocked_peer_ids(m);
  std::variant<std::vector<BoardItem>, BoardRefusal> result;
  {
    auto board = lock_board(m);
    std::string body;
    // A missing or non-string body is passed on as "".
    if (auto b = message.find("b"); b != message.end() && b->is_string()) body = b->get<std::string>();
    result = accept_wire_record(*board->board, sender, body, now, targets, blocked);
    // A refused record changed nothing worth writing (at most expired
    // records went, which the sweep writes); a kept one waits for the tick.
    if (std::holds_alternative<std::vector<BoardItem>>(result)) board->dirty = true;
  }
  // A refusal is only logged at debug level. Nothing is forwarded.
  if (auto* refusal = std::get_if<BoardRefusal>(&result)) {
    logger(kBoardLog)->debug("board record from {} refused: {}", peer_id_text(sender), board_refusal_name(*refusal));
    co_return;
  }
  co_await send_board_items(m, std::move(std::get<std::vector<BoardItem>>(result)));
  m.ui->changed();
}

// Asks only for the offered ids not already held. When none are missing, no query is sent.
Task<void> receive_bd(Messenger& m, const std::string& sender, const OrderedJson& message) {
  std::vector<std::string> missing;
  {
    auto board = lock_board(m);
    missing = missing_ids(board->board->records, read_ids(message));
  }
  if (missing.empty()) co_return;
  WireMessage query = new_message(m, "bq", "", "");
  query["ids"] = ids_json(missing);
  (void)co_await seal_and_send(m, sender, query, false);
}

Task<void> receive_bq(Messenger& m, const std::string& sender, const OrderedJson& message) {
  // Each answer goes back as its own "bp" message.
  for (const WireRec& text : answer_board_query(m, message)) {
    WireMessage bp = new_message(m, "bp", text, "");
    (void)co_await seal_and_send(m, sender, bp, false);
  }
}

Task<void> receive_bx(Messenger& m, std::uint64_t sender, const OrderedJson& message) {
  const std::vector<std::uint64_t> targets = linked_peer_ids(m);
  std::vector<BoardItem> forwards = apply_board_delete(m, sender, message, targets);
  // Refreshes the window both when forwards result and when the id is already deleted.
  if (!forwards.empty() || is_deleted(m, message)) m.ui->changed();
  co_await send_board_items(m, std::move(forwards));
}

}  // namespace

Task<void> BoardNet::receive(Messenger& m, std::string sender, OrderedJson message) {
  const std::int64_t now = now_ms(m);
  // A sender whose id does not parse is ignored.
  auto sender_id = parse_peer_id(sender);
  if (!sender_id) co_return;
  // Replies go to the id as it is always written.
  const std::string to = peer_id_text(*sender_id);
  const std::string kind = json_str_or_empty(message, "k");
  if (kind == "bp") {
    co_await receive_bp(m, *sender_id, message, now);
  } else if (kind == "bd") {
    co_await receive_bd(m, to, message);
  } else if (kind == "bq") {
    co_await receive_bq(m, to, message);
  } else if (kind == "bx") {
    co_await receive_bx(m, *sender_id, message);
  }
}

// Returns the first kDigestIds ids in live_records order. It is empty while the board is not
// loaded.
std::vector<std::string> BoardNet::live_record_ids(const BoardState& state, std::int64_t now) {
  std::vector<std::string> ids;
  if (!state.board) return ids;
  for (const Rec* r : live_records(state.board->records, now)) {
    if (ids.size() == kDigestIds) break;
    ids.push_back(r->id);
  }
  return ids;
}

Task<void> BoardNet::tick(Messenger& m) {
  const std::int64_t now = now_ms(m);
  bool due = false;
  {
    auto state = m.board.lock();
    // Checking and stamping the time under one lock lets at most one sweep run per period. After a
    // sweep at t, the next waits for the first tick at or after t + kBoardSweepPeriod.
    if (now - state->last_board_expiry >= kBoardSweepPeriod) {
      state->last_board_expiry = now;
      due = true;
    }
  }
  bool swept = false;
  {
    // The sweep loads the board on the first tick; received records marked
    // dirty are written here, once, whether or not the sweep was due.
    auto state = due ? lock_board(m) : m.board.lock();
    if (due) swept = sweep_board(*state->board, now);
    // When the sweep was not due and the board is not loaded, save_board returns without writing.
    if (swept || state->dirty) save_board(m, *state);
  }
  if (swept) m.ui->changed();
  co_return;
}

OrderedJson BoardNet::snapshot(Messenger& m, const PeerMap& stored) {
  const std::int64_t now = now_ms(m);
  const std::string own = own_id_text(m);
  auto board = lock_board(m);
  // Only authors stored with the blocked flag are hidden. Unknown authors stay shown.
  auto hidden = [&](std::string_view author) {
    auto row = stored.find(std::string(author));
    return row != stored.end() && row->second.blocked;
  };
  return board_snapshot_json(board_view(*board->board, now, own, hidden));
}

}  // namespace sorvane
