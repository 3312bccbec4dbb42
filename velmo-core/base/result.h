// Failures are values: an operation gives its result or one message, written in final
// wording for the user. Lower layers' messages pass up unchanged.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace velmo {

// What a caller may have to decide by, beside the text: most failures are only told. A kind
// travels with the failure as long as its message passes up unchanged.
enum class FailureKind {
  Other,
  ProgramNotFound,   // the outside program that was to start is not there
  PodmanNotStarted,  // Podman is installed but does not answer (its machine or its service is not running)
  StoppedByUser,     // the app was stopped (velmo stop) while its start waited for it
};

// The failure side of a Result: one text for the user (it may hold line breaks).
struct Failure {
  std::string message;
  FailureKind kind = FailureKind::Other;
};

inline Failure fail(std::string message, FailureKind kind = FailureKind::Other) {
  return Failure{std::move(message), kind};
}

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Failure failure) : value_(std::move(failure)) {}

  bool ok() const { return std::holds_alternative<T>(value_); }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<T>(value_); }
  const T& value() const& { return std::get<T>(value_); }
  T&& value() && { return std::get<T>(std::move(value_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& message() const { return std::get<Failure>(value_).message; }
  FailureKind kind() const { return std::get<Failure>(value_).kind; }
  Failure failure() const { return std::get<Failure>(value_); }

 private:
  std::variant<T, Failure> value_;
};

// Result<void>: success, or one message.
class [[nodiscard]] Outcome {
 public:
  Outcome() = default;
  Outcome(Failure failure) : message_(std::move(failure.message)), kind_(failure.kind) {}

  static Outcome success() { return Outcome(); }

  bool ok() const { return !message_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& message() const { return *message_; }
  FailureKind kind() const { return kind_; }
  Failure failure() const { return Failure{*message_, kind_}; }

 private:
  std::optional<std::string> message_;
  FailureKind kind_ = FailureKind::Other;
};

}  // namespace velmo
