/*
 * Carries out the front end's media and poll actions: sending a picked photo or file, sending a
 * poll, and opening, naming or saving a received file. media_action routes each action name to its
 * handler, and each handler answers an ExtAnswer whose errors are the fixed user texts below or a
 * system message. A file send stores the file in the transfer store under the media lock and
 * guards it in in_hand until its message row is written under the database lock, then hands the
 * row on for delivery. In the sending path the two locks are taken in separate scopes, one after
 * the other, never held together.
 */
#include "sorvane/app/media/media_actions.h"

#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "sorvane/app/media/media_files.h"
#include "sorvane/app/media/prepare.h"
#include "sorvane/app/media/transfer_driver.h"
#include "sorvane/app/messenger/chat_rules.h"
#include "sorvane/app/messenger/ext_args.h"
#include "sorvane/app/messenger/messenger.h"
#include "sorvane/app/messenger/sending.h"
#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/core/json_store.h"
#include "sorvane/core/log.h"
#include "sorvane/core/log_names.h"
#include "sorvane/core/media_names.h"
#include "sorvane/core/meta.h"
#include "sorvane/core/random.h"
#include "sorvane/core/transfer.h"

namespace sorvane {

namespace fs = std::filesystem;

namespace {

constexpr const char* kHereRefused = "Photos and files can't be posted to Here";
constexpr const char* kUnknownChat = "Unknown chat";
constexpr const char* kLeftGroup = "You're no longer in this group";
constexpr const char* kPollNeeds = "A poll needs a question and two options";
constexpr const char* kNoRoom = "No room to keep the file";
constexpr const char* kRisky = "For your safety, save this file and open it yourself";
constexpr const char* kNoPlace = "No place to save to";
constexpr const char* kNotStored = "The message could not be saved";
constexpr const char* kNoOpener = "No application can open files here";
constexpr const char* kNotOpened = "This file couldn't be opened here. Save it and open it with an app of your choice.";

// False whenever the platform has no page_path hook, so without one every path is refused;
// otherwise the hook decides whether this path was offered by the window for this use.
bool chosen_in_window(Messenger& m, PathUse use, const std::string& path) {
  return m.platform.page_path && m.platform.page_path(use, path);
}

// The member `key` when it is a text, else none.
std::optional<std::string> optional_text(const OrderedJson& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// An empty list when args is no object or lacks "o"; what of "o" counts as a text is left to
// string_list.
std::vector<std::string> option_texts(const OrderedJson& args) {
  if (!args.is_object()) return {};
  auto it = args.find("o");
  return it == args.end() ? std::vector<std::string>{} : string_list(*it);
}

// The picked file read (and a photo re-encoded) on the blocking pool; a job
// that ended by an exception answers its text.
Task<Result<PreparedItem>> prepare_picked(Messenger& m, std::string path, bool photo) {
  auto job = [path = std::move(path), photo]() -> Result<PreparedItem> {
    try {
      return read_picked_file(path, photo);
    } catch (const std::exception& e) {
      return Error{e.what()};
    }
  };
  // With no blocking executor the job runs inline on the caller's coroutine instead of on the
  // pool.
  if (!m.platform.blocking) co_return job();
  auto on_pool = [job = std::move(job)]() -> Task<Result<PreparedItem>> { co_return job(); };
  // The job catches its own exceptions; this catch turns what co_spawn itself throws into an error
  // answer as well.
  try {
    co_return co_await boost::asio::co_spawn(m.platform.blocking, std::move(on_pool), boost::asio::use_awaitable);
  } catch (const std::exception& e) {
    co_return Error{e.what()};
  }
}

// What a reply quotes of the message it answers.
std::string quoted_text(const Message& quoted) {
  // A media row keeps its meta as its body, so the quote is the media preview; meta that does not
  // read quotes "File".
  if (is_media_kind(quoted.kind)) {
    auto meta = read_meta(quoted.body);
    return meta ? media_preview_text(quoted.kind, *meta) : std::string("File");
  }
  return preview_text(quoted);
}

// The chat timer is in seconds and 0 means no expiry: now = 5000 with timer = 60 gives 65000,
// timer 0 gives 0.
std::int64_t expiry(std::int64_t now, std::int64_t timer) { return timer >= 1 ? now + timer * 1000 : 0; }

// The database lock covers only the insert and is released before logging; any outcome other than
// Inserted counts as not stored.
bool store_row(Messenger& m, const Message& row) {
  InsertOutcome outcome;
  {
    auto db = db_lock(m);
    outcome = insert_message_outcome(*db, row);
  }
  if (outcome == InsertOutcome::Inserted) return true;
  logger(kMediaLog)->error("message {} of {} was not stored, so it is not sent", row.id, row.convo);
  return false;
}

// The conversation's row, accepted on the way (sending to a request answers it).
Result<Peer> sending_peer(Messenger& m, const std::string& convo) {
  // Accepting happens as a side effect, but the returned row is the one read before, so its
  // accepted field may still be false.
  auto db = db_lock(m);
  auto peer = get_peer(*db, convo);
  if (!peer) return Error{kUnknownChat};
  if (!peer->accepted) (void)set_peer_flag(*db, convo, PeerFlag::Accepted, 1);
  return *peer;
}

// A written row means the file is released through release_in_hand; otherwise it only leaves
// in_hand, so the upkeep may later remove it as an orphan.
void let_go(Messenger& m, const std::string& fid, bool row_written) {
  auto media = lock_media(m);
  if (row_written)
    release_in_hand(*media, fid);
  else
    media->in_hand.erase(fid);
}

Task<ExtAnswer> send_picked(Messenger& m, bool photo, OrderedJson args) {
  const std::string path = arg_str(args, "path");
  const std::string convo = arg_str(args, "convo");
  const std::optional<std::string> reply_to = optional_text(args, "reply_to");
  // Checked before the file is read, so a refused chat costs no preparation.
  if (auto refused = check_media_target(m, convo)) co_return Error{*refused};
  if (!chosen_in_window(m, PathUse::send, path)) co_return Error{std::string(kPathNotChosen)};

  Result<PreparedItem> item = co_await prepare_picked(m, path, photo);
  if (!item) co_return Error{item.error()};
  const std::string fid = item.value().meta.fid;
  {
    auto media = lock_media(m);
    // The kept listing is dropped before the store gains a file.
    media->listing.reset();
    TransferStore* store = media_state(*media, m.dir);
    // A null store means there is nowhere to keep the file.
    if (!store) co_return Error{kNoRoom};
    if (auto failed = store_file(*store, item.value().meta, item.value().bytes)) co_return Error{failed->text};
    // Until its row is written the upkeep must not take the file for an orphan.
    media->in_hand.insert(fid);
  }

  // The chat may have changed while the file was prepared; a refused file
  // stays until the next clean-up.
  if (auto refused = check_media_target(m, convo)) {
    let_go(m, fid, false);
    co_return Error{*refused};
  }
  // Also answers a pending request by accepting the chat.
  Result<Peer> peer = sending_peer(m, convo);
  if (!peer) {
    let_go(m, fid, false);
    co_return Error{peer.error()};
  }

  const std::int64_t now = now_ms(m);
  Message row;
  // The row's id is the file id, which ties the message to the stored file.
  row.id = fid;
  row.convo = convo;
  row.sender = own_id_text(m);
  row.kind = item.value().kind;
  row.body = write_meta(item.value().meta);
  row.ts = now;
  row.status = kStatusQueued;
  row.mine = true;
  row.expires = expiry(now, peer.value().timer);
  // A reply_to naming no stored message is dropped quietly and the message goes without a quote.
  if (reply_to) {
    std::optional<Message> quoted;
    {
      // The database lock is held only for the lookup.
      auto db = db_lock(m);
      quoted = get_message(*db, *reply_to);
    }
    if (quoted) {
      row.reply_to = quoted->id;
      row.quote_author = quoted->sender;
      row.quote = clip_chars(quoted_text(*quoted), kReplyQuoteChars);
    }
  }
  const bool stored = store_row(m, row);
  // Called whether or not the row was stored, so in_hand never keeps the fid after this point.
  let_go(m, fid, stored);
  if (!stored) co_return Error{kNotStored};
  // The UI is told before delivery so the queued row shows at once.
  m.ui->changed();
  co_await deliver_media(m, convo, std::move(row));
  co_return OrderedJson(nullptr);
}

Task<ExtAnswer> send_poll(Messenger& m, OrderedJson args) {
  const std::vector<std::string> options = option_texts(args);
  const std::string convo = arg_str(args, "convo");
  auto poll = read_poll(arg_str(args, "q"), options);
  if (!poll) co_return Error{kPollNeeds};

  const std::int64_t now = now_ms(m);
  Message row;
  // A poll has no file, yet its id comes from the same generator as a file's.
  row.id = new_transfer_id();
  row.convo = convo;
  row.sender = own_id_text(m);
  row.kind = "poll";
  row.body = poll_body(*poll);
  row.ts = now;
  row.mine = true;

  if (convo == kHereConvo) {
    // Here is whoever is near now; a room poll is never queued or sent again.
    const std::vector<std::string> recipients = room_recipients(m);
    // Sent when anyone is near, queued when no one is; either way it is never sent again.
    row.status = recipients.empty() ? kStatusQueued : kStatusSent;
    // Room messages live for a fixed time, not by a chat timer.
    row.expires = now + kRoomLifetimeMs;
    if (!store_row(m, row)) co_return Error{kNotStored};
    m.ui->changed();
    const WireMessage wire = message_json(row, 0, now);
    // Each send's result is ignored; one failing recipient does not stop the others.
    for (const auto& peer : recipients) (void)co_await seal_and_send(m, peer, wire, true);
    co_return OrderedJson(nullptr);
  }

  std::optional<Peer> peer;
  {
    auto db = db_lock(m);
    peer = get_peer(*db, convo);
    if (!peer) co_return Error{kUnknownChat};
    // All checks and the accepting run under one database lock.
    if (is_group_convo(convo) && !is_group_member_locked(*db, convo, own_id_text(m))) co_return Error{kLeftGroup};
    if (!peer->accepted) (void)set_peer_flag(*db, convo, PeerFlag::Accepted, 1);
  }
  row.status = kStatusQueued;
  row.expires = expiry(now, peer.value().timer);
  if (!store_row(m, row)) co_return Error{kNotStored};
  m.ui->changed();
  co_await transmit_message(m, convo, std::move(row), peer.value().timer);
  co_return OrderedJson(nullptr);
}

// The copy handed to the default application: in .open/<fid>/, readable and
// writable by the user only, never executable.
ExtAnswer open_file(Messenger& m, const std::string& fid) {
  auto found = media_file(m.db, m.media, m.dir, fid);
  if (!found) return Error{found.error()};
  const MediaFile& file = found.value();
  // The copy's name is made safe, then cut to kOpenCopyNameBytes keeping its extension where it
  // can.
  const std::string safe = fit_file_name(safe_file_name(file.name), kOpenCopyNameBytes);
  // Both names are checked, since making a name safe or cutting it may change its extension.
  if (is_risky_name(file.name) || is_risky_name(safe)) return Error{kRisky};
  // One folder per file, named after the stored file, so copies of different files with the same
  // name do not collide.
  const fs::path folder = file.path.parent_path() / kOpenFolder / file.path.filename();
  const fs::path copy = folder / safe;
  std::error_code ec;
  (void)make_private_folder(folder, ec);
  if (!ec) fs::remove(copy, ec);
  if (!ec) fs::copy_file(file.path, copy, ec);
  // Replaces all bits, so the copy is user read and write only, whatever the source's mode.
  if (!ec) fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
  if (ec) return Error{ec.message()};
  // Checked after copying, so a missing launcher still leaves the private copy in place.
  if (!m.platform.launcher) return Error{kNoOpener};
  // The desktop's own text ("Unable to find terminal required for
  // application", ...) means nothing to the user: it goes to the log.
  if (auto failed = m.platform.launcher->open_uri(file_uri(fs::absolute(copy).string()))) {
    logger(kMediaLog)->warn("the desktop could not open {}: {}", copy.string(), *failed);
    return Error{kNotOpened};
  }
  return OrderedJson(nullptr);
}

ExtAnswer file_name(Messenger& m, const std::string& fid) {
  auto found = media_file(m.db, m.media, m.dir, fid);
  if (!found) return Error{found.error()};
  // Only the safe form of the name reaches the front end.
  return OrderedJson(safe_file_name(found.value().name));
}

ExtAnswer save_file(Messenger& m, const std::string& fid, const std::string& path) {
  auto found = media_file(m.db, m.media, m.dir, fid);
  if (!found) return Error{found.error()};
  // Tested before the window check, so an empty path answers "No place to save to".
  if (path.empty()) return Error{kNoPlace};
  if (!chosen_in_window(m, PathUse::save, path)) return Error{std::string(kPathNotChosen)};
  std::error_code ec;
  // An existing file at the chosen path is overwritten.
  fs::copy_file(found.value().path, path, fs::copy_options::overwrite_existing, ec);
  if (ec) return Error{ec.message()};
  return OrderedJson(nullptr);
}

}  // namespace

std::optional<std::string> check_media_target(Messenger& m, std::string_view convo) {
  // Here is refused without taking the database lock.
  if (convo == kHereConvo) return kHereRefused;
  auto db = db_lock(m);
  if (!get_peer(*db, convo)) return kUnknownChat;
  if (is_group_convo(convo) && !is_group_member_locked(*db, convo, own_id_text(m))) return kLeftGroup;
  return std::nullopt;
}

// Question and options are trimmed and clipped; empty or repeated options are skipped, comparing
// after clipping. Options [" a", "a", "", "b"] give ["a", "b"]. Reading stops once
// kPollElementsRead options are kept; an empty question or fewer than kPollMinOptions options
// gives none.
std::optional<PollText> read_poll(std::string_view q, const std::vector<std::string>& options) {
  PollText poll;
  poll.q = clip_chars(trim_unicode(q), kPollQuestionChars);
  for (const auto& option : options) {
    if (poll.o.size() == kPollElementsRead) break;
    std::string text = clip_chars(trim_unicode(option), kPollOptionChars);
    if (text.empty() || contains_str(poll.o, text)) continue;
    poll.o.push_back(std::move(text));
  }
  if (poll.q.empty() || poll.o.size() < kPollMinOptions) return std::nullopt;
  return poll;
}

std::string poll_body(const PollText& poll) {
  OrderedJson body = OrderedJson::object();
  body["q"] = poll.q;
  body["o"] = poll.o;
  return json_dump(body);
}

std::string file_uri(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

// Cuts to at most bytes without splitting a UTF-8 character: "aé" (61 C3 A9) cut to 2 bytes gives
// "a".
std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  // Back up over continuation bytes to the start of the cut character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Names that fit are kept; otherwise the stem is cut and the last extension kept:
// "photograph.jpeg" at 10 bytes gives "photo.jpeg". Without a dot the whole name is simply cut.
std::string fit_file_name(std::string_view name, std::size_t bytes) {
  if (name.size() <= bytes) return std::string(name);
  const std::size_t dot = name.rfind('.');
  std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  // An extension that long is no file type worth keeping.
  if (extension.size() > bytes / 2) extension = {};
  std::string out(utf8_prefix(name.substr(0, name.size() - extension.size()), bytes - extension.size()));
  out += extension;
  return out;
}

// Any other name answers an error naming the action.
Task<ExtAnswer> media_action(Messenger& m, std::string name, OrderedJson args) {
  if (name == "send_photo" || name == "send_file") co_return co_await send_picked(m, name == "send_photo", std::move(args));
  if (name == "send_poll") co_return co_await send_poll(m, std::move(args));
  if (name == "open") co_return open_file(m, arg_str(args, "fid"));
  if (name == "name") co_return file_name(m, arg_str(args, "fid"));
  if (name == "save") co_return save_file(m, arg_str(args, "fid"), arg_str(args, "path"));
  co_return Error{"unknown action " + name};
}

}  // namespace sorvane
