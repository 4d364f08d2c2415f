#pragma once
// Error values used at module edges: a ChainedError is a message with an optional cause.
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace lib {

// The system's description of a failed operation with its code: "<text> (os error <n>)".
std::string os_error_text(int errno_value);
std::string os_error_text(const std::error_code& ec);

class ChainedError {
 public:
  ChainedError() = default;
  explicit ChainedError(std::string message) : message_(std::move(message)) {}
  ChainedError(std::string message, ChainedError cause)
      : message_(std::move(message)), cause_(std::make_shared<ChainedError>(std::move(cause))) {}

  // The outermost message only.
  const std::string& message() const { return message_; }
  const ChainedError* cause() const { return cause_.get(); }
  // The message followed by every cause: "outer: inner: innermost".
  std::string full_description() const;
  // Wraps this error as the cause of a new outer message.
  ChainedError context(std::string outer) const& { return ChainedError(std::move(outer), *this); }

 private:
  std::string message_;
  std::shared_ptr<const ChainedError> cause_;
};

template <class E>
struct Failure {
  E error;
};
template <class E>
Failure<std::decay_t<E>> fail(E&& e) {
  return {std::forward<E>(e)};
}
inline Failure<std::string> fail(const char* e) { return {std::string(e)}; }

// A value or an error. Small on purpose: the few operations the code base needs.
template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  template <class E2>
  Result(Failure<E2> f) : v_(std::in_place_index<1>, E(std::move(f.error))) {}  // NOLINT
  static Result failure(E error) { return Result(std::in_place_index<1>, std::move(error)); }

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  template <std::size_t I, class... A>
  explicit Result(std::in_place_index_t<I> i, A&&... a) : v_(i, std::forward<A>(a)...) {}
  std::variant<T, E> v_;
};

struct Unit {};
template <class E = std::string>
using Status = Result<Unit, E>;

}  // namespace lib
