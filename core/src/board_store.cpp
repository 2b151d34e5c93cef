// The board store: its rules of admission, the queries of the gossip layer,
// board.json, and the view of the live posts.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "board_text.h"
#include "sorvane/core/board.h"
#include "sorvane/core/json_strict.h"
#include "sorvane/core/identity.h"
#include "sorvane/core/meta.h"

namespace sorvane {

namespace {

using board_text::saturating_sub;

bool is_post(const Rec& r) { return r.re.empty(); }

// Record ids are short; hashing their first and last eight bytes is enough
// and far cheaper than hashing every byte, which counts on a board at its caps.
struct IdHash {
  std::size_t operator()(std::string_view s) const noexcept {
    const std::size_t n = s.size();
    std::uint64_t head = 0, tail = 0;
    std::memcpy(&head, s.data(), std::min<std::size_t>(8, n));
    if (n > 8) {
      std::size_t k = std::min<std::size_t>(8, n - 8);
      std::memcpy(&tail, s.data() + n - k, k);
    }
    return static_cast<std::size_t>((head ^ (tail * 0x9E3779B97F4A7C15ULL) ^ n) * 0xBF58476D1CE4E5B9ULL);
  }
};

// The ids, counts and sums the admission rules ask about, kept in step with
// the records by insert_record.
struct Index {
  std::size_t count = 0;  // records.size() when last in step
  std::string tail;       // records.back().id then
  std::int64_t min_exp = std::numeric_limits<std::int64_t>::max();
  // A loaded board may hold an id more than once: each is counted.
  std::unordered_map<std::string, std::size_t, IdHash> ids;
  struct PostEntry {
    std::string author;
    std::int64_t ts = 0;
    bool operator==(const PostEntry&) const = default;
  };
  std::unordered_map<std::string, std::vector<PostEntry>, IdHash> posts;
  std::size_t post_count = 0;
  std::unordered_map<std::string, std::size_t, IdHash> answers_to;  // by answered post
  // Newest ts of each author's answers to a post, keyed by post id + author.
  std::unordered_map<std::string, std::int64_t> latest;
  std::size_t answers = 0;
  std::size_t answer_bytes = 0;  // post + sig of every answer
  // The choice board_view read from an answer held under one id only, kept
  // while it is held (and while no other record takes its id): records are
  // never changed in place, so the view parses each answer once rather than
  // some 20,000 on every snapshot.
  std::unordered_map<std::string, std::int32_t, IdHash> choices;

  static std::string pair_key(const Rec& r) { return r.re + r.author; }

  void add(const Rec& r) {
    if (++ids[r.id] > 1) choices.erase(r.id);
    min_exp = std::min(min_exp, r.exp);
    if (is_post(r)) {
      posts[r.id].push_back({r.author, r.ts});
      ++post_count;
      return;
    }
    ++answers;
    answer_bytes += r.post.size() + r.sig.size();
    ++answers_to[r.re];
    auto [it, fresh] = latest.try_emplace(pair_key(r), r.ts);
    if (!fresh) it->second = std::max(it->second, r.ts);
  }

  void remove(const Rec& r) {
    choices.erase(r.id);
    if (auto it = ids.find(r.id); it != ids.end() && --it->second == 0) ids.erase(it);
    if (is_post(r)) {
      auto& same = posts[r.id];
      same.erase(std::find(same.begin(), same.end(), PostEntry{r.author, r.ts}));
      if (same.empty()) posts.erase(r.id);
      --post_count;
      return;
    }
    --answers;
    answer_bytes -= r.post.size() + r.sig.size();
    if (auto it = answers_to.find(r.re); it != answers_to.end() && --it->second == 0) answers_to.erase(it);
    // Only ever called for every answer of the pair at once.
    latest.erase(pair_key(r));
  }

  // Answers whose post is not held.
  std::size_t orphans() const {
    std::size_t to_held = 0;
    for (const auto& [id, held] : posts) {
      if (auto it = answers_to.find(id); it != answers_to.end()) to_held += it->second;
    }
    return answers - to_held;
  }

