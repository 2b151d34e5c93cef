// The window's board actions: publish, respond, delete, message, image.
#include <algorithm>

#include "sorvane/app/board/boardnet.h"
#include "sorvane/app/messenger/contacts.h"
#include "sorvane/app/messenger/messenger.h"
#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/core/base64.h"
#include "sorvane/core/meta.h"

namespace sorvane {

namespace {

// Texts returned to the window as errors from the actions below.
constexpr const char* kPhotoUnreadable = "That photo couldn't be read.";
constexpr const char* kPhotoTooLarge = "That photo couldn't be shrunk small enough.";
constexpr const char* kWriteSomething = "Write something first.";
constexpr const char* kVoteOptions = "A vote needs at least two options.";
constexpr const char* kPostSpacingText = "One post every 10 minutes. Try again in a little while.";
constexpr const char* kCannotMessage = "Can't message this author";
constexpr const char* kGone = "gone";
constexpr const char* kBadRecord = "bad record";

// A field of the arguments as text; missing or of another type: "".
std::string arg_text(const OrderedJson& args, const char* key) {
  if (!args.is_object()) return {};
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Trimming comes before clipping, so leading spaces do not use up the limit. Units are UTF-16 code
// units.
std::string trimmed_clip(const OrderedJson& args, const char* key, std::size_t units) {
  return clip_utf16(trim_unicode(arg_text(args, key)), units);
}

// The options in order: trimmed, clipped, without empties and repeats, at most four.
std::vector<std::string> read_options(const OrderedJson& args) {
  // Duplicates are judged after trimming and clipping, and the cut to kMaxOptions comes after they
  // are removed. ["Yes"," yes ","Yes ",""] gives ["Yes","yes"], since case differs.
  std::vector<std::string> out;
  if (!args.is_object()) return out;
  auto it = args.find("options");
  if (it == args.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    if (!v.is_string()) continue;
    std::string option = clip_utf16(trim_unicode(v.get_ref<const std::string&>()), kOptionUnits);
    if (option.empty() || std::find(out.begin(), out.end(), option) != out.end()) continue;
    out.push_back(std::move(option));
  }
  if (out.size() > kMaxOptions) out.resize(kMaxOptions);
  return out;
}

// A JSON integer clamped to -1..3; anything else withdraws (-1).
std::int32_t read_choice(const OrderedJson& args) {
  if (!args.is_object()) return -1;
  auto it = args.find("choice");
  if (it == args.end()) return -1;
  // For example, 7 gives 3, -5 gives -1, and 2.0 or "2" gives -1 because neither is an integer.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>() > 3 ? 3 : static_cast<std::int32_t>(it->get<std::uint64_t>());
  if (!it->is_number_integer()) return -1;
  const std::int64_t v = it->get<std::int64_t>();
  return v < 0 ? -1 : v > 3 ? 3 : static_cast<std::int32_t>(v);
}

// The first record with this id, copied.
std::optional<Rec> find_record(Messenger& m, std::string_view id) {
  auto board = lock_board(m);
  const auto& records = board->board->records;
  auto it = std::find_if(records.begin(), records.end(), [&](const Rec& r) { return r.id == id; });
  if (it == records.end()) return std::nullopt;
  return *it;
}

Task<ExtAnswer> publish(Messenger& m, const OrderedJson& args) {
  // The picture first: it is checked before anything else.
  std::optional<Bytes> picture;
  // The picture is decoded and size-checked before any lock is taken. A bad or oversized picture
  // ends the action with nothing changed.
  if (std::string image = arg_text(args, "image"); !image.empty()) {
    picture = base64_decode(image);
    if (!picture) co_return Error{kPhotoUnreadable};
    if (picture->size() > kMaxPictureBytes) co_return Error{kPhotoTooLarge};
  }
  CardFields me;
  {
    auto live = live_lock(m);
    me = live->me;
  }
  // Linked targets are gathered before the board lock is taken.
  const std::vector<std::uint64_t> targets = linked_peer_ids(m);

  std::vector<BoardItem> forwards;
  {
    auto board = lock_board(m);
    const std::int64_t now = now_ms(m);
    const std::string title = trimmed_clip(args, "title", kTitleUnits);
    const std::string text = trimmed_clip(args, "text", kMaxBoardTextUnits);
    // Whitespace-only input is refused, since both fields are trimmed.
    if (title.empty() && text.empty()) co_return Error{kWriteSomething};
    const std::vector<std::string> options = read_options(args);
    const PostKind kind = post_kind(arg_text(args, "kind"));
    // A vote needs two distinct non-empty options after read_options has filtered them.
    if (kind == PostKind::vote && options.size() < 2) co_return Error{kVoteOptions};

    OrderedJson post = post_base(m.own_identity);
    post["n"] = me.name;
    post["e"] = me.emoji;
    post["c"] = me.color;
    post["k"] = std::string(post_kind_text(kind));
    post["ts"] = now;
    // The post expires kPostLife milliseconds after it is made.
    post["exp"] = now + kPostLife;
    if (!title.empty()) post["ti"] = title;
    if (!text.empty()) post["t"] = text;
    if (kind == PostKind::offer) {
      // Price applies only to offers, when and where only to invites, and options only to votes.
      // Empty ones are left out.
      if (auto price = trimmed_clip(args, "price", kPriceUnits); !price.empty()) post["pr"] = price;
    } else if (kind == PostKind::invite) {
      if (auto when = trimmed_clip(args, "when", kWhenUnits); !when.empty()) post["wh"] = when;
      if (auto where = trimmed_clip(args, "where", kWhereUnits); !where.empty()) post["wr"] = where;
    } else if (kind == PostKind::vote) {
      post["o"] = options;
    }
    if (picture) post["im"] = base64_encode(*picture);

    Rec rec = new_post(m.own_identity, post, now);
    // A fresh post is refused only by the author's ten-minute spacing.
    if (!insert_record(*board->board, rec, now)) co_return Error{kPostSpacingText};
    // The inserted record is taken as the last one held.
    forwards = fan_out_record(board->board->records.back(), targets);
    save_board(m, *board);
  }

  // The newest own post now held (the one just made, unless the board changed since).
  std::string id;
  {
    auto board = lock_board(m);
    const std::string own = own_id_text(m);
    // The first own record with no `re` in live_records order is taken as the post just made.
    for (const Rec* r : live_records(board->board->records, now_ms(m))) {
      if (r->author == own && r->re.empty()) {
        id = r->id;
        break;
      }
    }
  }
  // Items are sent after every board lock has been released, because sending awaits.
  co_await send_board_items(m, std::move(forwards));
  m.ui->changed();
  co_return OrderedJson(id);
}

Task<ExtAnswer> respond(Messenger& m, const OrderedJson& args) {
  const std::string own = own_id_text(m);
  const std::string id = arg_text(args, "id");
  std::int32_t choice = read_choice(args);
  std::optional<std::int32_t> mine;
  {
    // The current choice comes from the board view. The predicate blocks nobody, so blocking
    // cannot hide the post being answered.
    auto board = lock_board(m);
    auto nobody = [](std::string_view) { return false; };
    for (const PostView& v : board_view(*board->board, now_ms(m), own, nobody)) {
      if (v.id == id) {
        mine = v.my_choice;
        break;
      }
    }
  }
  // The same choice again takes the answer back.
  if (mine && *mine == choice) choice = -1;
  const std::vector<std::uint64_t> targets = linked_peer_ids(m);

  std::vector<BoardItem> forwards;
  {
    auto board = lock_board(m);
    const std::int64_t now = now_ms(m);
    const auto& records = board->board->records;
    auto it = std::find_if(records.begin(), records.end(), [&](const Rec& r) { return r.id == id; });
    // Only posts with an empty `re` can be answered. An unknown id or an answer's id changes
    // nothing, yet still returns null.
    if (it != records.end() && it->re.empty()) {
      Rec answer = new_answer(m.own_identity, *it, choice, now);
      // A refused answer is neither forwarded nor saved.
      if (insert_record(*board->board, answer, now)) {
        forwards = fan_out_record(board->board->records.back(), targets);
        save_board(m, *board);
      }
    }
  }
  co_await send_board_items(m, std::move(forwards));
  m.ui->changed();
  co_return OrderedJson(nullptr);
}

Task<ExtAnswer> remove(Messenger& m, const OrderedJson& args) {
  const std::string id = arg_text(args, "id");
  const std::vector<std::uint64_t> targets = linked_peer_ids(m);
  std::vector<BoardItem> items;
  {
    auto board = lock_board(m);
    Board& b = *board->board;
    auto it = std::find_if(b.records.begin(), b.records.end(), [&](const Rec& r) { return r.id == id; });
    if (it != b.records.end()) {
      if (it->author == own_id_text(m)) {
        // Own: deleted everywhere, for as long as the record could live.
        const std::string sig = sign_deletion(m.own_identity, id);
        b.deleted.insert(id);
        // The deletion is remembered until the record's own expiry.
        b.deleted_exp[id] = it->exp;
        // Each linked peer gets the signed deletion.
        for (std::uint64_t peer : targets) items.emplace_back(BxItem{id, sig, peer});
      }
      // Someone else's: hidden here only, until a neighbour offers it again.
      remove_record(b, id);
      save_board(m, *board);
    }
  }
  co_await send_board_items(m, std::move(items));
  m.ui->changed();
  co_return OrderedJson(nullptr);
}

// An unknown id answers "gone". A post without "im" answers "".
Task<ExtAnswer> image(Messenger& m, const OrderedJson& args) {
  auto rec = find_record(m, arg_text(args, "id"));
  if (!rec) co_return Error{kGone};
  auto post = parse_json_object(rec->post);
  if (!post) co_return Error{kBadRecord};
  co_return OrderedJson(json_str_or_empty(*post, "im"));
}

// The colour of a post as a signed 64-bit integer; 0 when absent, not an
// integer, or beyond the signed range.
std::int64_t post_colour(const OrderedJson& post) {
  auto it = post.find("c");
  if (it == post.end()) return 0;
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    // For example, 2^63 gives 0, -5 gives -5, and "red" gives 0.
    return v > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(v);
  }
  return it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

}  // namespace

std::optional<std::string> message_author(Messenger& m, std::string_view record_id) {
  auto rec = find_record(m, record_id);
  // Own records cannot be messaged.
  if (!rec || rec->author == own_id_text(m)) return std::nullopt;
  auto post = parse_json_object(rec->post);
  if (!post) return std::nullopt;
  auto x = base64_decode(json_str_or_empty(*post, "x"), board_decoder);
  auto s = base64_decode(json_str_or_empty(*post, "s"), board_decoder);
  // The post must carry a 32-byte "x" and an "s".
  if (!x || !s || x->size() != 32) return std::nullopt;
  // The keys must hash to the record's author id, so a record cannot name a contact whose keys it
  // does not carry.
  if (peer_id_text(peer_id_of(ByteView(*x), ByteView(*s))) != rec->author) return std::nullopt;

  bool known = false;
  {
    auto db = db_lock(m);
    known = get_peer(*db, rec->author).has_value();
  }
  // An unknown author is added with a name clipped to 32 characters (the default name when blank),
  // an emoji clipped to 8, and the post's colour. The BLE side is then told of the new peer.
  if (!known) {
    std::string name = clip_chars(json_str_or_empty(*post, "n"), 32);
    if (trim_unicode(name).empty()) name = std::string(kDefaultName);
    const std::string emoji = clip_chars(json_str_or_empty(*post, "e"), 8);
    {
      auto db = db_lock(m);
      (void)add_peer_if_new(*db, rec->author, name, emoji, post_colour(*post), *x, *s, now_ms(m));
    }
    if (auto id = parse_peer_id(rec->author)) known_peers_command(m.ble, {*id});
  }
  {
    // The author is marked accepted, whether newly added or already known.
    auto db = db_lock(m);
    (void)set_peer_flag(*db, rec->author, PeerFlag::Accepted, 1);
  }
  return rec->author;
}

Task<ExtAnswer> BoardNet::action(Messenger& m, std::string name, OrderedJson args) {
  if (name == "publish") co_return co_await publish(m, args);
  if (name == "respond") co_return co_await respond(m, args);
  // The window's "delete" maps to remove.
  if (name == "delete") co_return co_await remove(m, args);
  if (name == "image") co_return co_await image(m, args);
  // A successful "message" answers with the author id text.
  if (name == "message") {
    auto author = message_author(m, arg_text(args, "id"));
    if (!author) co_return Error{kCannotMessage};
    m.ui->changed();
    co_return OrderedJson(*author);
  }
  co_return Error{"unknown action " + name};
}

}  // namespace sorvane
