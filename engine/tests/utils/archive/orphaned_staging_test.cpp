/*
 * Builds small folder trees in a temporary directory, runs the orphan sweep over their services
 * folder, then checks both the returned report and what is left on disk. One test sets real
 * leftovers beside lookalikes at other depths, behind links and in use. The other follows a single
 * staging folder from creation through a sweep to its commit. Each sweep must run while the
 * staging object is still alive, since that is what marks the folder as in use.
 */
#include "utils/archive/orphaned_staging.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "utils/archive/staging_directory.hpp"

namespace corvane::utils::archive {
namespace {

namespace fs = std::filesystem;

// Parent folders are made on the way, so one file path is enough to set up a whole leftover tree.
void write(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

TEST(OrphanedStaging, RemovesLeftoversOnlyAtTheCacheLayoutAndNeverThroughLinks) {
  corvane::testing::TempDir temp("corvane-sweep");
  const fs::path services = temp.path() / "services";
  const fs::path hash = services / "web" / "0123456789abcdef";
  const fs::path orphan = hash / "extracted.tmp-00000000000000aa";
  write(orphan / "deep" / "half.html");
  write(hash / "extracted" / "index.html");
  write(hash / "web.tar.gz");
  // Too deep or too shallow for the layout: not the unpacking's.
  write(services / "web" / "extracted.tmp-00000000000000bb" / "f");
  write(hash / "extracted" / "extracted.tmp-00000000000000cc" / "f");
  // A linked service folder, and a linked leftover, lead elsewhere.
  const fs::path elsewhere = temp.path() / "elsewhere";
  write(elsewhere / "0123456789abcdef" / "extracted.tmp-00000000000000dd" / "f");
  fs::create_directory_symlink(elsewhere, services / "linked");
  write(temp.path() / "target" / "f");
  fs::create_directory_symlink(temp.path() / "target", hash / "extracted.tmp-00000000000000ee");
  // One that this process is filling right now.
  auto in_use = StagingDirectory::create(hash / "next" / "extracted");
  ASSERT_TRUE(in_use) << in_use.error();

  const SweepReport report = sweep_orphaned_staging(services);
  EXPECT_TRUE(report.failures.empty());
  // The two are the real leftover ending in aa and the link ending in ee. The bb and cc folders
  // sit at the wrong depth, and dd is reached through a linked service folder.
  ASSERT_EQ(report.removed.size(), 2u);
  EXPECT_FALSE(fs::exists(orphan));
  // A plain exists follows links, so it would also be false for a link whose target had gone.
  // symlink_status looks at the link itself.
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
    EXPECT_TRUE(sweep_orphaned_staging(temp.path() / "services").removed.empty());
    EXPECT_EQ(staging_count(), 1u);
    // The commit has to come inside this scope, while the staging object still owns the folder.
    ASSERT_TRUE(filling->commit());
  }
  EXPECT_TRUE(fs::is_directory(hash / "extracted"));
  // The finished folder now sits in the same directory, so a count of zero also shows that its
  // name lacks the staging prefix.
  EXPECT_EQ(staging_count(), 0u);
  // A missing services folder is nothing to sweep.
  const SweepReport none = sweep_orphaned_staging(temp.path() / "absent");
  EXPECT_TRUE(none.removed.empty());
  EXPECT_TRUE(none.failures.empty());
}

}  // namespace
}  // namespace corvane::utils::archive