  void mark(const std::vector<Rec>& records) {
    count = records.size();
    tail = records.empty() ? std::string() : records.back().id;
  }
  bool in_step(const std::vector<Rec>& records) const {
    return count == records.size() && (records.empty() ? tail.empty() : tail == records.back().id);
  }
};

}  // namespace

struct BoardIndex : Index {};

BoardIndexSlot::BoardIndexSlot() = default;
BoardIndexSlot::~BoardIndexSlot() = default;
BoardIndexSlot::BoardIndexSlot(const BoardIndexSlot&) {}
BoardIndexSlot& BoardIndexSlot::operator=(const BoardIndexSlot&) {
  index.reset();
  return *this;
}
BoardIndexSlot::BoardIndexSlot(BoardIndexSlot&&) noexcept = default;
void Board::forget_index() { index.index.reset(); }
BoardIndexSlot& BoardIndexSlot::operator=(BoardIndexSlot&&) noexcept = default;

namespace {

// The board's index, rebuilt when it is not in step with the records.
Index& index_of(Board& board) {
  auto& slot = board.index.index;
  if (!slot || !slot->in_step(board.records)) {
    slot = std::make_unique<BoardIndex>();
    for (const Rec& r : board.records) slot->add(r);
    slot->mark(board.records);
  }
  return *slot;
}

// The two caps and the orphan limit for an answer, as the index stands.
bool answer_fits(const Index& index, const Rec& answer) {
  auto siblings_at = index.answers_to.find(answer.re);
  const std::size_t siblings = siblings_at == index.answers_to.end() ? 0 : siblings_at->second;
  const std::size_t bytes = index.answer_bytes + answer.post.size() + answer.sig.size();
  if (siblings >= kMaxAnswersPerPost || bytes > kMaxAnswerBytes) return false;
  return index.posts.contains(answer.re) || index.orphans() < kMaxOrphanAnswers;
}

// What steps 2 and 3.1 to 3.3 decide about an answer before anything is
// removed: the caps can be measured only once the author's older answer is
// gone, so an answer that replaces one is left undecided.
enum class Verdict { refused, taken, replaces };
Verdict answer_verdict(const Index& index, const Rec& answer) {
  if (index.ids.contains(answer.id)) return Verdict::refused;
  if (auto it = index.latest.find(Index::pair_key(answer)); it != index.latest.end()) {
    return it->second >= answer.ts ? Verdict::refused : Verdict::replaces;
  }
  return answer_fits(index, answer) ? Verdict::taken : Verdict::refused;
}

bool insert_answer_checks(std::vector<Rec>& records, Index& index, const Rec& answer) {
  Verdict verdict = answer_verdict(index, answer);
  if (verdict != Verdict::replaces) return verdict == Verdict::taken;
  std::erase_if(records, [&](const Rec& r) {
    if (r.re != answer.re || r.author != answer.author) return false;
    index.remove(r);
    return true;
  });
  return answer_fits(index, answer);
}

// Steps 2 and 4.1: what refuses a post; nothing else does.
bool post_refused(const Index& index, const Rec& post) {
  if (index.ids.contains(post.id)) return true;
  for (const auto& [id, same] : index.posts) {
    for (const auto& held : same) {
      if (held.author != post.author) continue;
      std::int64_t gap = saturating_sub(held.ts, post.ts);
      if (gap > -kPostSpacing && gap < kPostSpacing) return true;
    }
  }
  return false;
}

// Steps 2 and 4.
bool insert_post_checks(std::vector<Rec>& records, Index& index, const Rec& post) {
  if (post_refused(index, post)) return false;
  if (index.post_count >= kMaxBoardPosts) {
    // The earliest exp goes; among equal ones the first in the list (strict <).
    auto victim = records.end();
    for (auto it = records.begin(); it != records.end(); ++it) {
      if (is_post(*it) && (victim == records.end() || it->exp < victim->exp)) victim = it;
    }
    index.remove(*victim);
    records.erase(victim);
  }
  return true;
}

// ---------------------------------------------------------------- board.json
// board.json written as it goes: at the caps it holds some 20,000 records,
// and building their JSON tree first took longer than writing the text. The
// texts go through the library's own serializer, so the bytes are those a
// compact dump of the tree gives (invalid UTF-8 replaced, as json_dump does).
class BoardTextWriter {
 public:
  explicit BoardTextWriter(std::string& out)
      : out_(out),
        writer_(nlohmann::detail::output_adapter<char>(out), ' ', nlohmann::detail::error_handler_t::replace) {}

  void raw(std::string_view text) { out_ += text; }
  void number(std::int64_t n) {
    char buf[24];
    auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
    out_.append(buf, end);
  }
  void text(std::string_view text) {
    value_.get_ref<std::string&>().assign(text);
    writer_.dump(value_, false, false, 0);
  }

