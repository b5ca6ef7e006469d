/*
 * Checks a log writer that fills an active file up to a byte limit, then turns it into number 1,
 * moves the older numbers up and keeps a fixed count of them. A table of small cases compares the
 * whole folder before and after a series of writes, and separate tests cover the real limit,
 * trouble with files and folders, and access modes. A write returns 0 or an errno value, and the
 * writer's size is the count of bytes in the active file, which decides when the next rotation
 * comes.
 */
#include "relay/rotating_writer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reconciler/controller/controller_fixture.hpp"
#include "support/file_modes.hpp"
#include "support/temp_dir.hpp"

namespace corvane::relay {
namespace {

namespace fs = std::filesystem;
using corvane::reconciler::controller::testing::read_file;
using corvane::testing::mode_of;

// Every file of the folder with its content.
std::map<std::string, std::string> folder_contents(const fs::path& folder) {
  // Sorted by name, so the order in which the directory is listed does not affect the comparison.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) files[entry.path().filename().string()] = read_file(entry.path());
  return files;
}

// One row of the table. In the row that writes "abc" and then "defghij\n", the "d" fills the file
// to "abcd", which rotates; "efgh" fills the next one, which rotates too; "ij\n" stays active, and
// "abcd" has moved on to number 2.
struct RotationCase {
  const char* name;
  std::map<std::string, std::string> before;  // files present when the writer is built
  std::vector<std::string> writes;
  // Numbers move only as far as needed: with 1 and 3 present, "one" moves into the free 2 and
  // "three" stays. Surplus files go by order, not by number: 1 to 4 and a stray 9 are five files
  // and all stay, but the next rotation makes 9 the sixth and it is deleted.
  std::map<std::string, std::string> after;  // the whole folder afterwards
};

// GoogleTest finds this by argument lookup and prints the case's name where it would otherwise
// dump the object.
void PrintTo(const RotationCase& rotation, std::ostream* out) { *out << rotation.name; }

class RotationTable : public ::testing::TestWithParam<RotationCase> {};

TEST_P(RotationTable, LeavesExactlyTheseFiles) {
  const RotationCase& rotation = GetParam();
  corvane::testing::TempDir folder("corvane-rotation");
  // Each temporary stream closes at the end of its statement, so the files are complete before the
  // writer below is built and takes up their sizes.
  for (const auto& [name, content] : rotation.before) std::ofstream(folder.path() / name) << content;
  RotatingWriter writer((folder.path() / "out.log").string(), 4, 5);
  for (const std::string& bytes : rotation.writes) ASSERT_EQ(writer.write(bytes), 0);
  // Comparing the whole folder also catches a file too many, not just a missing or wrong one.
  EXPECT_EQ(folder_contents(folder.path()), rotation.after);
}

// Limit 4 bytes, five rotations kept.
INSTANTIATE_TEST_SUITE_P(
    SmallLimit, RotationTable,
    ::testing::Values(
        RotationCase{"FillsToTheLimitWithoutRotating", {}, {"ab", "cd"}, {{"out.log", "abcd"}}},
        RotationCase{"TheNextByteRotatesFirst", {}, {"abcd", "e"}, {{"out.log", "e"}, {"out.log.1", "abcd"}}},
        RotationCase{"CutsAWriteExactlyAtTheLimit", {}, {"abc", "defghij\n"},
                     {{"out.log", "ij\n"}, {"out.log.1", "efgh"}, {"out.log.2", "abcd"}}},
        RotationCase{"AFileAlreadyAtTheLimitRotatesBeforeTheFirstWrite", {{"out.log", "full"}}, {"x"},
                     {{"out.log", "x"}, {"out.log.1", "full"}}},
        RotationCase{"ContinuesAnEarlierRunsFileAndNumbers",
                     {{"out.log", "ab"}, {"out.log.1", "old1"}, {"out.log.2", "old2"}},
                     {"cdef"},
                     {{"out.log", "ef"}, {"out.log.1", "abcd"}, {"out.log.2", "old1"}, {"out.log.3", "old2"}}},
        RotationCase{"AGapEndsTheShift",
                     {{"out.log.1", "one"}, {"out.log.3", "three"}},
                     {"abcd", "e"},
                     {{"out.log", "e"}, {"out.log.1", "abcd"}, {"out.log.2", "one"}, {"out.log.3", "three"}}},
        RotationCase{"SevenRotationsKeepFive",
                     {},
                     {"1111", "2222", "3333", "4444", "5555", "6666", "7777", "8888"},
                     {{"out.log", "8888"},
                      {"out.log.1", "7777"},
                      {"out.log.2", "6666"},
                      {"out.log.3", "5555"},
                      {"out.log.4", "4444"},
                      {"out.log.5", "3333"}}},
        RotationCase{"AStrayNineStaysUntilItIsSixthInOrder",
                     {{"out.log.9", "stray"}},
                     {"1111", "2222", "3333", "4444", "5555"},
                     {{"out.log", "5555"},
                      {"out.log.1", "4444"},
                      {"out.log.2", "3333"},
                      {"out.log.3", "2222"},
                      {"out.log.4", "1111"},
                      {"out.log.9", "stray"}}},
        RotationCase{"TheFifthRotationDeletesTheStrayNine",
                     {{"out.log.9", "stray"}},
                     {"1111", "2222", "3333", "4444", "5555", "6"},
                     {{"out.log", "6"},
                      {"out.log.1", "5555"},
                      {"out.log.2", "4444"},
                      {"out.log.3", "3333"},
                      {"out.log.4", "2222"},
                      {"out.log.5", "1111"}}},
        RotationCase{"OtherFilesAreLeftAlone",
                     {{"out.log.old", "x"}, {"out.log.-1", "y"}, {"other.log.1", "z"}},
                     {"abcd", "e"},
                     {{"out.log", "e"},
                      {"out.log.1", "abcd"},
                      {"out.log.old", "x"},
                      {"out.log.-1", "y"},
                      {"other.log.1", "z"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RotatingWriter, CutsAtTheRealLimitOf10MiB) {
  constexpr std::uint64_t limit = 10'485'760;
  corvane::testing::TempDir folder("corvane-rotation");
  const fs::path log = folder.path() / "stdout.log";
  { std::ofstream(log) << std::string(10'485'750, 'o'); }
  RotatingWriter writer(log.string(), limit, 5);
  // The file is 10 bytes short of the limit and the write has 20: ten "n" fill it, and the other
  // nine with the newline open the next file.
  ASSERT_EQ(writer.write(std::string(19, 'n') + "\n"), 0);
  EXPECT_EQ(fs::file_size(folder.path() / "stdout.log.1"), limit);
  // The last 11 bytes of the rotated file: one old "o", then the ten "n" that still fitted.
  EXPECT_EQ(read_file(folder.path() / "stdout.log.1").substr(limit - 11), std::string(1, 'o') + std::string(10, 'n'));
  EXPECT_EQ(read_file(log), std::string(9, 'n') + "\n");
  EXPECT_EQ(writer.size(), 10u);
}

TEST(RotatingWriter, WithoutAFileDropsBytesButStillCountsAndRotates) {
  corvane::testing::TempDir folder("corvane-rotation");
  // A directory in the way: the active file cannot be opened.
  fs::create_directories(folder.path() / "out.log" / "in-the-way");
  RotatingWriter writer((folder.path() / "out.log").string(), 4, 5);
  EXPECT_EQ(writer.write("abc"), 0);
  EXPECT_EQ(writer.size(), 3u);
  // With 3 bytes counted, "d" reaches the limit of 4, the count starts again at zero and "e" makes
  // it 1, although nothing reaches a file.
  EXPECT_EQ(writer.write("de"), 0);
  EXPECT_EQ(writer.size(), 1u);
  EXPECT_TRUE(writer.rotations().empty());
}

TEST(RotatingWriter, RecreatesItsFolderWhenItWasRemoved) {
  corvane::testing::TempDir folder("corvane-rotation");
  const fs::path logs = folder.path() / "logs";
  // The test does not create this folder: the writer has to make it the first time as well.
  RotatingWriter writer((logs / "out.log").string(), 4, 5);
  ASSERT_EQ(writer.write("abcd"), 0);
  fs::remove_all(logs);
  // The active file stands at its limit of 4, so this byte also asks for a rotation, in a folder
  // that no longer exists.
  ASSERT_EQ(writer.write("e"), 0);
  EXPECT_EQ(read_file(logs / "out.log"), "e");
  EXPECT_TRUE(fs::exists(logs / "out.log.1"));
}

TEST(RotatingWriter, AFailedWriteIsReported) {
  corvane::testing::TempDir folder("corvane-rotation");
  // Opening /dev/full works and writing to it fails with ENOSPC, so the error comes from the write
  // itself.
  fs::create_symlink("/dev/full", folder.path() / "out.log");
  RotatingWriter writer((folder.path() / "out.log").string(), 1 << 20, 5);
  EXPECT_EQ(writer.write("line\n"), ENOSPC);
}

// Service logs carry what the services print, secrets too.
TEST(RotatingWriter, LogsAndTheFoldersItMakesAreTheOwnersAloneWhateverTheUmask) {
  corvane::testing::TempDir folder("corvane-rotation");
  const fs::path logs = folder.path() / "made" / "logs";
  {
    // A umask of 0 takes no bits away, so the modes checked below are exactly those the writer
    // asked for.
    const corvane::testing::ScopedUmask umask(0);
    RotatingWriter writer((logs / "out.log").string(), 4, 5);
    // Two bytes over the limit of 4, so there is both an active file and a rotated one to check.
    ASSERT_EQ(writer.write("abcdef"), 0);
  }
  EXPECT_EQ(mode_of(logs / "out.log"), 0600u);
  EXPECT_EQ(mode_of(logs / "out.log.1"), 0600u);
  EXPECT_EQ(mode_of(logs), 0700u);
  EXPECT_EQ(mode_of(folder.path() / "made"), 0700u);
}

TEST(RotatingWriter, AWiderLogAndItsRotationsAreNarrowedButNotThroughALink) {
  corvane::testing::TempDir folder("corvane-rotation");
  for (const char* name : {"out.log", "out.log.1", "out.log.2"}) {
    std::ofstream(folder.path() / name) << "x";
    fs::permissions(folder.path() / name, fs::perms(0644));
  }
  std::ofstream(folder.path() / "elsewhere") << "y";
  fs::permissions(folder.path() / "elsewhere", fs::perms(0644));
  // A link under a rotation's name: changing the mode through it would alter a file outside the
  // log's own set.
  fs::create_symlink(folder.path() / "elsewhere", folder.path() / "out.log.3");
  // Nothing is written in this test: building the writer is enough to narrow the modes.
  RotatingWriter writer((folder.path() / "out.log").string(), 1 << 20, 5);
  for (const char* name : {"out.log", "out.log.1", "out.log.2"}) {
    EXPECT_EQ(mode_of(folder.path() / name), 0600u) << name;
  }
  EXPECT_EQ(mode_of(folder.path() / "elsewhere"), 0644u);
  // Opening an existing log must keep its content.
  EXPECT_EQ(read_file(folder.path() / "out.log"), "x");
}

}  // namespace
}  // namespace corvane::relay
