#pragma once
// The archive formats the artifact cache unpacks, told apart by the archive's file name.

#include <optional>
#include <string_view>

namespace corvane::archive {

enum class ArchiveFormat { TarGz, Tar, Zip };

// ".tar.gz" and ".tgz" give TarGz, ".tar" Tar, ".zip" Zip. The ending is compared byte for byte, so
// "APP.TAR.GZ" or "app.tar.gz?sig=1" have no format.
std::optional<ArchiveFormat> archive_format_for(std::string_view file_name);

}  // namespace corvane::archive
