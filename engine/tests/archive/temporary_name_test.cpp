/*
 * Checks that bounded_temporary_name joins prefix, final name and suffix into a name of at most
 * NAME_MAX bytes, shortening only the final name. The last test shows the effect in
 * extract_archive itself.
 */
#include "archive/temporary_name.hpp"

#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "support/archive_builder.hpp"
#include "archive/extract_archive.hpp"
#include "archive/sandbox.hpp"
#include "base/utf8.hpp"

namespace corvane::archive {
namespace {

// 42 bytes long: a dot, 36 characters of uuid and ".part".
const std::string uuid_suffix = ".0b9a2f4e-6c1d-4e8f-9a3b-5d7c1e2f4a6b.part";

TEST(BoundedTemporaryName, ShortNamesAreKeptWhole) {
  EXPECT_EQ(bounded_temporary_name(".", "app.tar.gz", uuid_suffix), ".app.tar.gz" + uuid_suffix);
  EXPECT_EQ(bounded_temporary_name("", "extracted", ".tmp-00ff"), "extracted.tmp-00ff");
}

TEST(BoundedTemporaryName, EveryNameThatFitsGetsATemporaryNameThatFits) {
  // With a NAME_MAX of 255 the lengths are 211, 212, 213 and 255. Prefix and suffix take 43 bytes,
  // so 212 is the longest name that fits whole.
  for (const std::size_t length : {NAME_MAX - uuid_suffix.size() - 2, NAME_MAX - uuid_suffix.size() - 1,
                                   NAME_MAX - uuid_suffix.size(), std::size_t{NAME_MAX}}) {
    const std::string final_name(length, 'a');
    const std::string name = bounded_temporary_name(".", final_name, uuid_suffix);
    EXPECT_LE(name.size(), std::size_t{NAME_MAX}) << length;
    EXPECT_TRUE(name.starts_with(".aaa")) << length;
    EXPECT_TRUE(name.ends_with(uuid_suffix)) << length;
  }
}

TEST(BoundedTemporaryName, ShorteningNeverSplitsACharacter) {
  std::string final_name;
  while (final_name.size() < NAME_MAX - 3) final_name += "\xC3\xBC";  // ü, two bytes each
  // These suffixes leave 249 and 248 bytes. One of the two is odd, so a cut at the plain byte
  // limit would split a two-byte character.
  for (const std::string& suffix : {std::string(".tmp-1"), std::string(".tmp-12")}) {
    const std::string name = bounded_temporary_name("", final_name, suffix);
    EXPECT_LE(name.size(), std::size_t{NAME_MAX});
    EXPECT_TRUE(base::is_valid_utf8(name)) << suffix;
  }
}

TEST(BoundedTemporaryName, AnExtractionFolderWithTheLongestNameUnpacks) {
  Sandbox sandbox;
  const auto archive = sandbox.archive("app.tar", test_support::ArchiveBuilder().file("a", "x").tar());
  // The final name already uses every byte allowed, so a temporary sibling is possible only with a
  // shortened name.
  const auto extracted = sandbox.root() / std::string(NAME_MAX, 'e');
  const auto result = extract_archive(archive, extracted);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(test_support::read_file(extracted / "a"), "x");
}

}  // namespace
}  // namespace corvane::archive
