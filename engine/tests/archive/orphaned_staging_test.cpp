/*
 * Checks the two sweeps that clear up after interrupted work: one removes staging folders of
 * unpackings, the other temporaries of record saves. Each test lays out a services tree with real
 * leftovers next to lookalikes, runs a sweep and compares both its report and what is left on
 * disk. Work in progress is represented by a live StagingDirectory or StagingRegistration, and
 * ending that object's life is what makes its leftover fair game.
 */
#include "archive/orphaned_staging.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "archive/staging_directory.hpp"
#include "archive/staging_registry.hpp"

namespace corvane::archive {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

// A record temporary's name whose uuid is made of `digit`.
std::string temporary_name(char digit) {
  // The dashes at 8, 13, 18 and 23 give groups of 8, 4, 4, 4 and 12 characters, so '1' yields
  // 11111111-1111-1111-1111-111111111111. The digit must be a hexadecimal one for the name to
  // count as a uuid.
  std::string uuid(36, digit);
  for (const std::size_t dash : {8u, 13u, 18u, 23u}) uuid[dash] = '-';
  return std::string(record_temporary_prefix) + uuid + std::string(record_temporary_suffix);
}

TEST(OrphanedStaging, RemovesLeftoversOnlyAtTheCacheLayoutAndNeverThroughLinks) {
  corvane::testing::TempDir temp("corvane-sweep");
  const fs::path services = temp.path() / "services";
  const fs::path hash = services / "web" / "0123456789abcdef";
  // The layout the sweep looks at is services, service, hash, then the staging folder. This one
  // fits it and belongs to no running unpacking.
  const fs::path orphan = hash / "extracted.tmp-00000000000000aa";
  write(orphan / "deep" / "half.html");
  write(hash / "extracted" / "index.html");
  write(hash / "web.tar.gz");
  // Too deep or too shallow for the layout: not the unpacking's.
  write(services / "web" / "extracted.tmp-00000000000000bb" / "f");
  write(hash / "extracted" / "extracted.tmp-00000000000000cc" / "f");
  // A linked service folder, and a linked leftover, lead elsewhere.
  const fs::path elsewhere = temp.path() / "elsewhere";
  // Seen through services/linked this path would fit the layout exactly, so it survives only if
  // the sweep does not enter linked service folders.
  write(elsewhere / "0123456789abcdef" / "extracted.tmp-00000000000000dd" / "f");
  fs::create_directory_symlink(elsewhere, services / "linked");
  write(temp.path() / "target" / "f");
  fs::create_directory_symlink(temp.path() / "target", hash / "extracted.tmp-00000000000000ee");
  // One that this process is filling right now.
  auto in_use = StagingDirectory::create(hash / "next" / "extracted");
  ASSERT_TRUE(in_use) << in_use.error();

  const SweepReport report = sweep_orphaned_staging(services);
  EXPECT_TRUE(report.failures.empty());
  // The orphan and the linked leftover. The folder held by in_use is not among them, though its
  // name and depth would not protect it.
  ASSERT_EQ(report.removed.size(), 2u);
  EXPECT_FALSE(fs::exists(orphan));
  // symlink_status examines the link itself, so even a link whose target is gone would be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(hash / "extracted.tmp-00000000000000ee")));
  EXPECT_TRUE(fs::exists(temp.path() / "target" / "f")) << "a link is removed as a link";
  EXPECT_TRUE(fs::exists(hash / "extracted" / "index.html"));
  EXPECT_TRUE(fs::exists(hash / "web.tar.gz"));
  EXPECT_TRUE(fs::exists(services / "web" / "extracted.tmp-00000000000000bb" / "f"));
  EXPECT_TRUE(fs::exists(hash / "extracted" / "extracted.tmp-00000000000000cc" / "f"));
  EXPECT_TRUE(fs::exists(elsewhere / "0123456789abcdef" / "extracted.tmp-00000000000000dd" / "f"));
}

TEST(OrphanedStaging, AFolderInUseIsKeptUntilItIsCommittedOrDropped) {
  corvane::testing::TempDir temp("corvane-sweep");
  const fs::path hash = temp.path() / "services" / "web" / "0123456789abcdef";
  fs::create_directories(hash);
  // Counts staging folders beside "extracted" by their prefix, because the rest of the name is
  // chosen by StagingDirectory.
  const auto staging_count = [&] {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(hash)) {
      if (entry.path().filename().string().starts_with(extracted_staging_prefix)) ++count;
    }
    return count;
  };
  {
    auto filling = StagingDirectory::create(hash / "extracted");
    ASSERT_TRUE(filling);
    // Swept while the object is alive and uncommitted: nothing may be removed, and the one staging
    // folder must still be there for the commit.
    EXPECT_TRUE(sweep_orphaned_staging(temp.path() / "services").removed.empty());
    EXPECT_EQ(staging_count(), 1u);
    ASSERT_TRUE(filling->commit());
  }
  EXPECT_TRUE(fs::is_directory(hash / "extracted"));
  // After the commit the content is found under its final name and no staging folder remains,
  // neither from the commit nor from the object's destruction.
  EXPECT_EQ(staging_count(), 0u);
  // A missing services folder is nothing to sweep.
  const SweepReport none = sweep_orphaned_staging(temp.path() / "absent");
  EXPECT_TRUE(none.removed.empty());
  EXPECT_TRUE(none.failures.empty());
}

using Clock = std::chrono::system_clock;

