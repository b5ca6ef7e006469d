/*
 * Checks extract_archive from end to end. ArchiveBuilder produces the archive bytes, a Sandbox
 * writes them into a temporary folder of its own, and extract_archive unpacks them into an
 * extraction folder that, with one deliberate exception, does not exist beforehand. The tests then
 * read files back and lstat them, or pin the error kind and message. Nearly all of them also
 * compare the listing of the sandbox, so a leftover working folder or a stray file beside the
 * archive fails the test as well.
 */
#include "archive/extract_archive.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/archive_builder.hpp"
#include "archive/sandbox.hpp"

namespace corvane::archive {
namespace {

using test_support::ArchiveBuilder;
using test_support::read_file;
using test_support::ZipMethod;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Two fixed times, both in the past, so an entry whose time was not restored shows the time of the
// test run instead and fails the comparison. Folders and the files inside them get different ones,
// which exposes a folder that merely inherited the time of its last write.
constexpr std::time_t early = 1'500'000'000;
constexpr std::time_t late = 1'700'000'000;

// Several read blocks long (by default), and not trivially compressible.
std::string large_content(std::size_t size = 3 << 20) {
  std::string content;
  content.reserve(size);
  // The fixed seed makes every call with the same size return the same bytes. The tests rely on
  // this: they build the archive from one call and compare the unpacked file with the result of
  // another.
  std::uint32_t state = 12345;
  while (content.size() < size) {
    state = state * 1103515245u + 12345u;
    content += "line " + std::to_string(state >> 8) + "\n";
  }
  // The last line is kept whole, so the result can be longer than size. A line has at most 14
  // bytes, hence the excess is at most 13.
  return content;
}

// A tree whose order of entries matters. The read-only folder comes before the file inside it, so
// its 0555 mode cannot simply be applied at once for an unprivileged user, and folder times have
// to survive the writes that follow. The folders above d.txt have no entries of their own and must
// be created on demand.
ArchiveBuilder normal_tree(bool with_hard_link) {
  ArchiveBuilder builder;
  builder.directory("app/", 0750, early)
      .directory("app/bin/", 0755, late)
      .file("app/bin/run", "#!/bin/sh\necho hi\n", 0755, early)
      .file("app/data.txt", large_content(), 0640, late)
      .file("app/empty", "", 0600, early)
      .file("app/deep/a/b/c/d.txt", "deep", 0644, early)
      .symlink("app/current", "bin/run", early)
      .directory("app/readonly/", 0555, early)
      .file("app/readonly/file", "fixed", 0444, early)
      .file("top.txt", "top", 0644, late);
  // Appended last because a hard link can only be made to a file that has already been unpacked,
  // here app/bin/run.
  if (with_hard_link) builder.hard_link("app/run-again", "app/bin/run");
  return builder;
}

// One row of the round trip. The ending of file_name selects the unpacker, and build is a plain
// function pointer, so the lambdas given for it must not capture anything. The name becomes part
// of the test name and may therefore hold only letters, digits and underscores.
struct FormatCase {
  const char* name;
  const char* file_name;
  std::string (*build)(const ArchiveBuilder&);
  // Set for the tar formats only; the zip cases are built without the hard link entry and expect
  // one path fewer.
  bool hard_links;
};

class RoundTrip : public ::testing::TestWithParam<FormatCase> {};

TEST_P(RoundTrip, RestoresContentModesTimesAndLinks) {
  const FormatCase& format = GetParam();
  Sandbox sandbox;
  const auto archive = sandbox.archive(format.file_name, format.build(normal_tree(format.hard_links)));
  const auto extracted = sandbox.extracted();

  const auto result = extract_archive(archive, extracted);
  ASSERT_TRUE(result) << result.error();

  // Lists the implied folders below app/deep/ too. A trailing slash marks a real folder, so
  // app/current without one also shows that the link was not turned into a folder.
  std::set<std::string> expected = {"app/",         "app/bin/",         "app/bin/run",     "app/data.txt",
                                    "app/empty",    "app/deep/",        "app/deep/a/",     "app/deep/a/b/",
                                    "app/deep/a/b/c/", "app/deep/a/b/c/d.txt", "app/current", "app/readonly/",
                                    "app/readonly/file", "top.txt"};
  if (format.hard_links) expected.insert("app/run-again");
  EXPECT_EQ(Sandbox::contents_of(extracted), expected);
  // The two extra paths are the archive itself and "extracted/". With the hard link the tree has
  // 15 paths, so the sandbox must hold 17; without it, 14 and 16.
  EXPECT_EQ(sandbox.contents().size(), expected.size() + 2) << "only the archive and extracted beside the content";

  EXPECT_EQ(read_file(extracted / "app/bin/run"), "#!/bin/sh\necho hi\n");
  EXPECT_EQ(read_file(extracted / "app/data.txt"), large_content());
  EXPECT_EQ(read_file(extracted / "app/empty"), "");
  EXPECT_EQ(read_file(extracted / "app/deep/a/b/c/d.txt"), "deep");
  EXPECT_EQ(read_file(extracted / "app/readonly/file"), "fixed");

  struct ModeAndTime {
    const char* path;
    mode_t mode;
    std::time_t mtime;
  };
  // The folders below app/deep/ are left out, since the archive states neither a mode nor a time
  // for them.
  const ModeAndTime checks[] = {
      {"app", 0750, early},           {"app/bin", 0755, late},           {"app/bin/run", 0755, early},
      {"app/data.txt", 0640, late},   {"app/empty", 0600, early},        {"app/readonly", 0555, early},
      {"app/readonly/file", 0444, early}, {"top.txt", 0644, late},
  };
  for (const ModeAndTime& check : checks) {
    const struct stat status = lstat_of(extracted / check.path);
    // The mask strips the file type but keeps the setuid, setgid and sticky bits, so one of those
    // set by mistake fails the comparison too.
    EXPECT_EQ(status.st_mode & 07777, check.mode) << check.path;
    EXPECT_EQ(status.st_mtim.tv_sec, check.mtime) << check.path;
  }

  const struct stat link = lstat_of(extracted / "app/current");
  // An assertion rather than an expectation, because read_symlink throws when the path is not a
  // link.
  ASSERT_TRUE(S_ISLNK(link.st_mode));
  EXPECT_EQ(std::filesystem::read_symlink(extracted / "app/current"), "bin/run");
  // lstat reports the link's own time, so this fails if the time was applied through the link to
  // app/bin/run, or not at all.
  EXPECT_EQ(link.st_mtim.tv_sec, early);

  if (format.hard_links) {
    const struct stat original = lstat_of(extracted / "app/bin/run");
    const struct stat second = lstat_of(extracted / "app/run-again");
    // The same inode number proves a real link; a copy with equal content would pass a comparison
    // of bytes. The count of 2 rules out a further name for the file.
    EXPECT_EQ(original.st_ino, second.st_ino);
    EXPECT_EQ(original.st_nlink, 2u);
  }
}

// Both endings of a compressed tar are run with the same bytes, as each has to be recognised. The
// zip cases may share a file name because every test has its own sandbox.
INSTANTIATE_TEST_SUITE_P(
    EveryFormat, RoundTrip,
    ::testing::Values(FormatCase{"TarGz", "app.tar.gz", [](const ArchiveBuilder& b) { return b.tar_gz(); }, true},
                      FormatCase{"Tgz", "app.tgz", [](const ArchiveBuilder& b) { return b.tar_gz(); }, true},
                      FormatCase{"Tar", "app.tar", [](const ArchiveBuilder& b) { return b.tar(); }, true},
                      FormatCase{"ZipDeflate", "app.zip",
                                 [](const ArchiveBuilder& b) { return b.zip(ZipMethod::Deflate); }, false},
                      FormatCase{"ZipStore", "app.zip", [](const ArchiveBuilder& b) { return b.zip(ZipMethod::Store); },
                                 false}),
    [](const auto& info) { return std::string(info.param.name); });

class ZipCompression : public ::testing::TestWithParam<ZipMethod> {};

// Repeats the essential checks for zip compression methods beyond those of the round trip. The
// large entry makes the decoder produce output over many lines of text, and the empty one covers a
// stream that yields no bytes.
TEST_P(ZipCompression, EntriesOfEveryMethodUnpack) {
  Sandbox sandbox;
  ArchiveBuilder builder;
  builder.directory("d/", 0700, early).file("d/text", large_content(300'000), 0600, late).file("empty", "", 0644, early);
  const auto archive = sandbox.archive("app.zip", builder.zip_by_hand(GetParam()));

  const auto result = extract_archive(archive, sandbox.extracted());
  ASSERT_TRUE(result) << result.error();

  EXPECT_EQ(Sandbox::contents_of(sandbox.extracted()), (std::set<std::string>{"d/", "d/text", "empty"}));
  EXPECT_EQ(read_file(sandbox.extracted() / "d/text"), large_content(300'000));
  EXPECT_EQ(read_file(sandbox.extracted() / "empty"), "");
  EXPECT_EQ(lstat_of(sandbox.extracted() / "d").st_mode & 07777, 0700u);
  EXPECT_EQ(lstat_of(sandbox.extracted() / "d/text").st_mode & 07777, 0600u);
  EXPECT_EQ(lstat_of(sandbox.extracted() / "d/text").st_mtim.tv_sec, late);
}

// Deflate is absent because the ZipDeflate case of the round trip covers it.
INSTANTIATE_TEST_SUITE_P(Methods, ZipCompression,
                         ::testing::Values(ZipMethod::Store, ZipMethod::Bzip2, ZipMethod::Lzma, ZipMethod::Zstd,
                                           ZipMethod::Xz),
                         [](const auto& info) {
                           // Having no default label lets the compiler warn when the enumeration
                           // gains a method without a name here. The return after the switch
                           // serves a value that matches no case.
                           switch (info.param) {
                             case ZipMethod::Store: return "Store";
                             case ZipMethod::Bzip2: return "Bzip2";
                             case ZipMethod::Lzma: return "Lzma";
                             case ZipMethod::Zstd: return "Zstd";
                             case ZipMethod::Xz: return "Xz";
                             case ZipMethod::Deflate: return "Deflate";
                           }
                           return "Unknown";
                         });

TEST(ExtractArchive, NamesAreKeptByteForByte) {
  // Each 200-byte component fits the usual 255-byte limit for a file name, but the whole path has
  // 200 + 1 + 200 + 5 = 406 bytes. That is more than the 100-byte name and 155-byte prefix fields
  // of a tar header can hold, so the long-name path is exercised.
  const std::string long_component(200, 'n');
  // Zip readers take '\\' for a separator, as archives made on Windows use it.
  const std::string names[] = {"with space.txt", "\xC3\xBCn\xC3\xAF/\xE6\x96\x87.txt",
                               long_component + "/" + long_component + "/file"};
  ArchiveBuilder builder;
  // Each file holds its own name as content, so two entries unpacked under each other's names
  // would be noticed.
  for (const std::string& name : names) builder.file(name, name);
  for (const char* file_name : {"names.tar.gz", "names.zip"}) {
    Sandbox sandbox;
    const std::string bytes = std::string_view(file_name).ends_with(".zip") ? builder.zip() : builder.tar_gz();
    const auto result = extract_archive(sandbox.archive(file_name, bytes), sandbox.extracted());
    ASSERT_TRUE(result) << file_name << ": " << result.error();
    for (const std::string& name : names) EXPECT_EQ(read_file(sandbox.extracted() / name), name) << file_name;
  }
}

TEST(ExtractArchive, BackslashesSeparateZipNamesOnly) {
  Sandbox sandbox;
  const auto archive = sandbox.archive("app.zip", ArchiveBuilder().file("back\\slash", "x").zip());
  ASSERT_TRUE(extract_archive(archive, sandbox.extracted()));
  EXPECT_EQ(read_file(sandbox.extracted() / "back/slash"), "x");

  // A second sandbox is needed because unpacking refuses an extraction folder that already exists.
  Sandbox tar_sandbox;
  const auto tar = tar_sandbox.archive("app.tar", ArchiveBuilder().file("back\\slash", "x").tar());
  ASSERT_TRUE(extract_archive(tar, tar_sandbox.extracted()));
  EXPECT_EQ(read_file(tar_sandbox.extracted() / "back\\slash"), "x");
}

// Unpacks one tar in which names occur twice, relying on entries being applied in archive order.
// Replacing means removing the old entry and creating a new one; opening the old one for writing
// would change "linked" or create "target".
TEST(ExtractArchive, LaterEntriesReplaceEarlierOnesWithoutWritingThroughThem) {
  Sandbox sandbox;
  ArchiveBuilder builder;
  builder.file("twice", "first")
      .file("twice", "second")
      // A fresh file, not a write into the inode that "linked" shares.
      .file("shared", "original")
      .hard_link("linked", "shared")
      .file("shared", "replaced")
      // The file replaces the link; the link's target is never created.
      .symlink("was-link", "target")
      .file("was-link", "now a file")
      // A folder replaces a file.
      .file("was-file", "x")
      .directory("was-file/");
  const auto result = extract_archive(sandbox.archive("app.tar", builder.tar()), sandbox.extracted());
  ASSERT_TRUE(result) << result.error();

  const auto extracted = sandbox.extracted();
  EXPECT_EQ(read_file(extracted / "twice"), "second");
  EXPECT_EQ(read_file(extracted / "shared"), "replaced");
  EXPECT_EQ(read_file(extracted / "linked"), "original");
  // lstat is used so that a surviving link is seen as a link and not as the file it might lead to.
  EXPECT_TRUE(S_ISREG(lstat_of(extracted / "was-link").st_mode));
  EXPECT_EQ(read_file(extracted / "was-link"), "now a file");
  EXPECT_FALSE(std::filesystem::exists(extracted / "target"));
  EXPECT_TRUE(S_ISDIR(lstat_of(extracted / "was-file").st_mode));
}

TEST(ExtractArchive, EntriesThatCannotBePlacedFailTheWholeUnpacking) {
  std::string deep_name;
  // Gives 256 folders, and with "file" appended 257 components, exactly one more than the limit.
  for (int level = 0; level < 256; ++level) deep_name += "d/";
  // The reason is a std::string and not a literal because one of them is assembled from deep_name
  // at run time.
  struct Case {
    const char* name;
    ArchiveBuilder archive;
    std::string reason;
  };
  // Every case is a well-formed tar whose entries clash with each other or with the limit.
  // Messages with an "os error" carry the system's error text and number, so they depend on the
  // platform: linking to a folder, for example, is refused with EPERM on Linux.
  const Case cases[] = {
      {"file over a folder", ArchiveBuilder().directory("a/").file("a/inner", "x").file("a", "x"),
       "Failed to extract tar: 'a' exists as a directory"},
      {"file below a file", ArchiveBuilder().file("a", "x").file("a/b", "x"),
       "Failed to extract tar: 'a/b': 'a' is not a directory"},
      {"folder below a file", ArchiveBuilder().file("a", "x").directory("a/b/"),
       "Failed to extract tar: 'a/b': 'a' is not a directory"},
      {"hard link to an entry not unpacked yet", ArchiveBuilder().hard_link("h", "later").file("later", "x"),
       "Failed to extract tar: hard link 'h' to 'later': No such file or directory (os error 2)"},
      {"hard link to a folder", ArchiveBuilder().directory("d/").hard_link("h", "d"),
       "Failed to extract tar: hard link 'h' to 'd': Operation not permitted (os error 1)"},
      {"path deeper than the limit", ArchiveBuilder().file(deep_name + "file", "x"),
       "Failed to extract tar: '" + deep_name + "file': more than 256 path components"},
  };
  for (const Case& c : cases) {
    Sandbox sandbox;
    const auto archive = sandbox.archive("app.tar", c.archive.tar());
    const auto result = extract_archive(archive, sandbox.extracted());
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind(), ErrorKind::FileSystem) << c.name;
    EXPECT_EQ(result.error().message(), c.reason) << c.name;
    // Only the archive may remain. Entries unpacked before the failing one, such as the folder
    // "a/", must be gone together with the folder that held them.
    EXPECT_EQ(sandbox.contents(), std::set<std::string>{"app.tar"}) << c.name;
  }
}

TEST(ExtractArchive, FailuresNameTheirStageAndLeaveNothingBehind) {
  // Large enough that a cut at 50000 bytes falls inside the file's data and not in the padding at
  // the end.
  const std::string good_tar = ArchiveBuilder().file("a", std::string(100000, 'x')).tar();
  std::string corrupt_zip = ArchiveBuilder().file("a", "hello, stored content").zip(ZipMethod::Store);
  // Changes "hello" to "jello" without touching the recorded checksum. This needs the Store
  // method: in compressed bytes the word may not be found, and find would return npos, which is no
  // valid index.
  corrupt_zip[corrupt_zip.find("hello")] = 'j';

  struct Case {
    const char* name;
    const char* file_name;
    std::string bytes;
    const char* message_start;
  };
  // The first three cases carry a valid tar, so only the file name can cause the rejection. They
  // show that the ending is matched exactly, with regard to case, and at the very end of the name.
  const Case cases[] = {
      {"unknown ending", "app.tar.bz2", good_tar, "Unsupported archive format: app.tar.bz2"},
      {"upper-case ending", "APP.TAR.GZ", good_tar, "Unsupported archive format: APP.TAR.GZ"},
      {"query in the name", "app.tar.gz?sig=1", good_tar, "Unsupported archive format: app.tar.gz?sig=1"},
      {"truncated tar", "app.tar", test_support::truncated(good_tar, 50000), "Failed to extract tar: "},
      {"truncated tar.gz", "app.tar.gz",
       test_support::truncated(ArchiveBuilder().file("a", large_content()).tar_gz(), 20000),
       "Failed to extract tar.gz: "},
      {"not gzip", "app.tgz", "this is no archive at all", "Failed to extract tar.gz: "},
      {"not a zip", "app.zip", "this is no archive at all", "Failed to open zip: "},
      {"zip without its central directory", "app.zip",
       test_support::truncated(ArchiveBuilder().file("a", "x").zip(), 40), "Failed to open zip: "},
      {"zip entry with a bad checksum", "app.zip", corrupt_zip, "Failed to extract zip: "},
  };
  for (const Case& c : cases) {
    Sandbox sandbox;
    const auto archive = sandbox.archive(c.file_name, c.bytes);
    const auto result = extract_archive(archive, sandbox.extracted());
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind(), ErrorKind::FileSystem) << c.name;
    // Only the start is pinned, as it names the stage that failed; the detail after it is left
    // open.
    EXPECT_THAT(result.error().message(), StartsWith(c.message_start)) << c.name;
    EXPECT_EQ(sandbox.contents(), std::set<std::string>{c.file_name}) << c.name;
  }
}

TEST(ExtractArchive, MissingArchiveFailsToOpen) {
  Sandbox sandbox;
  const auto result = extract_archive(sandbox.root() / "absent.tar.gz", sandbox.extracted());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Failed to open archive: No such file or directory (os error 2)");
  EXPECT_TRUE(sandbox.contents().empty());
}

// Creating the parents has to pass through "blocker", a regular file, so the failure comes before
// any entry is unpacked.
TEST(ExtractArchive, ExtractionFolderThatCannotBeCreatedFails) {
  Sandbox sandbox;
  const auto archive = sandbox.archive("app.tar", ArchiveBuilder().file("a", "x").tar());
  test_support::write_file(sandbox.root() / "blocker", "a file where a folder must be");

  const auto result = extract_archive(archive, sandbox.root() / "blocker" / "hash" / "extracted");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::FileSystem);
  EXPECT_THAT(result.error().message(), StartsWith("Failed to create extraction directory: "));
  EXPECT_THAT(result.error().message(), HasSubstr("Not a directory"));
  EXPECT_EQ(sandbox.contents(), (std::set<std::string>{"app.tar", "blocker"}));
}

TEST(ExtractArchive, MissingParentsAreCreated) {
  Sandbox sandbox;
  const auto archive = sandbox.archive("app.tar", ArchiveBuilder().file("a", "x").tar());
  const auto extracted = sandbox.root() / "services" / "web" / "0123456789abcdef" / "extracted";
  const auto result = extract_archive(archive, extracted);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(extracted / "a"), "x");
  // Lists the parent and not just the result, to show that no temporary folder stays beside
  // "extracted" after success.
  EXPECT_EQ(Sandbox::contents_of(extracted.parent_path()), (std::set<std::string>{"extracted/", "extracted/a"}));
}

// The extraction folder must be new. The file "a" exists in both the archive and the folder, so
// either replacing or merging would turn "old" into "new".
TEST(ExtractArchive, AnExistingExtractionFolderIsNeverReplacedOrMergedInto) {
  Sandbox sandbox;
  const auto archive = sandbox.archive("app.tar", ArchiveBuilder().file("a", "new").tar());
  std::filesystem::create_directory(sandbox.extracted());
  test_support::write_file(sandbox.extracted() / "a", "old");

  const auto result = extract_archive(archive, sandbox.extracted());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Failed to create extraction directory: File exists (os error 17)");
  EXPECT_EQ(read_file(sandbox.extracted() / "a"), "old");
  EXPECT_EQ(sandbox.contents(), (std::set<std::string>{"app.tar", "extracted/", "extracted/a"}));
}

TEST(ExtractArchive, AFailedUnpackingLeavesNothingAndALaterOneSucceeds) {
  Sandbox sandbox;
  const std::string good = normal_tree(true).tar_gz();
  // Half of the gzip stream still begins like a proper archive, so the failure shows up during
  // unpacking and not when the file is opened.
  const auto archive = sandbox.archive("app.tar.gz", test_support::truncated(good, good.size() / 2));

  const auto failed = extract_archive(archive, sandbox.extracted());
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().message(), StartsWith("Failed to extract tar.gz: "));
  EXPECT_EQ(sandbox.contents(), std::set<std::string>{"app.tar.gz"});

  // The retry uses the same archive path and the same extraction folder. It can succeed only if
  // the failed attempt left no folder behind, since an existing one is refused.
  test_support::write_file(archive, good);
  const auto retried = extract_archive(archive, sandbox.extracted());
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ(read_file(sandbox.extracted() / "app/data.txt"), large_content());
}

}  // namespace
}  // namespace corvane::archive