 private:
  std::string& out_;
  nlohmann::detail::serializer<OrderedJson> writer_;
  OrderedJson value_ = std::string();
};

const std::string* text_of(const OrderedJson& v) { return v.is_string() ? &v.get_ref<const std::string&>() : nullptr; }

// One record in either form; none when a field is missing or of the wrong type.
std::optional<Rec> read_rec(const OrderedJson& v) {
  const OrderedJson* f[7] = {};
  if (v.is_object()) {
    static constexpr const char* kKeys[7] = {"id", "author", "post", "sig", "ts", "exp", "re"};
    for (int i = 0; i < 7; ++i) {
      auto it = v.find(kKeys[i]);
      if (it != v.end()) f[i] = &*it;
    }
  } else if (v.is_array() && (v.size() == 6 || v.size() == 7)) {
    for (std::size_t i = 0; i < v.size(); ++i) f[i] = &v[i];
  } else {
    return std::nullopt;
  }
  Rec r;
  std::string* texts[4] = {&r.id, &r.author, &r.post, &r.sig};
  for (int i = 0; i < 4; ++i) {
    const std::string* t = f[i] ? text_of(*f[i]) : nullptr;
    if (t == nullptr) return std::nullopt;
    *texts[i] = *t;
  }
  for (int i : {4, 5}) {
    auto n = f[i] ? json_integer(*f[i]) : std::nullopt;
    if (!n) return std::nullopt;
    (i == 4 ? r.ts : r.exp) = *n;
  }
  if (f[6] != nullptr) {
    const std::string* re = text_of(*f[6]);
    if (re == nullptr) return std::nullopt;
    r.re = *re;
  }
  return r;
}

std::optional<Board> read_board_value(const StrictJson& doc) {
  const OrderedJson& v = doc.value;
  const OrderedJson* records = nullptr;
  const OrderedJson* deleted = nullptr;
  std::string records_pointer;
  if (v.is_object()) {
    auto r = v.find("records");
    auto d = v.find("deleted");
    if (r == v.end() || d == v.end()) return std::nullopt;
    records = &*r;
    deleted = &*d;
    records_pointer = "/records/";
  } else if (v.is_array() && v.size() == 2) {
    records = &v[0];
    deleted = &v[1];
    records_pointer = "/0/";
  } else {
    return std::nullopt;
  }
  if (!records->is_array() || !deleted->is_array()) return std::nullopt;
  // A key given twice in the board or in a record makes the text unreadable;
  // deeper down, inside members that are skipped, it does not matter.
  for (const std::string& p : doc.repeated) {
    if (p.empty()) return std::nullopt;
    if (p.starts_with(records_pointer) && p.find('/', records_pointer.size()) == std::string::npos) return std::nullopt;
  }

  Board board;
  board.records.reserve(records->size());
  for (const auto& element : *records) {
    auto rec = read_rec(element);
    if (!rec) return std::nullopt;
    board.records.push_back(std::move(*rec));
  }
  for (const auto& id : *deleted) {
    const std::string* t = text_of(id);
    if (t == nullptr) return std::nullopt;
    board.deleted.insert(*t);
  }
  // The expiries of deleted ids: an entry that is not an integer, or names an
  // id not deleted, is skipped (the id then simply stays deleted).
  if (v.is_object()) {
    if (auto e = v.find("deleted_exp"); e != v.end() && e->is_object()) {
      for (const auto& [id, exp] : e->items()) {
        auto n = json_integer(exp);
        if (n && board.deleted.contains(id)) board.deleted_exp[id] = *n;
      }
    }
  }
  return board;
}

}  // namespace

// ---------------------------------------------------------------- the store
bool insert_record(Board& board, Rec record, std::int64_t now) {
  auto& records = board.records;
  Index* index = &index_of(board);
  if (index->min_exp < now) {
    // The bound is made exact again on the way, so that the next record,
    // offered a moment later, does not pass over every record once more.
    std::int64_t min_exp = std::numeric_limits<std::int64_t>::max();
    std::erase_if(records, [&](const Rec& r) {
      if (r.exp < now) return true;
      min_exp = std::min(min_exp, r.exp);
      return false;
    });
    index = &index_of(board);
    index->min_exp = min_exp;
  }
  bool ok = is_post(record) ? insert_post_checks(records, *index, record)
                            : insert_answer_checks(records, *index, record);
  if (ok) {
    index->add(record);
    records.push_back(std::move(record));
  }
  index->mark(records);
  return ok;
}

bool insert_would_refuse(Board& board, const Rec& record, std::int64_t now) {
  const Index& index = index_of(board);
  if (index.min_exp < now) return false;  // step 1 would change the board first
  return is_post(record) ? post_refused(index, record) : answer_verdict(index, record) == Verdict::refused;
}

void remove_record(Board& board, std::string_view id) {
  std::erase_if(board.records, [&](const Rec& r) { return r.id == id || r.re == id; });
  board.forget_index();
}

std::vector<const Rec*> live_records(const std::vector<Rec>& records, std::int64_t now) {
  std::vector<const Rec*> live;
  for (const Rec& r : records) {
    if (r.exp > now) live.push_back(&r);
  }
  std::stable_sort(live.begin(), live.end(), [](const Rec* a, const Rec* b) { return a->ts > b->ts; });
  return live;
}

std::vector<std::string> missing_ids(const std::vector<Rec>& records, std::span<const std::string> offered) {
  std::unordered_set<std::string_view> held;
  held.reserve(records.size());
  for (const Rec& r : records) held.insert(r.id);
  std::vector<std::string> missing;
  for (const std::string& id : offered.first(std::min(offered.size(), kMaxOfferedIds))) {
    if (is_board_id(id) && !held.contains(id)) missing.push_back(id);
  }
  return missing;
}

std::vector<BoardItem> fan_out_record(const Rec& record, std::span<const std::uint64_t> peers) {
  WireRec text = wire_record_text(record.post, record.sig);
  std::vector<BoardItem> items;
  items.reserve(peers.size());
  for (std::uint64_t peer : peers) items.emplace_back(BpItem{text, peer});
  return items;
}

std::variant<std::vector<BoardItem>, BoardRefusal> accept_wire_record(Board& board, std::uint64_t sender,
                                                                      std::string_view body, std::int64_t now,
                                                                      std::span<const std::uint64_t> linked,
                                                                      std::span<const std::string> blocked) {
  auto wire = board_text::read_object(body);
  if (!wire) return BoardRefusal::NotJson;
  std::string post = json_str(*wire, "p");
  std::string sig = json_str(*wire, "g");
  // Every check but the signature first. A refusal there is returned as
  // verify_record orders it, which may be the signature's after all.
  auto verified = verify_record_unsigned(post, sig, now);
  if (std::holds_alternative<BoardRefusal>(verified)) {
    return std::get<BoardRefusal>(verify_record(post, sig, now));
  }
  const VerifiedRecord& record = std::get<VerifiedRecord>(verified);

  Rec rec = std::visit(
      [&](auto& v) {
        Rec r{v.id, v.a, std::move(post), std::move(sig), v.ts, v.exp, {}};
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, VerifiedAnswer>) r.re = v.re;
        return r;
      },
      record);
  // A record refused anyway is not worth a signature check: at a board's caps
  // that is most of what gossip brings, and records already held come back
  // from every neighbour.
  if (board.deleted.contains(rec.id)) return BoardRefusal::Deleted;
  if (std::find(blocked.begin(), blocked.end(), rec.author) != blocked.end()) return BoardRefusal::Blocked;
  if (insert_would_refuse(board, rec, now)) return BoardRefusal::NotKept;
  if (!record_signature_holds(record, rec.post, rec.sig)) return BoardRefusal::BadSignature;

