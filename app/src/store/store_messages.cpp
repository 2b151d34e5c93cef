#include <nlohmann/json.hpp>

#include <array>

#include "sorvane/app/store/store.h"
#include "store_internal.h"

namespace sorvane {

namespace {

using store_detail::finish_write;
using store_detail::for_each_listed_row;
using store_detail::for_each_row;
using store_detail::list_fault;
using store_detail::read_flag;
using store_detail::read_int;
using store_detail::read_optional_text;
using store_detail::read_text;
using store_detail::sql_failure;

// Accepts exactly one JSON object whose members are all strings, checking every
// member (also one a later duplicate replaces) before the later value wins.
class ReactionsSax final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit ReactionsSax(Reactions& out) : out_(out) {}

  bool null() override { return false; }
  bool boolean(bool) override { return false; }
  bool number_integer(number_integer_t) override { return false; }
  bool number_unsigned(number_unsigned_t) override { return false; }
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool binary(binary_t&) override { return false; }
  bool start_array(std::size_t) override { return false; }
  bool end_array() override { return false; }
  bool start_object(std::size_t) override {
    if (opened_) return false;
    opened_ = true;
    return true;
  }
  bool end_object() override { return true; }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool string(string_t& v) override {
    if (!opened_) return false;
    out_[key_] = std::move(v);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  Reactions& out_;
  std::string key_;
  bool opened_ = false;
};

constexpr std::array<const char*, 14> kMessageColumns = {
    "id",      "convo",     "sender",   "kind",  "body",         "ts",    "status",
    "mine",    "expires",   "reactions", "reply_to", "quote", "quote_author", "edited"};

using MessageColumns = std::array<int, 14>;

MessageColumns message_columns(const Stmt& row) {
  MessageColumns cols{};
  for (std::size_t i = 0; i < cols.size(); ++i) cols[i] = row.column_index(kMessageColumns[i]);
  return cols;
}

std::optional<Message> convert(const Stmt& row, const MessageColumns& c) {
  Message m;
  std::string reactions;
  if (!read_text(row, c[0], m.id) || !read_text(row, c[1], m.convo) ||
      !read_text(row, c[2], m.sender) || !read_text(row, c[3], m.kind) ||
      !read_text(row, c[4], m.body) || !read_int(row, c[5], m.ts) ||
      !read_int(row, c[6], m.status) || !read_flag(row, c[7], m.mine) ||
      !read_int(row, c[8], m.expires) || !read_text(row, c[9], reactions) ||
      !read_optional_text(row, c[10], m.reply_to) || !read_optional_text(row, c[11], m.quote) ||
      !read_optional_text(row, c[12], m.quote_author) || !read_flag(row, c[13], m.edited))
    return std::nullopt;
  m.reactions = parse_reactions(reactions);
  return m;
}

std::vector<Message> collect(Stmt& stmt) {
  std::vector<Message> out;
  const MessageColumns cols = message_columns(stmt);
  for_each_row(stmt, [&] {
    if (auto m = convert(stmt, cols)) out.push_back(std::move(*m));
  });
  return out;
}

std::optional<Message> single_message(Stmt& stmt) {
  if (stmt.step() != Stmt::Step::Row) return std::nullopt;
  return message_from_row(stmt);
}

}  // namespace

std::string reactions_text(const Reactions& reactions) {
  nlohmann::ordered_json obj = nlohmann::ordered_json::object();
  for (const auto& [who, emoji] : reactions) obj[who] = emoji;
  return obj.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Reactions parse_reactions(std::string_view text) {
  Reactions out;
  ReactionsSax sax(out);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text, &sax, nlohmann::json::input_format_t::json, true);
  } catch (const nlohmann::json::exception&) {
    ok = false;
  }
  if (!ok) out.clear();
  return out;
}

std::optional<Message> message_from_row(const Stmt& row) {
  return convert(row, message_columns(row));
}

std::vector<Message> query_messages(Stmt& stmt) { return collect(stmt); }

