/*
 * Matches the ending of the file name alone, so content plays no part; the first matching ending
 * decides, otherwise nullopt.
 */
#include "archive/archive_format.hpp"

namespace corvane::archive {

std::optional<ArchiveFormat> archive_format_for(std::string_view file_name) {
  if (file_name.ends_with(".tar.gz") || file_name.ends_with(".tgz")) return ArchiveFormat::TarGz;
  if (file_name.ends_with(".tar")) return ArchiveFormat::Tar;
  if (file_name.ends_with(".zip")) return ArchiveFormat::Zip;
  return std::nullopt;
}

}  // namespace corvane::archive