  WireRec text = wire_record_text(rec.post, rec.sig);
  std::string author = rec.author;
  if (!insert_record(board, std::move(rec), now)) return BoardRefusal::NotKept;
  std::vector<BoardItem> forwards;
  for (std::uint64_t peer : linked) {
    if (peer == sender || peer_id_text(peer) == author) continue;
    forwards.emplace_back(BpItem{text, peer});
  }
  return forwards;
}

std::string write_board(const Board& board) {
  std::size_t size = 64;
  for (const Rec& r : board.records) size += r.id.size() + r.author.size() + r.post.size() + r.sig.size() + r.re.size() + 110;
  for (const std::string& id : board.deleted) size += id.size() + 40;
  std::string out;
  out.reserve(size + size / 8);
  BoardTextWriter w(out);
  w.raw(R"({"records":[)");
  bool first = true;
  for (const Rec& r : board.records) {
    w.raw(first ? R"({"id":)" : R"(,{"id":)");
    first = false;
    w.text(r.id);
    w.raw(R"(,"author":)");
    w.text(r.author);
    w.raw(R"(,"post":)");
    w.text(r.post);
    w.raw(R"(,"sig":)");
    w.text(r.sig);
    w.raw(R"(,"ts":)");
    w.number(r.ts);
    w.raw(R"(,"exp":)");
    w.number(r.exp);
    w.raw(R"(,"re":)");
    w.text(r.re);
    w.raw("}");
  }
  w.raw(R"(],"deleted":[)");
  first = true;
  for (const std::string& id : board.deleted) {  // set order: ascending
    if (!first) w.raw(",");
    first = false;
    w.text(id);
  }
  w.raw("]");
  if (!board.deleted_exp.empty()) {
    w.raw(R"(,"deleted_exp":{)");
    first = true;
    for (const auto& [id, exp] : board.deleted_exp) {  // map order: ascending
      if (!first) w.raw(",");
      first = false;
      w.text(id);
      w.raw(":");
      w.number(exp);
    }
    w.raw("}");
  }
  w.raw("}");
  return out;
}

