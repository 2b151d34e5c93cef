#pragma once
// The one result type for operations that can fail for reasons their caller
// must handle: a value, or the error's text. The caller has to look at it
// ([[nodiscard]]). Where the only answer besides a value is "not there" or
// "refused", functions answer std::optional instead.
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace sorvane {

struct Error {
  std::string text;
};

template <class T>
class [[nodiscard]] Result {
 public:
  // An error until assigned (Asio's futures need a default value).
  Result() : v_(std::in_place_index<1>, Error{"no result"}) {}
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const std::string& error() const { return std::get<1>(v_).text; }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : e_(std::move(error)) {}
  bool ok() const { return !e_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return e_->text; }

 private:
  std::optional<Error> e_;
};

}  // namespace sorvane
