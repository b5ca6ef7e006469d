#pragma once
// The staging folders that this engine process has made and not yet committed or removed, so that
// a sweep for folders left behind by a crashed engine never takes one an unpacking still fills.
// A folder is known by its parent folder's device and inode and its own name: any spelling of the
// parent's path names the same folder.

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace corvane::archive {

struct StagingKey {
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;

  friend bool operator==(const StagingKey&, const StagingKey&) = default;
  friend auto operator<=>(const StagingKey&, const StagingKey&) = default;
};

// Registered from before the folder is made until after it is gone or renamed away.
class StagingRegistration {
 public:
  StagingRegistration() = default;
  explicit StagingRegistration(StagingKey key);
  StagingRegistration(StagingRegistration&& other) noexcept;
  StagingRegistration& operator=(StagingRegistration&& other) noexcept;
  ~StagingRegistration() { reset(); }

  void reset();
  // Ends the registration of a name known to be gone (removed, or renamed away): such an end
  // leaves nothing for a sweep to find.
  void forget_gone();

 private:
  void end(bool may_remain);

  StagingKey key_;
  bool active_ = false;
};

// Whether a staging folder of that key is in use by this process.
bool is_staging_in_use(const StagingKey& key);

// How many registrations of this process have ended without being known gone. Once the leftovers
// of earlier engines were swept, only such an end can leave a new one behind: a sweep that finds
// this unchanged since a sweep that left nothing has nothing new to look for.
std::uint64_t registrations_ended();

}  // namespace corvane::archive