Board read_board(std::string_view text) {
  auto doc = read_strict_json(text);
  if (!doc) return {};
  auto board = read_board_value(*doc);
  return board ? std::move(*board) : Board{};
}

// ---------------------------------------------------------------- the view
namespace {

// A missing or unreadable choice reads as a withdrawal (negative): neither counts.
std::int32_t read_choice(const Rec& answer) {
  auto o = board_text::read_object(answer.post);
  return o ? json_i32(*o, "ch", -1) : -1;
}

template <class ChoiceOf>
std::vector<PostView> view_of(const std::vector<Rec>& records, std::int64_t now, std::string_view own_id,
                              const std::function<bool(std::string_view author)>& is_hidden, ChoiceOf choice_of) {
  auto live = live_records(records, now);

  struct Answer {
    std::string_view author;
    std::int32_t ch;
  };
  std::unordered_map<std::string_view, std::vector<Answer>> answers;
  for (const Rec* r : live) {
    if (is_post(*r)) continue;
    std::int32_t ch = choice_of(*r);
    if (ch < 0) continue;
    answers[r->re].push_back({r->author, ch});
  }

  std::vector<PostView> views;
  for (const Rec* r : live) {
    if (!is_post(*r) || is_hidden(r->author)) continue;
    auto o = board_text::read_object(r->post);
    if (!o) continue;
    PostView v;
    v.id = json_str(*o, "id");
    v.author = json_str(*o, "a");
    v.fields = board_text::read_post_fields(*o);
    v.image = v.fields.im.has_value();
    v.fields.im.reset();
    v.ts = r->ts;
    v.exp = r->exp;
    v.mine = r->author == own_id;
    if (auto it = answers.find(r->id); it != answers.end()) {
      for (const Answer& a : it->second) {
        ++v.counts[a.ch];
        if (!v.my_choice && a.author == own_id) v.my_choice = a.ch;
      }
    }
    views.push_back(std::move(v));
  }
  return views;
}

}  // namespace

std::vector<PostView> board_view(const std::vector<Rec>& records, std::int64_t now, std::string_view own_id,
                                 const std::function<bool(std::string_view author)>& is_hidden) {
  return view_of(records, now, own_id, is_hidden, read_choice);
}

std::vector<PostView> board_view(Board& board, std::int64_t now, std::string_view own_id,
                                 const std::function<bool(std::string_view author)>& is_hidden) {
  Index& index = index_of(board);
  return view_of(board.records, now, own_id, is_hidden, [&index](const Rec& answer) {
    if (auto kept = index.choices.find(answer.id); kept != index.choices.end()) return kept->second;
    const std::int32_t choice = read_choice(answer);
    // An id held more than once (a loaded board may) names no one text.
    if (auto held = index.ids.find(answer.id); held != index.ids.end() && held->second == 1) {
      index.choices.emplace(answer.id, choice);
    }
    return choice;
  });
}

OrderedJson post_view_json(const PostView& v) {
  OrderedJson o = OrderedJson::object();
  o["id"] = v.id;
  o["author"] = v.author;
  o["name"] = v.fields.n;
  o["emoji"] = v.fields.e;
  o["color"] = v.fields.c;
  o["kind"] = std::string(post_kind_text(v.fields.k));
  o["title"] = v.fields.ti;
  o["text"] = v.fields.t;
  o["price"] = v.fields.pr;
  o["when"] = v.fields.wh;
  o["where"] = v.fields.wr;
  o["options"] = v.fields.o;
  o["image"] = v.image;
  o["ts"] = v.ts;
  o["exp"] = v.exp;
  o["mine"] = v.mine;
  OrderedJson counts = OrderedJson::object();
  for (const auto& [choice, n] : v.counts) counts[std::to_string(choice)] = n;  // map order: ascending
  o["counts"] = std::move(counts);
  o["my_choice"] = v.my_choice ? OrderedJson(*v.my_choice) : OrderedJson(nullptr);
  return o;
}

OrderedJson board_snapshot_json(const std::vector<PostView>& views) {
  OrderedJson posts = OrderedJson::array();
  for (const PostView& v : views) posts.push_back(post_view_json(v));
  OrderedJson out = OrderedJson::object();
  out["posts"] = std::move(posts);
  return out;
}

}  // namespace sorvane
