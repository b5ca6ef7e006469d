/*
 * Keeps one process-wide set of names in use, and a count of registrations that ended while their
 * name might still exist, both behind one mutex. A registration inserts its key when constructed
 * and erases it once, through end(), whichever way it finishes.
 */
#include "archive/staging_registry.hpp"

#include <mutex>
#include <set>
#include <utility>

namespace corvane::archive {

namespace {

struct Registry {
  std::mutex mutex;
  std::set<StagingKey> in_use;
  std::uint64_t ended = 0;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

StagingRegistration::StagingRegistration(StagingKey key) : key_(std::move(key)), active_(true) {
  Registry& known = registry();
  std::lock_guard lock(known.mutex);
  known.in_use.insert(key_);
}

// The source becomes inactive, so its destructor does not erase the key that the new object now
// holds.
StagingRegistration::StagingRegistration(StagingRegistration&& other) noexcept
    : key_(std::move(other.key_)), active_(std::exchange(other.active_, false)) {}

StagingRegistration& StagingRegistration::operator=(StagingRegistration&& other) noexcept {
  if (this != &other) {
    // Must come first: once key_ is overwritten, the old key could no longer be erased.
    reset();
    key_ = std::move(other.key_);
    active_ = std::exchange(other.active_, false);
  }
  return *this;
}

void StagingRegistration::reset() { end(true); }

void StagingRegistration::forget_gone() { end(false); }

void StagingRegistration::end(bool may_remain) {
  if (!active_) return;
  active_ = false;
  Registry& known = registry();
  std::lock_guard lock(known.mutex);
  known.in_use.erase(key_);
  // Counted under the same lock as the erase, so whoever reads the new count also finds the key
  // gone.
  if (may_remain) ++known.ended;
}

bool is_staging_in_use(const StagingKey& key) {
  Registry& known = registry();
  std::lock_guard lock(known.mutex);
  return known.in_use.count(key) != 0;
}

std::uint64_t registrations_ended() {
  Registry& known = registry();
  std::lock_guard lock(known.mutex);
  return known.ended;
}

}  // namespace corvane::archive
