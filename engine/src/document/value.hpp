#pragma once
// A parsed JSON or YAML value that keeps what typed readers need: document order, repeated keys,
// integer/unsigned/float apart, the position of every value, and for YAML scalars the text as written.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "document/position.hpp"

namespace corvane::document {

enum class Type : std::uint8_t {
  Null,
  Bool,
  Integer,   // negative integer (int64)
  Unsigned,  // non-negative integer (uint64)
  Float,
  String,
  Array,
  Object,
};

enum class Origin : std::uint8_t { Json, Yaml };

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;  // document order, repeated keys kept

class Value {
 public:
  Value();  // a JSON null

  static Value null(Position at = {});
  static Value boolean(bool value, Position at = {});
  // Non-negative values are stored as Unsigned so that one number has one representation.
  static Value integer(std::int64_t value, Position at = {});
  static Value unsigned_integer(std::uint64_t value, Position at = {});
  static Value floating(double value, Position at = {});
  static Value string(std::string value, Position at = {});
  static Value array(Array items, Position at = {});
  static Value object(Object members, Position at = {});

  // A YAML scalar: `type` is what the YAML 1.2 core schema makes of it (always String when quoted
  // or block-styled), `written` its characters as they stood. The numeric payload is set by the caller
  // through the typed factory first; this marks it as YAML and keeps the text.
  static Value yaml_scalar(Value typed, std::string written, bool plain);
  // A YAML collection; `from_yaml` marks it so readers apply YAML's rules to it.
  Value&& from_yaml() &&;

  Type type() const { return type_; }
  Origin origin() const { return origin_; }
  Position position() const { return position_; }
  void set_position(Position at) { position_ = at; }

  bool is_null() const { return type_ == Type::Null; }
  bool is_bool() const { return type_ == Type::Bool; }
  bool is_number() const { return type_ == Type::Integer || type_ == Type::Unsigned || type_ == Type::Float; }
  bool is_string() const { return type_ == Type::String; }
  bool is_array() const { return type_ == Type::Array; }
  bool is_object() const { return type_ == Type::Object; }
  bool is_scalar() const { return !is_array() && !is_object(); }

  bool is_yaml() const { return origin_ == Origin::Yaml; }
  // A YAML plain scalar (not quoted, not a block scalar).
  bool is_plain_scalar() const { return plain_; }
  // A YAML plain scalar with no characters: a key with nothing after it.
  bool is_empty_scalar() const { return plain_ && text().empty(); }
  // The null words ~, null, Null, NULL or an empty plain scalar: YAML's ways to say "absent".
  bool is_yaml_null() const { return plain_ && type_ == Type::Null; }

  bool as_bool() const { return bool_; }
  std::int64_t as_integer() const { return integer_; }
  std::uint64_t as_unsigned() const { return unsigned_; }
  // Any number as a double.
  double as_double() const;
  // String content; for a YAML scalar of any type the characters as written.
  const std::string& text() const;
  std::string&& take_text() &&;

  // Empty for a value that is not an array (or object).
  const Array& items() const;
  Array& items();
  const Object& members() const;
  Object& members();

  // First member with this key, or nullptr.
  const Value* find(std::string_view key) const;

  // Structural equality (type, payload, order); positions and origin are ignored.
  friend bool operator==(const Value& a, const Value& b);

 private:
  Type type_ = Type::Null;
  Origin origin_ = Origin::Json;
  bool plain_ = false;
  Position position_;
  union {
    bool bool_;
    std::int64_t integer_;
    std::uint64_t unsigned_;
    double float_ = 0;
  };
  // Scalars keep their text (string content, or a YAML scalar as written), collections their
  // elements; one slot for both keeps the value small, which the reader's speed depends on.
  std::variant<std::monostate, std::string, Array, Object> payload_;
};

struct Member {
  Value key;  // a string in JSON; any scalar (rarely a collection) in YAML
  Value value;

  friend bool operator==(const Member&, const Member&) = default;
};

// Defined once Member is complete; user-provided so that const values can be default-initialised.
inline Value::Value() = default;

// The type's word as readers show it: "null", "boolean", "integer", "floating point", "string",
// "sequence", "map".
std::string_view type_name(Type type);

}  // namespace corvane::document
