#pragma once
// One log event, and the Field type through which call sites attach named values to it.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "log/level.hpp"
#include "base/utc_time.hpp"

namespace corvane::log {

// A named value as given at a call site. It only views its name and text, so it is meant to live
// for the duration of the logging call; its value is turned into text only when the event is kept.
class Field {
 public:
  Field(std::string_view name, std::string_view value) : name_(name), value_(value) {}
  Field(std::string_view name, const char* value) : name_(name), value_(std::string_view(value)) {}
  Field(std::string_view name, const std::string& value) : name_(name), value_(std::string_view(value)) {}
  Field(std::string_view name, bool value) : name_(name), value_(value) {}
  // A lone char would otherwise be taken as a boolean.
  Field(std::string_view name, char value) = delete;
  template <std::signed_integral T>
    requires(!std::same_as<T, char>)
  Field(std::string_view name, T value) : name_(name), value_(static_cast<std::int64_t>(value)) {}
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Field(std::string_view name, T value) : name_(name), value_(static_cast<std::uint64_t>(value)) {}
  template <std::floating_point T>
  Field(std::string_view name, T value) : name_(name), value_(static_cast<double>(value)) {}

  std::string_view name() const { return name_; }
  // Texts as given, integers in decimal, booleans as true/false, doubles in their shortest exact form.
  std::string text() const;

 private:
  std::string_view name_;
  std::variant<std::string_view, std::int64_t, std::uint64_t, bool, double> value_;
};

struct EventField {
  std::string name;
  std::string value;

  friend bool operator==(const EventField&, const EventField&) = default;
};

struct Event {
  Level level = Level::Info;
  // The module path of the code that logged, such as "corvane::reconciler::store".
  std::string target;
  std::string message;
  // In the order the call site gave them.
  std::vector<EventField> fields;
  base::UtcTime time;

  // The value of the first field with this name.
  std::optional<std::string_view> field(std::string_view name) const;
};

}  // namespace corvane::log
