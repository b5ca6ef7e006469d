/*
 * Checks that an archive is refused when what it declares differs from what it holds. Zip entries
 * are forged with chosen sizes and checksums in the local header, in the central directory or in
 * both, starting from an honest entry that is first shown to unpack. Each refusal must carry the
 * zip error prefix and leave only the archive in the sandbox. A last test gives a plain tar a gzip
 * name.
 */
#include "archive/extract_archive.hpp"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/archive_builder.hpp"
#include "archive/sandbox.hpp"

namespace corvane::archive {
namespace {

using test_support::ArchiveBuilder;
using test_support::ForgedZipEntry;
using test_support::forged_zip;
using test_support::read_file;
using test_support::ZipMethod;
using ::testing::StartsWith;

const std::string content = "hello, forged zip";
// The 17 is the length of `content` and must change with it. A reader that narrows the size to 32
// bits would see 17 and find nothing wrong.
constexpr std::uint64_t beyond_32_bits = (std::uint64_t{1} << 32) + 17;  // the low 32 bits are the true size

// Sets only name, data and method. The sizes and checksums keep the forger's defaults, so a case
// differs from a good entry just in the fields it changes.
ForgedZipEntry honest(ZipMethod method = ZipMethod::Store) {
  ForgedZipEntry entry;
  entry.name = "a.txt";
  entry.content = content;
  entry.method = method;
  return entry;
}

// The control for the test below: if forged entries could not unpack at all, each refusal there
// would prove nothing.
TEST(ZipDeclarations, HonestForgedEntriesUnpack) {
  std::vector<ForgedZipEntry> entries;
  for (const ZipMethod method : {ZipMethod::Store, ZipMethod::Deflate}) {
    for (const bool zip64 : {false, true}) {
      for (const bool after_data : {false, true}) {
        ForgedZipEntry entry = honest(method);
        // Numbered by the entries so far, so the 2 x 2 x 2 combinations get the distinct names f0
        // to f7.
        entry.name = "f" + std::to_string(entries.size());
        entry.zip64 = zip64;
        entry.sizes_after_data = after_data;
        entries.push_back(entry);
      }
    }
  }
  // A size of 0 is right when there is no data, unlike in the "both sizes 0" case below.
  ForgedZipEntry empty = honest();
  empty.name = "empty";
  empty.content = "";
  entries.push_back(empty);

  Sandbox sandbox;
  const auto result = extract_archive(sandbox.archive("app.zip", forged_zip(entries)), sandbox.extracted());
  ASSERT_TRUE(result) << result.error();
  for (const ForgedZipEntry& entry : entries) EXPECT_EQ(read_file(sandbox.extracted() / entry.name), entry.content);
}

TEST(ZipDeclarations, AnEntryWhoseSizeOrChecksumDisagreesFails) {
  struct Case {
    const char* name;
    ForgedZipEntry entry;
  };
  // Takes the entry by value and returns the changed copy, which lets a case be written as one
  // expression.
  const auto with = [](ForgedZipEntry entry, auto change) {
    change(entry);
    return entry;
  };
  // The true size is 17 bytes, so the wrong sizes tried are 0, 3, 18, 27 and 2^32 + 17. The
  // headers are also changed one at a time, because agreement with only one of them must not be
  // enough.
  const Case cases[] = {
      {"ZIP64 size past 4 GiB, stored", with(honest(), [](auto& e) {
         e.zip64 = true;
         e.local_size = e.central_size = beyond_32_bits;
       })},
      {"ZIP64 size past 4 GiB, deflated", with(honest(ZipMethod::Deflate), [](auto& e) {
         e.zip64 = true;
         e.local_size = e.central_size = beyond_32_bits;
       })},
      {"ZIP64 size past 4 GiB in the central directory only, sizes after the data",
       with(honest(ZipMethod::Deflate), [](auto& e) {
         e.zip64 = true;
         e.sizes_after_data = true;
         e.central_size = beyond_32_bits;
       })},
      {"central size 0", with(honest(), [](auto& e) { e.central_size = 0; })},
      {"central size 0, sizes after the data", with(honest(), [](auto& e) {
         e.sizes_after_data = true;
         e.central_size = 0;
       })},
      {"both sizes 0", with(honest(), [](auto& e) { e.local_size = e.central_size = 0; })},
      {"local size larger", with(honest(), [](auto& e) { e.local_size = content.size() + 10; })},
      {"both sizes smaller, deflated", with(honest(ZipMethod::Deflate), [](auto& e) { e.local_size = e.central_size = 3; })},
      {"both sizes larger, deflated",
       with(honest(ZipMethod::Deflate), [](auto& e) { e.local_size = e.central_size = content.size() + 1; })},
      {"wrong CRC in both headers", with(honest(), [](auto& e) { e.local_crc = e.central_crc = 0x1234; })},
      {"wrong CRC in the central directory", with(honest(), [](auto& e) { e.central_crc = 0x1234; })},
      {"wrong CRC in the local header", with(honest(), [](auto& e) { e.local_crc = 0x1234; })},
      {"wrong CRC, sizes after the data", with(honest(ZipMethod::Deflate), [](auto& e) {
         e.sizes_after_data = true;
         e.central_crc = 0x1234;
       })},
  };
  for (const Case& c : cases) {
    Sandbox sandbox;
    // A good entry ahead of the bad one, under another name. It must be gone too once the archive
    // is refused.
    ForgedZipEntry before = honest();
    before.name = "before.txt";
    const auto archive = sandbox.archive("app.zip", forged_zip({before, c.entry}));
    const auto result = extract_archive(archive, sandbox.extracted());
    // Records the failure and moves on, so the remaining cases still run and error() is not asked
    // of a success.
    if (result) {
      ADD_FAILURE() << c.name << ": unpacked";
      continue;
    }
    EXPECT_EQ(result.error().kind(), ErrorKind::FileSystem) << c.name;
    // Only the prefix is fixed, as the rest of the message may differ between the kinds of
    // mismatch.
    EXPECT_THAT(result.error().message(), StartsWith("Failed to extract zip: ")) << c.name;
    EXPECT_EQ(sandbox.contents(), std::set<std::string>{"app.zip"}) << c.name;
  }
}

TEST(TarGz, DataThatIsNotGzipFails) {
  // A valid tar, so the missing compression is the only thing that can be wrong with it.
  const std::string plain_tar = ArchiveBuilder().file("a", "plain").tar();
  for (const char* file_name : {"app.tar.gz", "app.tgz"}) {
    Sandbox sandbox;
    const auto result = extract_archive(sandbox.archive(file_name, plain_tar), sandbox.extracted());
    ASSERT_FALSE(result) << file_name;
    EXPECT_EQ(result.error().message(), "Failed to extract tar.gz: the archive is not gzip-compressed") << file_name;
    EXPECT_EQ(sandbox.contents(), std::set<std::string>{file_name}) << file_name;
  }
}

}  // namespace
}  // namespace corvane::archive
