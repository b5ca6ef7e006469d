/*
 * Checks make_private_folder, which creates a folder for its owner alone or narrows an existing
 * one, and whose result tests false on success. The tests cover new folders under several umasks,
 * existing folders and links with various modes, and a plain file in the way.
 */
#include "orchestrator/config/private_folder.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "support/file_modes.hpp"
#include "support/temp_dir.hpp"

namespace corvane::orchestrator::config {
namespace {

namespace fs = std::filesystem;
using corvane::testing::mode_of;

TEST(PrivateFolder, IsMadeTheOwnersAloneWithItsParentsAsMkdirMakesThem) {
  // The umask shapes the parent but not the folder itself: with 022, a gets 0755 while b gets
  // 0700.
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    const corvane::testing::ScopedUmask umask(mask);
    corvane::testing::TempDir temp("corvane-private");
    const fs::path folder = temp.path() / "a" / "b";
    EXPECT_FALSE(make_private_folder(folder));
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(temp.path() / "a"), 0777u & ~static_cast<unsigned>(mask));
    EXPECT_FALSE(make_private_folder(folder)) << "an existing folder is no error";
  }
}

TEST(PrivateFolder, AnExistingFolderIsNarrowedToTheOwnersBits) {
  corvane::testing::TempDir temp("corvane-private");
  // The result is the found mode cut down to the owner's three bits: 02710 becomes 0700 and 0555
  // becomes 0500. The sticky and set-group-ID bits go as well.
  const struct {
    fs::perms found;
    unsigned narrowed;
  } cases[] = {{fs::perms(0755), 0700u},
               {fs::perms(0777) | fs::perms::sticky_bit, 0700u},
               {fs::perms(02710), 0700u},
               {fs::perms(0700), 0700u},
               // The owner's own choice stays: nothing is widened.
               {fs::perms(0500), 0500u},
               {fs::perms(0555), 0500u}};
  for (const auto& [found, narrowed] : cases) {
    const fs::path folder = temp.path() / "existing";
    // The same folder serves each case; creating it again is no error, and the next line replaces
    // the mode left by the case before.
    fs::create_directories(folder);
    fs::permissions(folder, found);
    EXPECT_FALSE(make_private_folder(folder));
    EXPECT_EQ(mode_of(folder), narrowed) << std::oct << static_cast<unsigned>(found);
  }
  // A link to a folder stands for that folder.
  fs::create_directories(temp.path() / "target");
  fs::permissions(temp.path() / "target", fs::perms(0755));
  fs::create_directory_symlink(temp.path() / "target", temp.path() / "link");
  EXPECT_FALSE(make_private_folder(temp.path() / "link"));
  EXPECT_EQ(mode_of(temp.path() / "target"), 0700u);
}

TEST(PrivateFolder, AFileInTheWayFails) {
  corvane::testing::TempDir temp("corvane-private");
  std::ofstream(temp.path() / "file") << "in the way";
  // The error is the same whether the file is the folder asked for or one of its parents.
  EXPECT_EQ(make_private_folder(temp.path() / "file"), std::errc::not_a_directory);
  EXPECT_EQ(make_private_folder(temp.path() / "file" / "below"), std::errc::not_a_directory);
  // The failed calls must leave the file and its content in place.
  std::ifstream in(temp.path() / "file");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "in the way");
}

}  // namespace
}  // namespace corvane::orchestrator::config