InsertOutcome insert_message_outcome(Db& db, const Message& m) {
  // Kept in the connection's cache: preparing it compiles the chat summary's
  // triggers too, which costs more than the insert itself.
  CachedStmt stmt = db.cached(
      "INSERT OR IGNORE INTO messages(id,convo,sender,kind,body,ts,status,mine,expires,reactions,"
      "reply_to,quote,quote_author,edited)"
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)");
  const bool bound = stmt && stmt->bind_text(1, m.id) && stmt->bind_text(2, m.convo) &&
                     stmt->bind_text(3, m.sender) && stmt->bind_text(4, m.kind) &&
                     stmt->bind_text(5, m.body) && stmt->bind_int(6, m.ts) &&
                     stmt->bind_int(7, m.status) && stmt->bind_int(8, m.mine ? 1 : 0) &&
                     stmt->bind_int(9, m.expires) &&
                     stmt->bind_text(10, reactions_text(m.reactions)) &&
                     stmt->bind_text_or_null(11, m.reply_to) &&
                     stmt->bind_text_or_null(12, m.quote) &&
                     stmt->bind_text_or_null(13, m.quote_author) &&
                     stmt->bind_int(14, m.edited ? 1 : 0);
  if (!bound || stmt->step() != Stmt::Step::Done) return InsertOutcome::Failed;
  if (db.changes() == 1) return InsertOutcome::Inserted;
  // OR IGNORE also swallows a refused row silently, so "nothing inserted" only
  // means "already stored" once the id is actually there.
  Stmt probe = db.prepare("SELECT 1 FROM messages WHERE id=?1");
  if (probe && probe.bind_text(1, m.id) && probe.step() == Stmt::Step::Row)
    return InsertOutcome::AlreadyStored;
  return InsertOutcome::Failed;
}

bool insert_message(Db& db, const Message& m) {
  return insert_message_outcome(db, m) == InsertOutcome::Inserted;
}

std::optional<Message> get_message(Db& db, std::string_view id) {
  Stmt stmt = db.prepare("SELECT * FROM messages WHERE id=?1");
  if (!stmt || !stmt.bind_text(1, id)) return std::nullopt;
  return single_message(stmt);
}

std::vector<Message> own_messages_since(Db& db, std::string_view convo, std::int64_t since) {
  Stmt stmt = db.prepare(
      "SELECT * FROM messages WHERE convo=?1 AND mine=1 AND ts>?2 AND kind IN "
      "('text','sticker','poll','image','file','voice') ORDER BY ts");
  if (!stmt || !stmt.bind_text(1, convo) || !stmt.bind_int(2, since))
    list_fault(db, "own messages");
  return collect(stmt);
}

std::vector<Message> unsent_messages(Db& db, std::string_view convo) {
  Stmt stmt = db.prepare(
      "SELECT * FROM messages WHERE convo=?1 AND mine=1 AND status<?2 AND kind IN "
      "('text','sticker','poll','wave') ORDER BY ts");
  if (!stmt || !stmt.bind_text(1, convo) || !stmt.bind_int(2, kStatusDelivered))
    list_fault(db, "unsent messages");
  return collect(stmt);
}

Result<void> raise_statuses(Db& db, const std::vector<std::string>& ids, std::int64_t status,
                            std::optional<std::string_view> convo) {
  const char* sql = convo ? "UPDATE messages SET status=?2 WHERE id=?1 AND mine=1 AND status<?2 "
                            "AND convo=?3"
                          : "UPDATE messages SET status=?2 WHERE id=?1 AND mine=1 AND status<?2";
  Result<void> first;
  for (const auto& id : ids) {
    // Cached, as the insert is: acknowledgements raise statuses one by one.
    CachedStmt stmt = db.cached(sql);
    const bool bound =
        stmt && stmt->bind_text(1, id) && stmt->bind_int(2, status) && (!convo || stmt->bind_text(3, *convo));
    auto done = stmt ? finish_write(db, *stmt, bound) : sql_failure(db);
    if (first && !done) first = std::move(done);
  }
  return first;
}

Result<void> mark_deleted(Db& db, std::string_view id) {
  Stmt stmt = db.prepare("UPDATE messages SET kind='deleted', body='', reactions='{}' WHERE id=?1");
  return finish_write(db, stmt, stmt && stmt.bind_text(1, id));
}

Result<void> edit_message(Db& db, std::string_view id, std::string_view body) {
  Stmt stmt =
      db.prepare("UPDATE messages SET body=?2, edited=1 WHERE id=?1 AND kind IN ('text','room')");
  return finish_write(db, stmt, stmt && stmt.bind_text(1, id) && stmt.bind_text(2, body));
}

