/*
 * Checks that archive_format_for goes by the case-sensitive ending of a file name and gives no
 * format for an ending it does not know.
 */
#include "archive/archive_format.hpp"

#include <gtest/gtest.h>

namespace corvane::archive {
namespace {

TEST(ArchiveFormat, ChosenByTheExactEndingOfTheName) {
  struct Case {
    const char* name;
    std::optional<ArchiveFormat> format;
  };
  // "app.gz" has no format, so ".gz" counts only as part of ".tar.gz". A bare ".tar" matches,
  // while "tar", "a.z" and "" are shorter than the shortest ending.
  const Case cases[] = {
      {"app.tar.gz", ArchiveFormat::TarGz},
      {"app.tgz", ArchiveFormat::TarGz},
      {"app.tar", ArchiveFormat::Tar},
      {"app.zip", ArchiveFormat::Zip},
      {"archive.tar.gz", ArchiveFormat::TarGz},
      {".tar", ArchiveFormat::Tar},
      {".zip", ArchiveFormat::Zip},
      {"my.zip.tar.gz", ArchiveFormat::TarGz},
      {"app.TAR.GZ", std::nullopt},
      {"app.Zip", std::nullopt},
      {"app.tar.gz?sig=1", std::nullopt},
      {"app.tar.bz2", std::nullopt},
      {"app.7z", std::nullopt},
      {"app.gz", std::nullopt},
      {"tar", std::nullopt},
      {"zip", std::nullopt},
      {"a.z", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(archive_format_for(c.name), c.format) << c.name;
}

}  // namespace
}  // namespace corvane::archive
