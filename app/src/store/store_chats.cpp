// The per-conversation summary behind the chat list.
//
// Reading the list from the messages themselves costs a pass over every
// stored row, which the window pays on each refresh. The summary keeps, per
// conversation, what that pass would answer, and triggers on the messages
// table keep it in the same transaction as every change to a row: whatever
// writes the table (the store's writers, clearing a chat, expiry, erasing
// everything, even an older build of the program) keeps it true.
#include <string>

#include "sorvane/app/store/store.h"
#include "store_internal.h"

namespace sorvane::store_detail {

namespace {

// What the list counts of a row `r` ("new" or "old"): every row but incoming
// system lines is shown; shown incoming rows at kStatusUnread are unread.
std::string shown(const std::string& r) { return "(" + r + ".kind != 'sys' OR " + r + ".mine = 1)"; }

std::string unread(const std::string& r) {
  return "(" + r + ".mine = 0 AND " + r + ".status = " + std::to_string(kStatusUnread) + " AND " + r +
         ".kind != 'sys')";
}

// Whether row r is at least as new as the conversation's newest row: later,
// or as late and inserted later (the order a descending walk of
// messages_convo gives).
std::string newer(const std::string& r) {
  return "(" + r + ".ts > newest_ts OR (" + r + ".ts = newest_ts AND " + r +
         ".rowid >= (SELECT rowid FROM messages WHERE id = chat_summary.newest)))";
}

// The columns of the newest row that the summary holds a copy of, beside
// its id (`newest`), time (`newest_ts`) and conversation: with them the list
// reads the summary alone, never the messages table.
constexpr const char* kCopied[] = {"sender",    "kind",     "body",  "status", "mine",         "expires",
                                   "reactions", "reply_to", "quote", "quote_author", "edited"};

std::string copied_list() {
  std::string out;
  for (const char* c : kCopied) out += std::string(out.empty() ? "" : ", ") + c;
  return out;
}

// The copy taken from row r.
std::string copy_from(const std::string& r) {
  std::string out;
  for (const char* c : kCopied) out += std::string(out.empty() ? "" : ", ") + c + " = " + r + "." + c;
  return out;
}

// The conversation's newest row looked up again, with its copy.
std::string newest_again(const std::string& convo) {
  return "(newest, newest_ts, " + copied_list() + ") = (SELECT id, ts, " + copied_list() +
         " FROM messages WHERE convo = " + convo + " ORDER BY ts DESC, rowid DESC LIMIT 1)";
}

// Row r counted into its conversation's summary (made when missing).
std::string add(const std::string& r) {
  return "INSERT INTO chat_summary(convo, shown, last, unread, newest, newest_ts) SELECT " + r + ".convo, 0, NULL, 0, " +
         r + ".id, " + r + ".ts WHERE NOT EXISTS (SELECT 1 FROM chat_summary WHERE convo = " + r + ".convo);\n" +
         "UPDATE chat_summary SET shown = shown + " + shown(r) + ", unread = unread + " + unread(r) +
         ", last = CASE WHEN " + shown(r) + " AND (last IS NULL OR " + r + ".ts > last) THEN " + r +
         ".ts ELSE last END, newest = CASE WHEN " + newer(r) + " THEN " + r + ".id ELSE newest END, newest_ts = CASE WHEN " +
         newer(r) + " THEN " + r + ".ts ELSE newest_ts END WHERE convo = " + r + ".convo;\n" +
         "UPDATE chat_summary SET " + copy_from(r) + " WHERE convo = " + r + ".convo AND newest IS " + r + ".id;\n";
}

// Row r taken out of its conversation's summary; the newest times are looked
// up again (through the indexes, never a scan) only when r held them, and a
// conversation left without rows loses its summary.
std::string remove(const std::string& r) {
  return "UPDATE chat_summary SET shown = shown - " + shown(r) + ", unread = unread - " + unread(r) +
         ", last = CASE WHEN " + shown(r) + " AND " + r +
         ".ts >= last THEN (SELECT MAX(ts) FROM messages WHERE convo = " + r +
         ".convo AND (kind != 'sys' OR mine=1)) ELSE last END WHERE convo = " + r + ".convo;\n" +
         "UPDATE chat_summary SET " + newest_again(r + ".convo") + " WHERE convo = " + r + ".convo AND newest IS " + r +
         ".id;\n" + "DELETE FROM chat_summary WHERE convo = " + r +
         ".convo AND NOT EXISTS (SELECT 1 FROM messages WHERE convo = " + r + ".convo);\n";
}

// A change that leaves the row where it was (same id, conversation, time,
// kind and direction) moves only its unread count (and its copy's status).
constexpr const char* kSamePlace =
    "old.id IS new.id AND old.convo IS new.convo AND old.ts IS new.ts AND old.kind IS new.kind AND old.mine IS new.mine";

std::string schema() {
  return std::string(
             // last: the newest time among shown rows (what the list is ordered
             // by), NULL when there is none; newest: the id and time of the
             // newest row of any kind (the one the list shows), followed by
             // its copy, each column typed as in messages so that it keeps
             // the stored value as it is.
             "CREATE TABLE chat_summary("
             "convo TEXT PRIMARY KEY,"
             "shown INTEGER NOT NULL,"
             "last INTEGER,"
             "unread INTEGER NOT NULL,"
             "newest TEXT,"
             "newest_ts INTEGER,"
             "sender TEXT,"
             "kind TEXT,"
             "body TEXT,"
             "status INTEGER,"
             "mine INTEGER,"
             "expires INTEGER,"
             "reactions TEXT,"
             "reply_to TEXT,"
             "quote TEXT,"
             "quote_author TEXT,"
             "edited INTEGER) WITHOUT ROWID;\n") +
         // The first filling reads the two indexes from end to end, never
         // the table at random: the counted rows through messages_chats (its
         // condition written as the index's), then the conversations that
         // hold only incoming system lines.
         "INSERT INTO chat_summary(convo, shown, last, unread) SELECT convo, COUNT(*), MAX(ts), SUM" +
         unread("messages") +
         " FROM messages WHERE kind != 'sys' OR mine=1 GROUP BY convo;\n"
         "INSERT INTO chat_summary(convo, shown, last, unread) SELECT DISTINCT convo, 0, NULL, 0 FROM messages "
         "WHERE NOT EXISTS (SELECT 1 FROM chat_summary AS s WHERE s.convo = messages.convo);\n"
         "UPDATE chat_summary SET " +
         newest_again("chat_summary.convo") +
         ";\n"
         "CREATE TRIGGER chat_summary_insert AFTER INSERT ON messages BEGIN\n" +
         add("new") +
         "END;\n"
         "CREATE TRIGGER chat_summary_delete AFTER DELETE ON messages BEGIN\n" +
         remove("old") +
         "END;\n"
         "CREATE TRIGGER chat_summary_status AFTER UPDATE OF status ON messages WHEN " +
         kSamePlace + " BEGIN\nUPDATE chat_summary SET unread = unread - " + unread("old") + " + " + unread("new") +
         ", status = CASE WHEN newest IS new.id THEN new.status ELSE status END WHERE convo = new.convo;\nEND;\n"
         "CREATE TRIGGER chat_summary_update AFTER UPDATE OF id, convo, ts, kind, mine, status ON messages WHEN NOT (" +
         kSamePlace + ") BEGIN\n" + remove("old") + add("new") +
         "END;\n"
         // Edits, reactions and the like of the newest row reach its copy.
         "CREATE TRIGGER chat_summary_content AFTER UPDATE OF sender, body, expires, reactions, reply_to, quote, "
         "quote_author, edited ON messages BEGIN\nUPDATE chat_summary SET " +
         copy_from("new") + " WHERE convo = new.convo AND newest IS new.id;\nEND;\n";
}

bool has_summary(Db& db) {
  Stmt probe = db.prepare("SELECT 1 FROM sqlite_master WHERE type='table' AND name='chat_summary'");
  if (!probe) throw db.last_error();
  switch (probe.step()) {
    case Stmt::Step::Row:
      return true;
    case Stmt::Step::Done:
      return false;
    case Stmt::Step::Error:
      break;
  }
  throw db.last_error();
}

}  // namespace

void keep_chat_summary(Db& db) {
  if (has_summary(db)) return;
  // Table, first filling and triggers commit together: a start cut short
  // leaves no half-filled summary behind, and the next start fills it again.
  db.exec_or_throw("BEGIN IMMEDIATE");
  try {
    if (!has_summary(db)) db.exec_or_throw(schema().c_str());
    db.exec_or_throw("COMMIT");
  } catch (const StoreError&) {
    db.exec("ROLLBACK");
    throw;
  }
}

}  // namespace sorvane::store_detail
