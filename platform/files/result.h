// The outcome of an operation outside a handle's hot path (the
// administrative operations on a file, connecting to a server): a Status,
// which is "ok" or a kind of failure with a message in words, and Result<T>,
// a Status or a value. Returned as values; nothing here throws.
//
// A handle's own operations keep FileStatus (file_status.h), the two
// characters the program tests.
#ifndef PLATFORM_FILES_RESULT_H_
#define PLATFORM_FILES_RESULT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vrx {

class Status {
 public:
  enum class Code : std::uint8_t {
    ok,
    not_found,         // the file (table, database) is not there
    already_exists,    // create: the file is there already
    invalid_argument,  // a bad description, key number or record (a short one)
    duplicate_key,     // load: a record with the same unique key exists
    in_use,            // another program has the file open or holds a lock on it
    mismatch,          // the file is not one of ours, or of another description
    no_permission,
    not_supported,     // an option this backend does not have
    unavailable,       // cannot reach the storage: a server down, a lost connection, a timeout
    damaged,           // the storage answered with something unsound, or failed
  };

  // ok.
  Status() = default;
  Status(Code code, std::string message) : code_(code), message_(std::move(message)) {}

  static Status not_found(std::string m) { return {Code::not_found, std::move(m)}; }
  static Status already_exists(std::string m) { return {Code::already_exists, std::move(m)}; }
  static Status invalid_argument(std::string m) { return {Code::invalid_argument, std::move(m)}; }
  static Status duplicate_key(std::string m) { return {Code::duplicate_key, std::move(m)}; }
  static Status in_use(std::string m) { return {Code::in_use, std::move(m)}; }
  static Status mismatch(std::string m) { return {Code::mismatch, std::move(m)}; }
  static Status no_permission(std::string m) { return {Code::no_permission, std::move(m)}; }
  static Status not_supported(std::string m) { return {Code::not_supported, std::move(m)}; }
  static Status unavailable(std::string m) { return {Code::unavailable, std::move(m)}; }
  static Status damaged(std::string m) { return {Code::damaged, std::move(m)}; }

  bool ok() const { return code_ == Code::ok; }
  Code code() const { return code_; }
  // Empty when ok.
  const std::string& message() const { return message_; }

  // The same failure with `context` in front of its message: "PRODUTO: ...".
  Status prefixed(std::string_view context) const {
    if (ok()) return *this;
    return {code_, std::string(context) + ": " + message_};
  }

 private:
  Code code_ = Code::ok;
  std::string message_;
};

// A value, or the Status of the failure that left none.
template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: a value converts implicitly
  // Precondition: !status.ok().
  Result(Status status) : status_(std::move(status)) {  // NOLINT: so does a failure
    if (status_.ok()) status_ = Status::damaged("a result without a value");
  }

  bool ok() const { return value_.has_value(); }
  // ok when there is a value.
  const Status& status() const { return status_; }

  // Preconditions: ok().
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }

 private:
  Status status_;
  std::optional<T> value_;
};

}  // namespace vrx

#endif  // PLATFORM_FILES_RESULT_H_
