/*
 * Checks that extract_archive honours ExtractLimits::min_free_bytes. Each test measures the free
 * space of the sandbox's file system and derives a limit from it, either slightly below what is
 * available or above it. The results depend on the live file system, so other programs writing to
 * or freeing much space there meanwhile can shift them.
 */
#include "archive/extract_archive.hpp"

#include <sys/statvfs.h>

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/archive_builder.hpp"
#include "archive/sandbox.hpp"

namespace corvane::archive {
namespace {

using test_support::ArchiveBuilder;
using test_support::ZipMethod;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Uses f_bavail, the blocks open to unprivileged users, and f_frsize, the unit in which they are
// counted. Widening before the multiplication avoids overflow where the block count is a 32-bit
// type.
std::uint64_t free_bytes(const std::filesystem::path& folder) {
  struct statvfs status {};
  if (::statvfs(folder.c_str(), &status) != 0) throw std::runtime_error("statvfs failed");
  return static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
}

TEST(FreeSpace, UnpackingStopsBeforeTheFileSystemFillsUp) {
  // Compresses to well under 1 MiB; unpacked it would take a quarter GiB.
  constexpr std::uint64_t unpacked_size = std::uint64_t{256} << 20;
  constexpr std::uint64_t headroom = std::uint64_t{16} << 20;
  const ArchiveBuilder zeros = ArchiveBuilder().directory("d/").zero_file("d/zeros", unpacked_size);
  struct Case {
    const char* file_name;
    std::string bytes;
    const char* prefix;
  };
  const Case cases[] = {{"app.tar.gz", zeros.tar_gz(), "Failed to extract tar.gz: "},
                        {"app.zip", zeros.zip(ZipMethod::Deflate), "Failed to extract zip: "}};
  for (const Case& c : cases) {
    Sandbox sandbox;
    const auto archive = sandbox.archive(c.file_name, c.bytes);
    // Only a little more room than the limit: the unpacking has to notice while it writes.
    const std::uint64_t available = free_bytes(sandbox.root());
    ExtractLimits limits;
    // With 10 GiB available the limit is 10 GiB less 16 MiB, so writing 256 MiB of zeros crosses
    // it early on. The fallback to 0 keeps the unsigned subtraction from wrapping to a huge limit.
    limits.min_free_bytes = available > headroom ? available - headroom : 0;

    const auto result = extract_archive(archive, sandbox.extracted(), limits);
    ASSERT_FALSE(result) << c.file_name;
    EXPECT_EQ(result.error().kind(), ErrorKind::FileSystem) << c.file_name;
    EXPECT_THAT(result.error().message(), StartsWith(c.prefix)) << c.file_name;
    EXPECT_THAT(result.error().message(), HasSubstr("free space")) << c.file_name;
    EXPECT_EQ(sandbox.contents(), std::set<std::string>{c.file_name}) << c.file_name;
  }
}

TEST(FreeSpace, NothingIsWrittenWhenTheLimitIsAlreadyReached) {
  Sandbox sandbox;
  const auto archive = sandbox.archive("app.tar", ArchiveBuilder().directory("d/").file("d/e", "").tar());
  ExtractLimits limits;
  // One GiB more than is free, so the limit is missed from the start. The archive holds just a
  // folder and an empty file, which shows that the check does not wait for file data.
  limits.min_free_bytes = free_bytes(sandbox.root()) + (std::uint64_t{1} << 30);
  const auto result = extract_archive(archive, sandbox.extracted(), limits);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message(), StartsWith("Failed to extract tar: "));
  EXPECT_THAT(result.error().message(), HasSubstr("free space"));
  EXPECT_EQ(sandbox.contents(), std::set<std::string>{"app.tar"});
}

}  // namespace
}  // namespace corvane::archive
