#include "sorvane/core/json_strict.h"

#include <algorithm>
#include <memory>
#include <unordered_set>

namespace sorvane {

namespace {

using Object = OrderedJson::object_t;

// Builds the tree from the parser's events the way the library's own builder
// does, and also notes repeated keys and the depth. Objects are appended to
// directly, so a large object costs linear time instead of one member scan per key.
class StrictBuilder {
 public:
  StrictBuilder(StrictJson& out, std::size_t max_depth, JsonRepeats repeats)
      : out_(out), max_depth_(max_depth), repeats_(repeats) {}

  bool null() { return place(nullptr); }
  bool boolean(bool v) { return place(v); }
  bool number_integer(OrderedJson::number_integer_t v) { return place(v); }
  bool number_unsigned(OrderedJson::number_unsigned_t v) { return place(v); }
  bool number_float(OrderedJson::number_float_t v, const std::string&) { return place(v); }
  bool string(std::string& v) { return place(std::move(v)); }
  bool binary(OrderedJson::binary_t&) { return false; }  // never produced by JSON text

  bool start_object(std::size_t) { return open(OrderedJson::object()); }
  bool start_array(std::size_t) { return open(OrderedJson::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    Frame& f = frames_.back();
    Object& obj = f.node->get_ref<Object&>();
    OrderedJson* existing = nullptr;
    if (f.index) {
      if (f.index->count(k)) existing = &std::find_if(obj.begin(), obj.end(), [&](auto& m) { return m.first == k; })->second;
    } else {
      for (auto& m : obj) {
        if (m.first == k) {
          existing = &m.second;
          break;
        }
      }
    }
    if (existing != nullptr) {
      if (!f.repeated) {
        f.repeated = true;
        out_.repeated.push_back(pointer_of_top());
      }
      if (repeats_ == JsonRepeats::KeepLast) {
        member_ = existing;
        return true;
      }
    } else if (f.index) {
      f.index->insert(k);
    } else if (obj.size() + 1 >= kIndexFrom) {
      f.index = std::make_unique<std::unordered_set<std::string>>();
      for (auto& m : obj) f.index->insert(m.first);
      f.index->insert(k);
    }
    obj.emplace_back(std::move(k), nullptr);
    member_ = &obj.back().second;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // Objects up to this size are searched member by member.
  static constexpr std::size_t kIndexFrom = 16;

  struct Frame {
    OrderedJson* node;
    bool repeated = false;
    std::unique_ptr<std::unordered_set<std::string>> index;
  };

  template <class V>
  OrderedJson* put(V&& v) {
    if (frames_.empty()) {
      out_.value = OrderedJson(std::forward<V>(v));
      return &out_.value;
    }
    OrderedJson* parent = frames_.back().node;
    if (parent->is_array()) {
      auto& arr = parent->get_ref<OrderedJson::array_t&>();
      arr.emplace_back(std::forward<V>(v));
      return &arr.back();
    }
    *member_ = OrderedJson(std::forward<V>(v));
    return member_;
  }

  template <class V>
  bool place(V&& v) {
    put(std::forward<V>(v));
    return true;
  }

  bool open(OrderedJson empty) {
    if (frames_.size() >= max_depth_) return false;
    // A container's address is stable while it is open: its parent gets no new
    // member until it is closed.
    frames_.push_back(Frame{put(std::move(empty)), false, nullptr});
    return true;
  }

  bool close() {
    frames_.pop_back();
    return true;
  }

  // The pointer of the innermost open container, found from the open frames.
  std::string pointer_of_top() const {
    std::string path;
    for (std::size_t i = 1; i < frames_.size(); ++i) {
      const OrderedJson* parent = frames_[i - 1].node;
      const OrderedJson* child = frames_[i].node;
      if (parent->is_array()) {
        const auto& arr = parent->get_ref<const OrderedJson::array_t&>();
        path = json_pointer_index(path, static_cast<std::size_t>(child - arr.data()));
      } else {
        for (const auto& m : parent->get_ref<const Object&>()) {
          if (&m.second == child) {
            path = json_pointer_key(path, m.first);
            break;
          }
        }
      }
    }
    return path;
  }

  StrictJson& out_;
  std::size_t max_depth_;
  JsonRepeats repeats_;
  std::vector<Frame> frames_;
  OrderedJson* member_ = nullptr;
};

}  // namespace

bool StrictJson::repeated_at(std::string_view pointer) const {
  return std::find(repeated.begin(), repeated.end(), pointer) != repeated.end();
}

std::optional<StrictJson> read_strict_json(std::string_view text, std::size_t max_depth, JsonRepeats repeats) {
  // The library's parser would skip a leading byte-order mark; these texts may not carry one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  StrictJson out;
  StrictBuilder builder(out, max_depth, repeats);
  if (!OrderedJson::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                              /*strict=*/true)) {
    return std::nullopt;
  }
  return out;
}

std::string json_pointer_index(std::string_view parent, std::size_t index) {
  std::string out(parent);
  out += '/';
  out += std::to_string(index);
  return out;
}

std::string json_pointer_key(std::string_view parent, std::string_view key) {
  std::string out(parent);
  out += '/';
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace sorvane