// Sets the time of the last change of `file`, a link itself and not its target.
void changed_at(const fs::path& file, Clock::time_point when) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  // Splits the count into whole seconds and the rest: 1'500'000'000'250'000'000 ns become
  // 1'500'000'000 s and 250'000'000 ns.
  const timespec time{static_cast<time_t>(since_epoch / 1'000'000'000), static_cast<long>(since_epoch % 1'000'000'000)};
  const timespec times[2] = {time, time};
  // A failed assertion here returns from this helper only; the calling test is marked as failed
  // but carries on.
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

// A set, because folders are listed in no particular order and the order of the report should not
// matter.
std::set<fs::path> removed_by(const SweepReport& report) {
  return std::set<fs::path>(report.removed.begin(), report.removed.end());
}

TEST(RecordTemporaries, TheNameIsTheSavesOwn) {
  EXPECT_TRUE(is_record_temporary_name(".instance.json.0b7e3a52-4c1d-4f7e-9a51-6f2d3c8e1a90.tmp"));
  EXPECT_TRUE(is_record_temporary_name(".instance.json.0B7E3A52-4C1D-4F7E-9A51-6F2D3C8E1A90.tmp"));
  // Each name breaks one part of the pattern: the leading dot, the presence or form of the uuid,
  // its length by one digit either way, a dash, or the ending.
  for (const char* other : {"instance.json", ".instance.json.tmp", ".instance.json.x.tmp",
                            ".instance.json.0b7e3a52-4c1d-4f7e-9a51-6f2d3c8e1a9.tmp",
                            ".instance.json.0b7e3a52-4c1d-4f7e-9a51-6f2d3c8e1a900.tmp",
                            ".instance.json.0b7e3a52x4c1d-4f7e-9a51-6f2d3c8e1a90.tmp",
                            ".instance.json.0b7e3a52-4c1d-4f7e-9a51-6f2d3c8e1a90.tmp.part",
                            "instance.json.0b7e3a52-4c1d-4f7e-9a51-6f2d3c8e1a90.tmp"}) {
    EXPECT_FALSE(is_record_temporary_name(other)) << other;
  }
}

// What failed saves left is removed once older than one cycle; what a save of this process
// still writes, what is newer, and what only looks alike stays.
TEST(RecordTemporaries, OnlyOldOnesAtTheRecordLayoutThatNoSaveWritesGo) {
  corvane::testing::TempDir temp("corvane-sweep");
  const fs::path services = temp.path() / "services";
  // Lies 30 seconds back so that the file made 1 ms newer than it still has a time in the past, as
  // a real one would.
  const Clock::time_point cycle_began = Clock::now() - std::chrono::seconds(30);
  const Clock::time_point old = cycle_began - std::chrono::hours(1);
  const auto temporary = [&](const fs::path& folder, char digit, Clock::time_point when) {
    const fs::path file = folder / temporary_name(digit);
    write(file);
    // Must come after the write, which would otherwise set the time to now.
    changed_at(file, when);
    return file;
  };
  const fs::path left = temporary(services / "api", '1', old);
  // This file and the next lie 1 ms on either side of the start of the cycle, which pins the age
  // limit to that moment.
  const fs::path just_before = temporary(services / "api", '2', cycle_began - std::chrono::milliseconds(1));
  const fs::path newer = temporary(services / "api", '3', cycle_began + std::chrono::milliseconds(1));
  const fs::path deeper = temporary(services / "api" / "nested", '4', old);
  const fs::path at_the_top = temporary(services, '5', old);
  const fs::path written = temporary(services / "web", '6', old);
  const fs::path alike = services / "api" / ".instance.json.not-a-uuid.tmp";
  write(alike);
  changed_at(alike, old);
  const fs::path record = services / "api" / "instance.json";
  write(record);
  changed_at(record, old);
  // A link with the name, and a linked service folder, lead elsewhere.
  write(temp.path() / "target");
  const fs::path link = services / "api" / temporary_name('7');
  fs::create_symlink(temp.path() / "target", link);
  changed_at(link, old);
  const fs::path elsewhere = temporary(temp.path() / "elsewhere", '8', old);
  fs::create_directory_symlink(temp.path() / "elsewhere", services / "linked");

  struct stat web {};
  ASSERT_EQ(::stat((services / "web").c_str(), &web), 0);
  // The key consists of the device and inode of the containing folder plus the file name, so it
  // holds whatever path leads there. The optional allows the registration to be ended in the
  // middle of the test.
  std::optional<StagingRegistration> saving(
      StagingRegistration(StagingKey{web.st_dev, web.st_ino, written.filename().string()}));

  const SweepReport report = sweep_record_temporaries(services, cycle_began);
  EXPECT_TRUE(report.failures.empty());
  EXPECT_EQ(removed_by(report), (std::set<fs::path>{left, just_before}));
  for (const fs::path& kept : {newer, deeper, at_the_top, written, alike, record, elsewhere}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  EXPECT_TRUE(fs::exists(fs::symlink_status(link)));
  EXPECT_TRUE(fs::exists(temp.path() / "target"));

  // Once its save is over, the leftover goes with the next sweep.
  saving.reset();
  // The same sweep with the same age limit now takes the file, so the registration alone had kept
  // it before.
  EXPECT_EQ(removed_by(sweep_record_temporaries(services, cycle_began)), std::set<fs::path>{written});
  const SweepReport none = sweep_record_temporaries(temp.path() / "absent", cycle_began);
  EXPECT_TRUE(none.removed.empty());
  EXPECT_TRUE(none.failures.empty());
}

}  // namespace
}  // namespace corvane::archive
