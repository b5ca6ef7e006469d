#pragma once
// The database steps of the engine store, and the seam through which a test makes one of them
// fail: a failure in the middle of a transaction must leave the committed state untouched.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::orchestrator::store {

enum class StoreStep : std::uint8_t {
  BeginRead,
  BeginWrite,
  OpenTable,
  Scan,      // starting a range scan
  ReadItem,  // reading the next record of a scan
  Get,
  Put,
  Remove,
  Commit,
};

class StoreFaults {
 public:
  virtual ~StoreFaults() = default;

  // Called before each step; a text makes the step fail with it as the database's error instead of
  // running. `key` is the record key the step works on, empty for steps without one.
  virtual std::optional<std::string> before(StoreStep step, std::string_view key) = 0;
};

}  // namespace corvane::orchestrator::store