Result<void> set_reaction(Db& db, std::string_view id, std::string_view who, std::string_view emoji) {
  std::optional<Message> m;
  {
    Stmt read = db.prepare("SELECT * FROM messages WHERE id=?1");
    if (!read || !read.bind_text(1, id)) return sql_failure(db);
    const Stmt::Step step = read.step();
    if (step == Stmt::Step::Error) return sql_failure(db);
    if (step == Stmt::Step::Done) return {};  // no such message: nothing to react to
    m = message_from_row(read);
    if (!m) return Error{"the message row cannot be read"};
  }
  Reactions& map = m->reactions;
  const auto it = map.find(std::string(who));
  if (emoji.empty() || (it != map.end() && it->second == emoji)) {
    if (it != map.end()) map.erase(it);
  } else {
    map[std::string(who)] = std::string(emoji);
  }
  Stmt stmt = db.prepare("UPDATE messages SET reactions=?2 WHERE id=?1");
  return finish_write(db, stmt, stmt && stmt.bind_text(1, id) && stmt.bind_text(2, reactions_text(map)));
}

std::vector<ChatSummary> chat_list(Db& db) {
  std::vector<ChatSummary> out;
  for_each_chat(db, [&](ChatSummary&& chat) { out.push_back(std::move(chat)); });
  return out;
}

void for_each_chat(Db& db, const std::function<void(ChatSummary&&)>& on_chat) {
  // One statement from the connection's cache (the window asks for a snapshot
  // after every change) over the summary alone, which the triggers keep with
  // a copy of each conversation's newest row: its cost follows the number of
  // conversations, not of stored messages. Equal times keep the order of the
  // conversation ids.
  CachedStmt list = db.cached(
      "SELECT convo AS chat, unread AS chat_unread, newest AS id, convo, sender, kind, body, newest_ts AS ts, status,\n"
      "mine, expires, reactions, reply_to, quote, quote_author, edited FROM chat_summary WHERE shown > 0\n"
      "ORDER BY last DESC, convo");
  if (!list) list_fault(db, "chat list");
  const MessageColumns cols = message_columns(*list);
  for_each_listed_row(db, *list, "chat list", [&] {
    ChatSummary s;
    if (!read_text(*list, 0, s.convo) || !read_int(*list, 1, s.unread)) return;
    s.last = convert(*list, cols);
    on_chat(std::move(s));
  });
}

bool holds_messages(Db& db) {
  Stmt stmt = db.prepare("SELECT EXISTS(SELECT 1 FROM messages)");
  if (!stmt) list_fault(db, "messages");
  switch (stmt.step()) {
    case Stmt::Step::Row:
      return stmt.column_int(0) != 0;
    case Stmt::Step::Done:
      return false;
    case Stmt::Step::Error:
      break;
  }
  throw db.last_error();
}

std::vector<std::string> unread_incoming_ids(Db& db, std::string_view convo) {
  Stmt stmt = db.prepare("SELECT id FROM messages WHERE convo=?1 AND mine=0 AND status=?2");
  if (!stmt || !stmt.bind_text(1, convo) || !stmt.bind_int(2, kStatusUnread))
    list_fault(db, "unread messages");
  std::vector<std::string> out;
  for_each_row(stmt, [&] {
    std::string id;
    if (read_text(stmt, 0, id)) out.push_back(std::move(id));
  });
  return out;
}

std::vector<std::string> read_incoming_ids(Db& db, std::string_view convo) {
  Stmt stmt = db.prepare("SELECT id FROM messages WHERE convo=?1 AND mine=0 AND status=?2 AND kind != 'sys'");
  if (!stmt || !stmt.bind_text(1, convo) || !stmt.bind_int(2, kStatusIncomingRead))
    list_fault(db, "read messages");
  std::vector<std::string> out;
  for_each_row(stmt, [&] {
    std::string id;
    if (read_text(stmt, 0, id)) out.push_back(std::move(id));
  });
  return out;
}

Result<std::int64_t> delete_expired_messages(Db& db, std::int64_t now) {
  Stmt stmt = db.prepare("DELETE FROM messages WHERE expires > 0 AND expires < ?1");
  if (auto done = finish_write(db, stmt, stmt && stmt.bind_int(1, now)); !done) return Error{done.error()};
  return db.changes();
}

Result<void> mark_incoming_read(Db& db, std::string_view convo) {
  Stmt stmt =
      db.prepare("UPDATE messages SET status=?3 WHERE convo=?1 AND mine=0 AND status=?2");
  return finish_write(db, stmt,
                      stmt && stmt.bind_text(1, convo) && stmt.bind_int(2, kStatusUnread) &&
                          stmt.bind_int(3, kStatusIncomingRead));
}

}  // namespace sorvane
