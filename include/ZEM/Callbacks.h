// ZEM::Callbacks: the handlers of one function call's answers.
#pragma once

#include <functional>
#include <type_traits>
#include <utility>

#include "ZEM/Export.h"

namespace ZEM {

class Parameters;

/// A handler of one kind of answer: takes the answer's parameter set and returns a result code.
using AnswerCallback = std::function<long(const Parameters&)>;

namespace detail {

/// A function object that can serve as a handler of kind `H`, other than a handler or an `AnswerCallback` itself.
template <typename F, typename H>
concept HandlerFunction = std::is_invocable_r_v<long, F, const Parameters&> && !std::is_same_v<std::decay_t<F>, H> &&
                          !std::is_same_v<std::decay_t<F>, AnswerCallback>;

/// One handler, wrapped so that the three kinds cannot be mixed up in `Callbacks`' constructors.
template <typename Tag>
class Handler {
 public:
  Handler() = default;
  Handler(AnswerCallback callback) : callback_(std::move(callback)) {}  // NOLINT: built from lambdas
  // The constraint keeps copies and moves of a Handler away from this constructor.
  template <typename F>
  // NOLINTNEXTLINE(bugprone-forwarding-reference-overload)
  requires HandlerFunction<F, Handler> Handler(F&& f) : callback_(std::forward<F>(f)) {}  // NOLINT: built from lambdas
  Handler(const Handler&) = default;
  Handler(Handler&& other) noexcept : callback_(std::exchange(other.callback_, nullptr)) {}
  Handler& operator=(const Handler&) = default;
  Handler& operator=(Handler&& other) noexcept {
    callback_ = std::exchange(other.callback_, nullptr);
    return *this;
  }
  ~Handler() = default;

  /// A copy of the function object; empty when none was given.
  AnswerCallback GetCallback() const { return callback_; }
  explicit operator bool() const { return static_cast<bool>(callback_); }

 private:
  AnswerCallback callback_;
};

struct SuccessTag;
struct ErrorTag;
struct ProgressTag;

}  // namespace detail

/// The success handler of a call: receives the final answer.
using OnSuccess = detail::Handler<detail::SuccessTag>;
/// The error handler of a call: receives the server's error set, or a "ZEMSystemError" with "errorCode" 500 when
/// the connection closed before any final answer.
using OnError = detail::Handler<detail::ErrorTag>;
/// The progress handler of a call; without one the server sends no progress at all.
using OnProgress = detail::Handler<detail::ProgressTag>;

/// The three handlers of one call; each may be empty. All of them run on the calling node's compute thread, and a
/// call that was sent ends in exactly one of: the success handler, the error handler, or (without error handler) a
/// logged error line.
class Callbacks {
 public:
  Callbacks() = default;
  Callbacks(OnSuccess success) : success_(std::move(success)) {}      // NOLINT
  Callbacks(OnError error) : error_(std::move(error)) {}              // NOLINT
  Callbacks(OnProgress progress) : progress_(std::move(progress)) {}  // NOLINT
  Callbacks(OnSuccess success, OnError error) : success_(std::move(success)), error_(std::move(error)) {}
  Callbacks(OnSuccess success, OnProgress progress) : success_(std::move(success)), progress_(std::move(progress)) {}
  Callbacks(OnSuccess success, OnError error, OnProgress progress)
      : success_(std::move(success)), error_(std::move(error)), progress_(std::move(progress)) {}

  AnswerCallback GetOnSuccess() const { return success_.GetCallback(); }
  AnswerCallback GetOnError() const { return error_.GetCallback(); }
  AnswerCallback GetOnProgress() const { return progress_.GetCallback(); }

 private:
  OnSuccess success_;
  OnError error_;
  OnProgress progress_;
};

}  // namespace ZEM
